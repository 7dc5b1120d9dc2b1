// The office program's side: its lists, employees and QR machines up, the waiting reports, their
// files, the QR uses and the jobs begun on the phones down.
#include <nlohmann/json.hpp>

#include "platform/log.h"
#include "service/input.h"
#include "service/routes.h"

using nlohmann::json;

namespace service {
void Routes::office(HttpServer& svr) {
  admin(svr, "PUT", "/api/admin/lists", [this](int64_t b, const auto& req, auto& res) {
    json body = readJson(req.body);
    if (!body.is_object()) return answerError(res, 400, "Die Listen fehlen.");
    if (auto st = st_.putLists(b, body); !st) return answerFailure(res, st.error());
    answerJson(res, 200, json{{"ok", true}});
  });
  admin(svr, "PUT", "/api/admin/qr", [this](int64_t b, const auto& req, auto& res) {
    json body = readJson(req.body);
    if (!body.is_object() || !body.contains("machines")) return answerError(res, 400, "Die Liste «machines» fehlt.");
    auto refused = st_.putQrMachines(b, body["machines"]);
    if (!refused) return answerFailure(res, refused.error());
    if (!refused->empty()) {
      std::string list;
      for (auto& t : *refused) list += (list.empty() ? "" : ", ") + t;
      return answerJson(res, 409,
                        json{{"error", "Diese QR-Kennungen gehören einem anderen Betrieb: " + list +
                                           ". Bitte für diese Maschinen einen neuen QR-Code erstellen."},
                             {"refused", *refused}});
    }
    answerJson(res, 200, json{{"ok", true}});
  });
  admin(svr, "PUT", "/api/admin/betrieb", [this](int64_t b, const auto& req, auto& res) {
    json body = readJson(req.body);
    // a broken body changes nothing
    if (!body.is_object() || !body.contains("name") || !body["name"].is_string())
      return answerError(res, 400, "Der Name des Betriebs fehlt.");
    std::string name = textOf(body, "name", 200);
    if (auto st = st_.setBusinessName(b, name); !st) return answerFailure(res, st.error());
    answerJson(res, 200, json{{"ok", true}});
  });
  admin(
      svr, "PUT", "/api/admin/users",
      [this](int64_t b, const auto& req, auto& res) {
        auto users = st_.putUsers(b, readJson(req.body));
        if (!users) return answerFailure(res, users.error());
        answerJson(res, 200, *users);
      },
      {}, HttpServer::Lane::Hashes);
  // the program turns its secret over: the one it sent stops working with this answer
  admin(svr, "POST", "/api/admin/secret", [this](int64_t b, const auto&, auto& res) {
    auto fresh = st_.turnSecret(b);
    if (!fresh) return answerFailure(res, fresh.error());
    answerJson(res, 200, json{{"secret", *fresh}});
  });
  admin(svr, "GET", "/api/admin/ping", [this](int64_t b, const auto&, auto& res) {
    auto p = st_.ping(b);
    if (!p) return answerFailure(res, p.error());
    answerJson(res, 200, *p);
  });
  // the program asks for it every few minutes: answered from memory while nothing changed
  admin(
      svr, "GET", "/api/admin/rapports",
      [this](int64_t b, const auto&, auto& res) {
        auto list = st_.waitingReports(b);
        if (!list) return answerFailure(res, list.error());
        res.setContent(*list, "application/json; charset=utf-8");
      },
      [this](int64_t b, const Request&, Response& res) {
        auto list = st_.knownWaitingReports(b);
        if (list) res.setContent(std::move(*list), "application/json; charset=utf-8");
        return list.has_value();
      });
  admin(svr, "GET", "/api/admin/files/{}", [this](int64_t b, const auto& req, auto& res) {
    if (!pathId(req.pathParams[0])) return answerError(res, 404, "Datei nicht gefunden.");
    auto f = st_.file(b, req.pathParams[0]);
    if (!f) return answerFailure(res, f.error());
    if (!*f) return answerError(res, 404, "Datei nicht gefunden.");
    res.setContent((*f)->first, (*f)->second);
  });
  admin(svr, "GET", "/api/admin/auftraege/gestartet", [this](int64_t b, const auto&, auto& res) {
    auto starts = st_.jobStarts(b);
    if (!starts) return answerFailure(res, starts.error());
    answerJson(res, 200, *starts);
  });
  admin(svr, "POST", "/api/admin/auftraege/gestartet/gesehen", [this](int64_t b, const auto& req, auto& res) {
    json body = readJson(req.body);
    std::vector<int64_t> ids;
    if (body.is_object() && body.contains("ids") && body["ids"].is_array())
      for (auto& id : body["ids"])
        if (id.is_number_integer() && id.get<int64_t>() > 0 && ids.size() < kMaxPhoneJobs) ids.push_back(id.get<int64_t>());
    if (auto st = st_.forgetJobStarts(b, ids); !st) return answerFailure(res, st.error());
    answerJson(res, 200, json{{"ok", true}});
  });
  admin(svr, "POST", "/api/admin/rapports/{}/done", [this](int64_t b, const auto& req, auto& res) {
    if (!pathId(req.pathParams[0])) return answerError(res, 404, "Rapport nicht gefunden.");
    auto done = st_.markDone(b, req.pathParams[0]);
    if (!done) return answerFailure(res, done.error());
    if (!*done) return answerError(res, 404, "Rapport nicht gefunden.");
    answerJson(res, 200, json{{"ok", true}});
  });
  admin(svr, "GET", "/api/admin/submissions", [this](int64_t b, const auto&, auto& res) {
    auto list = st_.submissions(b);
    if (!list) return answerFailure(res, list.error());
    answerJson(res, 200, *list);
  });
}
}  // namespace service
