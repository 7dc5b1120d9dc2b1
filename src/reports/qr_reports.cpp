#include "reports/qr_reports.h"

#include <charconv>
#include <cmath>
#include <ctime>
#include <nlohmann/json.hpp>

#include "cloud/cloud.h"
#include "platform/clock.h"
#include "platform/http_client.h"
#include "platform/log.h"
#include "store/format.h"
#include "store/json_out.h"
#include "store/local_config.h"
#include "store/modes.h"
#include "store/json_in.h"

namespace reports {

using nlohmann::json;

namespace {
std::string plainNumber(double v) {
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc()) return {};
  return std::string(buf, end);
}

const json* pick(const json& o, const std::vector<std::string>& keys) {
  if (!o.is_object()) return nullptr;
  for (auto& k : keys) {
    auto it = o.find(k);
    if (it == o.end() || it->is_null() || (it->is_string() && it->get<std::string>().empty())) continue;
    return &*it;
  }
  return nullptr;
}

double pickNum(const json& o, const std::vector<std::string>& keys) {
  const json* v = pick(o, keys);
  if (!v) return 0;
  if (v->is_number()) return v->get<double>();
  if (v->is_string()) return fmtx::parseNum(v->get<std::string>());
  return 0;
}
}  // namespace

std::string pickS(const json& o, const std::vector<std::string>& keys) {
  const json* v = pick(o, keys);
  if (!v) return {};
  if (v->is_string()) return v->get<std::string>();
  if (v->is_number_integer()) return std::to_string(v->get<int64_t>());
  if (v->is_number_unsigned()) return std::to_string(v->get<uint64_t>());
  if (v->is_number()) return plainNumber(v->get<double>());
  if (v->is_boolean() && v->get<bool>()) return "true";
  return {};
}

Submission submissionOf(const json& o) {
  Submission s;
  s.ID = pickS(o, {"id", "ID", "submission_id", "submissionId"});
  s.MachineName = pickS(o, {"machine_name", "machineName", "machine"});
  s.Token = pickS(o, {"token", "machine_token", "machineToken", "qr_token", "qrToken"});
  s.SubmittedAt = pickS(o, {"submitted_at", "submittedAt", "created_at", "createdAt", "received"});
  s.UsageDate = pickS(o, {"usage_date", "usageDate", "date"});
  s.Unit = pickS(o, {"unit"});
  s.OperatorName = pickS(o, {"operator_name", "operatorName", "name"});
  s.Company = pickS(o, {"company", "farm", "betrieb"});
  s.Note = pickS(o, {"note", "notes", "comment"});
  s.ServerStatus = fmtx::lowerText(pickS(o, {"status", "state"}));
  s.Quantity = pickNum(o, {"quantity", "qty", "amount"});
  s.MachineID = fmtx::wholeNumber(pickNum(o, {"machine_id", "machineId"}));
  if (const json* done = pick(o, {"processed", "done", "handled"}); done && done->is_boolean() && done->get<bool>() &&
                                                                    s.ServerStatus.empty())
    s.ServerStatus = "done";
  return s;
}

std::string Eingang(const Submission& s) {
  const std::string& t = s.SubmittedAt;
  std::tm tm{};
  int offsetMin = 0;
  bool ok = false;
  auto digits = [&](size_t pos, size_t n, int& out) {
    if (pos + n > t.size()) return false;
    out = 0;
    for (size_t i = pos; i < pos + n; ++i) {
      if (t[i] < '0' || t[i] > '9') return false;
      out = out * 10 + (t[i] - '0');
    }
    return true;
  };
  int Y, M, D, h, m, sec;
  if (t.size() >= 19 && digits(0, 4, Y) && t[4] == '-' && digits(5, 2, M) && t[7] == '-' && digits(8, 2, D) &&
      (t[10] == 'T' || t[10] == ' ') && digits(11, 2, h) && t[13] == ':' && digits(14, 2, m) && t[16] == ':' &&
      digits(17, 2, sec)) {
    size_t i = 19;
    if (t[10] == 'T' && i < t.size() && t[i] == '.') {
      ++i;
      while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i;
    }
    if (i == t.size()) ok = true;  // no zone: UTC
    else if (t[10] == 'T' && (t[i] == 'Z' || t[i] == 'z') && i + 1 == t.size()) ok = true;
    else if (t[10] == 'T' && (t[i] == '+' || t[i] == '-') && i + 6 == t.size() && t[i + 3] == ':') {
      int oh, om;
      if (digits(i + 1, 2, oh) && digits(i + 4, 2, om)) {
        offsetMin = (t[i] == '-' ? -1 : 1) * (oh * 60 + om);
        ok = true;
      }
    }
    tm.tm_year = Y - 1900;
    tm.tm_mon = M - 1;
    tm.tm_mday = D;
    tm.tm_hour = h;
    tm.tm_min = m;
    tm.tm_sec = sec;
  }
  if (!ok) return t;
  using namespace std::chrono;
  auto utc = sys_days{year{tm.tm_year + 1900} / month{static_cast<unsigned>(tm.tm_mon + 1)} /
                      day{static_cast<unsigned>(tm.tm_mday)}} +
             hours{tm.tm_hour} + minutes{tm.tm_min} + seconds{tm.tm_sec} - minutes{offsetMin};
  return clk::formatLocal(time_point_cast<system_clock::duration>(utc), "%d.%m.%Y %H:%M");
}

