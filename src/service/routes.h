// What the service's route files share: the answers in JSON, who a request comes from, and the
// routes' state. The routes are installed by area: the office program's (api_office.cpp), the
// copies of the books (api_copies.cpp), the phones' (api_phones.cpp), the QR form (api_qr.cpp).
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "platform/error.h"
#include "service/api_options.h"
#include "service/http_server.h"
#include "service/storage.h"

namespace service {
void answerJson(Response& res, int status, const nlohmann::json& value);
void answerError(Response& res, int status, const std::string& text);
// A failed storage call answers by its kind: the database's own failure 503, a refused request 400.
void answerFailure(Response& res, const Error& e);
// The token of "Authorization: Bearer …", empty without one.
std::string bearer(const Request& req);
// The client's address: the one the trusted proxy names, else the connection's.
std::string clientAddress(const Request& req, const ApiOptions& o);
// The address whose attempts are counted: an IPv6 address stands for its /64 network, which one
// connection owner usually has whole.
std::string limitAddress(const std::string& address);
// A page of the QR form's look around a body.
std::string qrPage(const std::string& title, const std::string& body);

// the largest picture of a report
inline constexpr size_t kMaxFile = 15u << 20;
// one encrypted copy of the books: the room a business has, and a little
inline constexpr size_t kMaxBackup = (1ull << 30) + (1u << 20);

class Routes {
 public:
  Routes(Storage& st, const ApiOptions& o) : st_(st), o_(o) {}
  void install(HttpServer& svr);

 private:
  Storage& st_;
  const ApiOptions o_;

  using AdminHandler = std::function<void(int64_t, const Request&, Response&)>;
  using QuickAdmin = std::function<bool(int64_t, const Request&, Response&)>;
  // Every admin request names its business by the secret; a request without a known one gets 401.
  // A quick handler answers at once when the secret's business is known in memory.
  void admin(HttpServer& svr, const std::string& method, const std::string& pattern, AdminHandler h,
             QuickAdmin quick = {}, HttpServer::Lane lane = HttpServer::Lane::Requests);
  void registration(const Request& req, Response& res);

  // the office program's lists, users, reports, QR machines and job starts
  void office(HttpServer& svr);
  // the encrypted copies of the books
  void backups(HttpServer& svr);
  void sendCopy(int64_t business, const std::string& id, Response& res);
  // The business of the login a recovery code yields ("Sicherung <code>:<login>"); none answers 401.
  std::optional<int64_t> copyLogin(const Request& req, Response& res);
  // the employees' mobile page and its interface
  void mobile(HttpServer& svr);
  // The mobile page's user by its session; answers 401 itself when there is none.
  std::optional<MobileUser> user(const Request& req, Response& res);
  void createReport(const Request& req, Response& res);
  // the QR form behind the machines' stickers
  void qr(HttpServer& svr);
  static void answerQrDown(Response& res);
};
}  // namespace service
