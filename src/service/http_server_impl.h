// The inside of the service's HTTP server, shared by its two source files: http_server.cpp (the
// routes, answers, start and stop) and http_session.cpp (the connections). Only they include it.
#pragma once
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/http.hpp>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>

#include "platform/log.h"
#include "service/http_server.h"

namespace service {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Takes what Beast read of a request's head into `req`: 0, or the status to refuse it with.
// Beast has checked the syntax; here are the rules of this service on top of it.
int fromHead(const http::request_header<>& h, size_t maxHeaderLines, Request& req, std::string& rawPath);

// The status a failed read of a head answers with (0: the connection just ended).
int statusOfReadError(const beast::error_code& ec);

// A failed read of bytes that were all there: its status, 400 for an end that came too soon.
int refusalOf(const beast::error_code& ec);

// milliseconds of the steady clock, for the connections' deadlines
int64_t nowMs();

struct HttpServer::Impl {
  struct Route {
    std::string method;
    std::vector<std::string> pattern;  // segments; "{}" stands for any one
    Handler handler;
    Quick quick;
    Lane lane;
    Opener opener;  // an upload: its body in pieces
    size_t maxBody = 0, pieceBytes = 0;
  };
  class Session;

  Options o;
  std::vector<Route> routes;
  std::set<std::string> methods{"HEAD"};
  Quick headCheck;
  Handler errorText, common;
  std::atomic<bool> stopping{false}, started{false};

  // the connections: how many, from where, and which (for the stop)
  std::mutex connMu;
  int connections = 0, refusing = 0, maxConnections = 0;
  std::unordered_map<std::string, int> perAddress;
  std::unordered_map<uint64_t, std::weak_ptr<Session>> sessions;
  uint64_t nextId = 1;
  int64_t lastFullNote = 0, lastTrim = 0;
  std::atomic<int> bigBodies{0};

  // last, so that the connections still held by its handlers go before the state above
  asio::io_context ioc;
  std::unique_ptr<tcp::acceptor> acceptor;
  std::unique_ptr<asio::steady_timer> acceptPause, stopTimer, sweepTimer;
  int network = 1;
  std::unique_ptr<asio::thread_pool> requestPool, hashPool;

  explicit Impl(Options opt) : o(std::move(opt)) {}

  // ---- answers ----

  // Runs a handler; a failure in it answers 500.
  static void guarded(const std::function<void()>& f, Response& res) {
    try {
      f();
    } catch (const std::exception& e) {
      logx::info("Anfrage abgebrochen: {}", e.what());
      res = Response();
      res.status = 500;
    } catch (...) {
      res = Response();
      res.status = 500;
    }
  }




  // The route for the request, or the status when there is none (404, 405 with Allow, 501).
  const Route* find(Request& req, const std::string& rawPath, Response& res);

  // Gives the answer its text and common headers, as Beast writes it.
  std::unique_ptr<http::response<http::string_body>> message(const Request& req, Response& res, bool keepAlive);

  // Big bodies leave big free blocks behind; once none is in work, they go back to the system.
  void bigBodyDone();

  // ---- connections ----

  void accept();
  void sweep();
  void refuse(tcp::socket socket);
  void forget(uint64_t id, const std::string& address);
  // stop(): the connections that wait for a request end now
  void stopIdleSessions();
};

}  // namespace service