std::pair<std::string, int64_t> reportState(const Data& d, const Submission& s) {
  std::string state;
  int64_t rental = 0;
  if (auto it = d.reports.find(s.ID); it != d.reports.end()) {
    auto v = json::parse(it->second, nullptr, false);
    if (v.is_string()) state = v.get<std::string>();
    else if (v.is_object()) {
      state = pickS(v, {"state", "status"});
      if (v.contains("rental_id")) {
        auto& r = v["rental_id"];
        if (r.is_number()) rental = fmtx::wholeNumber(r.get<double>());
        else if (r.is_string()) rental = fmtx::wholeNumber(fmtx::parseNum(r.get<std::string>()));
      }
    }
  }
  if (state.empty())
    for (auto& rt : d.rentals)
      if (std::find(rt.report_ids.begin(), rt.report_ids.end(), s.ID) != rt.report_ids.end())
        return {"taken", rt.id};
  if (state.empty() && !s.ServerStatus.empty() && s.ServerStatus != "new" && s.ServerStatus != "open" &&
      s.ServerStatus != "pending" && s.ServerStatus != "neu")
    return {"server", rental};
  return {state, rental};
}

Result<json> qrSubmissionsEigen(const Data* d) {
  std::string base = d ? d->Setting("qr_server_url") : "";
  while (!base.empty() && base.back() == '/') base.pop_back();
  std::string key = d ? d->Setting("qr_owner_key") : "";
  if (base.empty() || key.empty()) return fail("Der QR-Server ist nicht eingerichtet.");
  http::ClientRequest req;
  req.url = base + "/api/admin/submissions";
  req.headers = {{"Authorization", "Bearer " + key}, {"X-Owner-Key", key}, {"Accept", "application/json"}};
  req.timeout = std::chrono::seconds(25);
  req.maxBytes = 20u << 20;
  auto res = http::exchange(req);
  if (!res) return fail("QR-Server nicht erreichbar (Internet?): " + res.error().msg);
  if (!jsonin::nestedAtMost(res->body)) return fail("Antwort des QR-Servers nicht lesbar");
  auto body = json::parse(res->body, nullptr, false);
  auto objects = [](const json& v) {
    if (!v.is_array()) return false;
    for (auto& e : v)
      if (!e.is_object()) return false;
    return true;
  };
  if (res->status < 300) {
    if (objects(body)) return body;
    if (body.is_object())
      for (auto key2 : {"submissions", "items", "results", "data"})
        if (body.contains(key2) && objects(body[key2])) return body[key2];
    return fail("Antwort des QR-Servers nicht lesbar");
  }
  std::string text;
  if (body.is_object())
    for (auto& [k, v] : body.items())
      if (fmtx::lowerText(k) == "error" && v.is_string()) text = v.get<std::string>();
  std::string msg = "QR-Server antwortet mit Fehler " + std::to_string(res->status) + (text.empty() ? "" : ": " + text);
  logx::info("{} (Antwort: {})", msg, res->body.substr(0, 200));
  return fail(msg);
}

Result<json> qrSubmissions(const std::filesystem::path& dataDir, const Data* d) {
  std::string modus = qrModus(d, loadLocal(dataDir));
  if (modus == "cloud") {
    json list;
    if (auto st = cloud::cloudCall(dataDir, "GET", "/api/admin/submissions", nullptr, {nullptr, &list}); !st)
      return std::unexpected(st.error());
    return list;
  }
  return qrSubmissionsEigen(d);
}
}  // namespace reports
