// The service's HTTP/1.1 server. A few network threads wait on epoll for every connection at
// once: an idle or slow connection costs a little memory, never a thread. A request is read
// whole (head, then the body its head announces) and then answered in one of two ways: a route's
// quick handler may answer at once from memory on the network thread; everything else runs on a
// pool of request threads, which may wait for the database. Bodies are judged by their head
// before they are read; a request that does not arrive whole in time ends its connection.
#pragma once
#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace service {
// Header names compare without regard to case.
struct HeaderLess {
  bool operator()(const std::string& a, const std::string& b) const;
};
using Headers = std::multimap<std::string, std::string, HeaderLess>;

struct Request {
  std::string method, target, path, body, remoteAddr;
  bool http10 = false;
  Headers headers;
  // the query's and a form body's fields, decoded
  std::multimap<std::string, std::string> params;
  // the route pattern's groups, over `path`
  std::smatch matches;

  std::string header(const std::string& name) const;
  bool hasHeader(const std::string& name) const;
  std::string param(const std::string& name) const;
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  void setHeader(const std::string& name, const std::string& value);
  bool hasHeader(const std::string& name) const;
  std::string header(const std::string& name) const;
  void setContent(std::string content, const std::string& type);
};

// Reads a request head (without its closing empty line) into `req`: 0, or the status to refuse
// the request with (400, 431, 505).
int parseRequestHead(std::string_view head, size_t maxLines, Request& req);
// Adds the fields of a query or form body ("a=1&b=x+y"), decoded.
void parseFormFields(std::string_view text, std::multimap<std::string, std::string>& into);

class HttpServer {
 public:
  using Handler = std::function<void(const Request&, Response&)>;
  // answers (true) or leaves the request to the next step (false)
  using Quick = std::function<bool(const Request&, Response&)>;

  struct Options {
    int networkThreads = 0;        // 0: one per two processor cores, at least one
    int requestThreads = 48;
    size_t maxHead = 32u << 10;    // request line and header lines together
    size_t maxHeaderLines = 100;
    size_t maxBody = 16u << 20;    // beyond what the head check lets through
    int requestSeconds = 5;        // a request's head and body must arrive within this
    int idleSeconds = 5;           // a kept connection without a new request is closed then
    int sendSeconds = 30;          // an answer that the client does not take in time
  };

  explicit HttpServer(Options o);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Routes are tried in the order given; `pattern` must match the whole (decoded) path. A HEAD
  // request takes the GET route and gets its answer without the body.
  void route(const std::string& method, const std::string& pattern, Handler handler, Quick quick = {});
  // Sees each request's head before its body is read; an answer given here is sent at once and
  // ends the connection.
  void onHead(Quick check);
  // Gives text to answers of 400 and above that have none (unknown paths, failures).
  void onError(Handler handler);
  // Sees every answer last (common headers).
  void onAnswer(Handler handler);

  // Listens on host:port (port 0: one the system picks) with a queue of 511 new connections;
  // the port, or -1.
  int bind(const std::string& host, int port);
  // Serves until stop(); answers in progress are finished first.
  void run();
  void stop();
  bool running() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
}  // namespace service
