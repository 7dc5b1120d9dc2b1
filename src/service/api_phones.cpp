// The employees' phones: the mobile page's files, login with PIN, proofs, lists, jobs begun and
// reports with their pictures.
#include <charconv>

#include "service/web_files.h"
#include <nlohmann/json.hpp>

#include "platform/log.h"
#include "service/input.h"
#include "service/routes.h"

using nlohmann::json;

namespace service {
namespace {
// One sentence for a wrong code, a wrong name and a wrong PIN, so that the answer does not tell
// which of them was wrong.
const char* const kWrongLogin = "Betriebs-Code, Benutzername oder PIN stimmt nicht – oder der Zugang ist gesperrt.";
// Proofs a phone gets at login and when it runs short: one for each report written without reception.
constexpr int kProofsAtOnce = 20;
}  // namespace

// Finds who is asking by the bearer token. When it returns nothing, the answer is already written
// into res, so a caller must return at once and write no answer of its own.
std::optional<MobileUser> Routes::user(const Request& req, Response& res) {
  std::string token = bearer(req);
  if (token.empty()) {
    answerError(res, 401, "Bitte anmelden.");
    return std::nullopt;
  }
  // Two layers: the outer one fails when the storage could not be asked, the inner one is empty
  // when the token belongs to no running session. Only the second means that the phone must log in
  // anew.
  auto u = st_.session(token);
  if (!u) {
    answerFailure(res, u.error());
    return std::nullopt;
  }
  if (!*u) {
    // Asked only once the session is known to be gone. A reason other than the two named here,
    // none at all, or a failed lookup gives the general sentence.
    auto reason = st_.endedReason(token);
    answerError(res, 401, reason && *reason == "pin"        ? "Der PIN wurde geändert – bitte neu anmelden."
                          : reason && *reason == "gesperrt" ? "Der Zugang ist gesperrt. Bitte im Büro melden."
                                                            : "Die Anmeldung ist abgelaufen oder der Zugang gesperrt. Bitte neu anmelden.");
  }
  return *u;
}

void Routes::mobile(HttpServer& svr) {
  for (const auto& [path, name] : {std::pair{"/", "index.html"}, {"/app.js", "app.js"}, {"/app.css", "app.css"},
                                   {"/sw.js", "sw.js"}, {"/manifest.webmanifest", "manifest.webmanifest"},
                                   {"/icon.svg", "icon.svg"}}) {
    // Captured by value below, because the handler runs long after this loop has ended.
    std::string file = name;
    svr.route("GET", path, [file](const auto&, auto& res) {
      auto& files = serviceWebFiles();
      auto it = files.find(file);
      // Chosen by the ending of the file name. index.html matches none of the endings and takes
      // the last line.
      std::string type = file.ends_with(".js")             ? "text/javascript; charset=utf-8"
                         : file.ends_with(".css")          ? "text/css; charset=utf-8"
                         : file.ends_with(".webmanifest")  ? "application/manifest+json"
                         : file.ends_with(".svg")          ? "image/svg+xml"
                                                           : "text/html; charset=utf-8";
      // no-cache lets the browser keep the file but makes it ask the service before using it
      // again, so a changed page is not hidden by an old copy.
      res.setHeader("Cache-Control", "no-cache");
      res.setContent(std::string(it->second), type);
    });
  }
  // PIN hashes run on their own few threads: a flood of logins waits there, not in front of
  // the other requests
  svr.route(
      "POST", "/app/anmelden",
      [this](const auto& req, auto& res) {
        json body = readJson(req.body);
        // Refused before the storage is asked, so a body of the wrong form costs no PIN check.
        if (!body.is_object()) return answerError(res, 400, "Bitte Betriebs-Code, Benutzername und PIN angeben.");
        // the code is compared in capitals by the storage
        auto r = st_.login(textOf(body, "code", 20), textOf(body, "login", 40), textOf(body, "pin", 20), limitAddress(clientAddress(req, o_)),
                           {o_.pinFailuresPerAddress, o_.pinFailuresPerBusiness});
        if (!r) return answerFailure(res, r.error());
        switch (r->kind) {
          case LoginResult::Kind::Ok: {
            // the proofs the phone puts on the reports this employee writes, also without reception
            auto proofs = st_.newProofs(r->user, kProofsAtOnce);
            // The token is sent only together with proofs. If they cannot be made, the phone gets
            // a failure although the PIN was right, and has to log in again.
            if (!proofs) return answerFailure(res, proofs.error());
            return answerJson(res, 200,
                              json{{"token", r->token}, {"name", r->user.name}, {"login", r->user.login},
                                   {"betrieb", r->user.businessName}, {"nachweise", *proofs}});
          }
          case LoginResult::Kind::Locked:
            return answerError(res, 429, "Zu viele falsche Versuche. Die Anmeldung ist für 15 Minuten gesperrt.");
          case LoginResult::Kind::Wrong:
            break;
        }
        answerError(res, 401, kWrongLogin);
      },
      {}, HttpServer::Lane::Hashes);
  // Refills the phone's proofs without a new PIN: the running session is enough, and the batch is
  // as large as the one given at login.
  svr.route("POST", "/app/nachweise", [this](const auto& req, auto& res) {
    auto u = user(req, res);
    if (!u) return;
    auto proofs = st_.newProofs(*u, kProofsAtOnce);
    if (!proofs) return answerFailure(res, proofs.error());
    answerJson(res, 200, json{{"nachweise", *proofs}});
  });
  svr.route("POST", "/app/abmelden", [this](const auto& req, auto& res) {
    // No session is demanded here: a phone without a token, or with one that has already ended,
    // gets the same ok and can forget its login.
    if (auto t = bearer(req); !t.empty()) (void)st_.logout(t);
    answerJson(res, 200, json{{"ok", true}});
  });
  svr.route("GET", "/app/listen", [this](const auto& req, auto& res) {
    auto u = user(req, res);
    if (!u) return;
    auto lists = st_.mobileLists(*u);
    if (!lists) return answerFailure(res, lists.error());
    (*lists)["name"] = u->name;
    answerJson(res, 200, *lists);
  });
  svr.route("POST", "/app/auftraege/{}/start", [this](const auto& req, auto& res) {
    int64_t job = 0;
    const std::string& text = req.pathParams[0];
    // At most 18 digits, since each such number fits into int64_t (its largest value has 19). The
    // parse must end at the end of the text, so "12a" is refused. An empty text leaves job at 0
    // and "-5" parses as negative; the last test refuses both.
    if (text.size() > 18 || std::from_chars(text.data(), text.data() + text.size(), job).ptr != text.data() + text.size() ||
        job <= 0)
      return answerError(res, 404, "Diesen Auftrag gibt es für dich nicht (mehr).");
    auto u = user(req, res);
    if (!u) return;
    // A failed query and a job this employee may not start are kept apart: the first is answered
    // as a failure, the second as 404.
    auto started = st_.startJob(*u, job);
    if (!started) return answerFailure(res, started.error());
    if (!*started) return answerError(res, 404, "Diesen Auftrag gibt es für dich nicht (mehr).");
    answerJson(res, 200, json{{"state", "unterwegs"}});
  });
  svr.route("POST", "/app/rapporte", [this](const auto& req, auto& res) { createReport(req, res); });
  svr.route("PUT", "/app/rapporte/{}/dateien/{}", [this](const auto& req, auto& res) {
    auto u = user(req, res);
    if (!u) return;
    if (req.body.size() > kMaxFile) return answerError(res, 413, "Das Bild ist zu gross (höchstens 15 MB).");
    // The type comes from the picture's bytes, not from the request's header or from what the
    // report announced, and it is this type that the storage is given.
    std::string type = imageType(req.body);
    if (type.empty()) return answerError(res, 415, "Nur Bilder (JPEG, PNG oder WebP) können gesendet werden.");
    // Ids of the wrong form get the same 404 as a report the storage does not know, without asking
    // it.
    if (!pathId(req.pathParams[0]) || !pathId(req.pathParams[1]))
      return answerError(res, 404, "Dieser Rapport ist nicht bekannt.");
    auto r = st_.storeFile(*u, req.pathParams[0], req.pathParams[1], req.body, type);
    if (!r) return answerFailure(res, r.error());
    if (r->kind == FileUpload::Kind::Unknown) return answerError(res, 404, "Dieser Rapport ist nicht bekannt.");
    answerJson(res, 200, json{{"fertig", r->complete}});
  });
}

// Files a report in two steps: this call stores the text and announces the pictures, then the
// phone sends each picture with PUT under the ids returned here. Two people can be involved: u is
// logged in and sends, writer is the one the report is filed for.
void Routes::createReport(const Request& req, Response& res) {
  auto u = user(req, res);
  if (!u) return;
  json body = readJson(req.body);
  if (!body.is_object() || !body.contains("payload") || !body["payload"].is_object())
    return answerError(res, 400, "Der Rapport ist unvollständig.");
  std::string clientId = textOf(body, "client_id", 100);
  // The id is needed further down: the proof is checked against it, and the report is stored under
  // it.
  if (clientId.empty() || clientId.size() > 100) return answerError(res, 400, "Der Rapport hat keine Kennung.");
  std::vector<NewFile> files;
  if (auto it = body.find("files"); it != body.end() && it->is_array()) {
    if (it->size() > 40) return answerError(res, 400, "Höchstens 40 Bilder pro Rapport.");
    for (auto& f : *it) {
      std::string kind = textOf(f, "kind", 20);
      // Unknown values are mapped, not refused: kind "foto" with mime "image/gif" is announced as
      // a photo in image/jpeg.
      if (kind != "signature") kind = "photo";
      std::string mime = textOf(f, "mime", 40);
      if (mime != "image/png" && mime != "image/webp") mime = "image/jpeg";
      files.push_back({kind, mime});
    }
  }
  // A copy, because the service sets fields of its own in it before it is stored.
  json payload = body["payload"];
  // the report is its writer's: by its proof, else the sender's
  MobileUser writer = *u;
  if (std::string proof = textOf(body, "nachweis", 100); !proof.empty()) {
    auto check = st_.checkProof(*u, proof, clientId);
    if (!check) return answerFailure(res, check.error());
    // Invalid and WaitsForWriter end the request before anything is stored. Own leaves the sender
    // as writer, as does a report without a proof; only WriterBlocked puts another in the sender's
    // place.
    switch (check->kind) {
      case ProofCheck::Kind::Invalid:
        return answerError(res, 403, "Dieser Rapport trägt keinen gültigen Nachweis seines Schreibers.");
      case ProofCheck::Kind::WaitsForWriter:
        return answerError(res, 409, "Dieser Rapport wartet, bis " + check->writer.name + " sich anmeldet.");
      case ProofCheck::Kind::WriterBlocked:
        writer = check->writer;
        payload["vor_sperre"] = true;  // written before the writer's access was blocked
        break;
      case ProofCheck::Kind::Own:
        break;
    }
  }
  // Overwrites whatever name the phone sent, and has to come after the proof has settled the
  // writer.
  payload["user"] = writer.name;
  // a job moved to another employee meanwhile: the report goes without it (one reported already keeps it,
  // so that the office is told on taking the second report over)
  bool withoutJob = false;
  // A job_id that is missing, not an integer, zero or negative is left as it is, and the storage
  // is not asked. The job is looked up for the writer, who need not be the sender.
  if (auto job = payload.find("job_id"); job != payload.end() && job->is_number_integer() && job->get<int64_t>() > 0) {
    auto planned = st_.jobFor(writer, job->get<int64_t>());
    if (!planned) return answerFailure(res, planned.error());
    if (*planned == JobFor::Others) {
      payload["job_id"] = 0;
      withoutJob = true;
    }
  }
  auto made = st_.createReport(writer, clientId, payload, files, u->userId);
  if (!made) return answerFailure(res, made.error());
  json ids = json::array();
  // fileIds and fileStored run in parallel, in the order of the announced files. With three
  // pictures of which the first is already stored, "angekommen" reads true, false, false, and the
  // phone can tell what is still to be sent.
  for (size_t i = 0; i < made->fileIds.size(); ++i)
    ids.push_back({{"id", made->fileIds[i]}, {"angekommen", made->fileStored[i]}});
  answerJson(res, 200, json{{"id", made->id}, {"dateien", ids}, {"ohne_auftrag", withoutJob}});
}

}  // namespace service
