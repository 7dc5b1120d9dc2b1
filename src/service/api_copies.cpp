// The encrypted copies of the books: in from the program piece by piece, listed, out again to the
// program or to a new computer with the recovery code, and the business handed over to it.
#include <charconv>
#include <chrono>

#include "platform/clock.h"
#include "service/crypto.h"
#include <nlohmann/json.hpp>

#include "platform/log.h"
#include "service/input.h"
#include "service/routes.h"

using nlohmann::json;

namespace service {
namespace {
int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(clk::now().time_since_epoch()).count();
}


// Takes one copy in pieces into the database: at most one piece in memory.
class CopyIntake : public Intake {
 public:
  CopyIntake(Storage& st, int64_t business, int64_t id, std::string login)
      : st_(st), business_(business), id_(id), login_(std::move(login)) {}
  bool piece(std::string_view bytes, Response& res) override {
    if (auto stored = st_.putBackupPiece(id_, seq_++, bytes); !stored) {
      answerFailure(res, stored.error());
      return false;
    }
    sha_.add(bytes);
    got_ += static_cast<int64_t>(bytes.size());
    return true;
  }
  void finish(Response& res) override {
    auto done = st_.finishBackup(business_, id_, got_, sha_.hex(), login_, nowSeconds());
    if (!done) {
      answerFailure(res, done.error());
      abandon();
      return;
    }
    finished_ = true;
    answerJson(res, 201, backupsJson({*done})["sicherungen"][0]);
  }
  void abandon() override {
    if (!finished_) (void)st_.dropBackup(id_);
  }

 private:
  Storage& st_;
  int64_t business_, id_, got_ = 0;
  std::string login_;
  int seq_ = 0;
  Sha256 sha_;
  bool finished_ = false;
};

// One copy, piece by piece out of the database.
class CopyOutflow : public Outflow {
 public:
  CopyOutflow(Storage& st, int64_t id) : st_(st), id_(id) {}
  bool next(std::string& piece) override {
    auto p = st_.backupPiece(id_, seq_++);
    if (!p) return false;
    piece = p->value_or(std::string());
    return true;
  }

 private:
  Storage& st_;
  int64_t id_;
  int seq_ = 0;
};

}  // namespace

void Routes::sendCopy(int64_t business, const std::string& id, Response& res) {
  int64_t n = 0;
  auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), n);
  if (ec != std::errc() || end != id.data() + id.size() || n <= 0) return answerError(res, 404, "Diese Sicherung gibt es nicht.");
  auto copy = st_.backup(business, n);
  if (!copy) return answerFailure(res, copy.error());
  if (!*copy) return answerError(res, 404, "Diese Sicherung gibt es nicht.");
  res.status = 200;
  res.setHeader("Content-Type", "application/octet-stream");
  res.setHeader("X-Tarvolin-SHA256", (*copy)->sha256);
  res.stream = std::make_shared<CopyOutflow>(st_, n);
  res.streamLength = static_cast<uint64_t>((*copy)->size);
}

// The business of the login a recovery code yields ("Sicherung <code>:<login>"); none answers 401.
std::optional<int64_t> Routes::copyLogin(const Request& req, Response& res) {
  std::string h = req.header("Authorization");
  auto colon = h.find(':');
  if (!h.starts_with("Sicherung ") || colon == std::string::npos) {
    answerError(res, 401, "Zugang verweigert: der Wiederherstellungscode fehlt.");
    return std::nullopt;
  }
  auto b = st_.businessOfBackupLogin(h.substr(10, colon - 10), h.substr(colon + 1));
  if (!b) {
    answerFailure(res, b.error());
    return std::nullopt;
  }
  if (!*b) answerError(res, 401, "Betriebs-Code oder Wiederherstellungscode stimmt nicht – oder für diesen Betrieb ist keine Cloud-Sicherung eingeschaltet.");
  return *b;
}

void Routes::backups(HttpServer& svr) {
  svr.upload(
      "PUT", "/api/admin/sicherungen",
      [this](const Request& req, Response& res) -> std::unique_ptr<Intake> {
        std::string secret = bearer(req);
        if (secret.empty()) return answerError(res, 401, "Zugang verweigert: der Schlüssel fehlt."), nullptr;
        auto b = st_.businessOfSecret(secret);
        if (!b) return answerFailure(res, b.error()), nullptr;
        if (!*b) return answerError(res, 401, "Zugang verweigert: der Schlüssel ist ungültig."), nullptr;
        std::string length = req.header("Content-Length");
        int64_t size = 0;
        auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), size);
        if (length.empty() || ec != std::errc() || end != length.data() + length.size() || size <= 0)
          return answerError(res, 411, "Bitte mit Längenangabe senden."), nullptr;
        // the hash of the login a new computer fetches the copies with (64 hex digits)
        std::string login = req.header("X-Tarvolin-Zugang");
        if (!login.empty() && (login.size() != 64 || login.find_first_not_of("0123456789abcdef") != std::string::npos))
          return answerError(res, 400, "Der Zugang zur Sicherung ist ungültig."), nullptr;
        auto id = st_.beginBackup(**b, size, nowSeconds());
        if (!id) return answerFailure(res, id.error()), nullptr;
        return std::make_unique<CopyIntake>(st_, **b, *id, login);
      },
      kMaxBackup);
  admin(svr, "GET", "/api/admin/sicherungen", [this](int64_t b, const auto&, auto& res) {
    auto list = st_.backups(b);
    if (!list) return answerFailure(res, list.error());
    answerJson(res, 200, backupsJson(*list));
  });
  admin(svr, "GET", "/api/admin/sicherungen/{}", [this](int64_t b, const auto& req, auto& res) {
    sendCopy(b, req.pathParams[0], res);
  });
  // a new computer, with the business code and the recovery code only
  svr.route("GET", "/api/sicherung/versionen", [this](const Request& req, Response& res) {
    auto b = copyLogin(req, res);
    if (!b) return;
    auto list = st_.backups(*b);
    if (!list) return answerFailure(res, list.error());
    answerJson(res, 200, backupsJson(*list));
  });
  svr.route("GET", "/api/sicherung/versionen/{}", [this](const Request& req, Response& res) {
    if (auto b = copyLogin(req, res)) sendCopy(*b, req.pathParams[0], res);
  });
  // the new computer takes the business over: the lost one's secret ends
  svr.route("POST", "/api/sicherung/uebernehmen", [this](const Request& req, Response& res) {
    auto b = copyLogin(req, res);
    if (!b) return;
    auto reg = st_.handOver(*b);
    if (!reg) return answerFailure(res, reg.error());
    logx::info("Betrieb {} auf einem neuen Computer aus der Sicherung übernommen", reg->businessId);
    answerJson(res, 200, json{{"betrieb_id", reg->businessId}, {"secret", reg->secret}, {"code", reg->code}});
  });
}

}  // namespace service
