// The service's HTTP/1.1 server: Boost.Beast on Boost.Asio reads and writes the messages; what
// is ours is the route table (by path segments), the limits judged from a request's head, quick
// answers from memory, and the caps per connection and address.
//
// A few network threads serve every connection at once: an idle or slow connection costs a
// little memory, never a thread. A connection reads one request, answers it, and only then
// reads the next, so a client that sends and never reads holds one answer, not a pile of them.
// A route's quick handler may answer at once from memory on the network thread; everything else
// runs on a pool of request threads, which may wait for the database; routes that make PIN
// hashes run on a small pool of their own, so that a flood of logins never takes the threads of
// the other requests.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace service {
// Header names compare without regard to case.
struct HeaderLess {
  bool operator()(const std::string& a, const std::string& b) const;
};
using Headers = std::multimap<std::string, std::string, HeaderLess>;

struct Response;

struct Request {
  std::string method, target, path, body, remoteAddr;
  bool http10 = false;
  Headers headers;
  // the query's fields, decoded
  std::multimap<std::string, std::string> params;
  // the segments of the path that stand where the route's pattern has "{}", decoded
  std::vector<std::string> pathParams;

  std::string header(const std::string& name) const;
  bool hasHeader(const std::string& name) const;
  std::string param(const std::string& name) const;
};

// An answer's body that comes in pieces (a file larger than memory should hold): next() runs on
// a request thread for each piece, one after the other; an empty piece ends the body, false ends
// the connection (the client sees the answer cut short).
class Outflow {
 public:
  virtual ~Outflow() = default;
  virtual bool next(std::string& piece) = 0;
};

// A request's body taken in pieces as it arrives (see HttpServer::upload): each piece and the end
// go to it on a request thread, one after the other.
class Intake {
 public:
  virtual ~Intake() = default;
  // false: refused; `res` holds the answer, the rest is not read, and abandon() follows
  virtual bool piece(std::string_view bytes, Response& res) = 0;
  virtual void finish(Response& res) = 0;
  // the body did not arrive whole (the client went away, stalled, or a piece was refused)
  virtual void abandon() {}
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // instead of `body`: the body in pieces, `streamLength` bytes in all
  std::shared_ptr<Outflow> stream;
  uint64_t streamLength = 0;

  void setHeader(const std::string& name, const std::string& value);
  bool hasHeader(const std::string& name) const;
  std::string header(const std::string& name) const;
  void setContent(std::string content, const std::string& type);
};

// Adds the fields of a query or form body ("a=1&b=x+y"), decoded; false when there are more
// than `maxFields` (the first ones are added).
bool parseFormFields(std::string_view text, std::multimap<std::string, std::string>& into, size_t maxFields);

// Reads one request out of `bytes` as the server reads it from a connection (head within
// `maxHead`, then the body its head announces): 0, or the status it is refused with. For the
// tests and the fuzzing of what arrives from outside.
int parseRequest(std::string_view bytes, size_t maxHead, size_t maxHeaderLines, Request& req);

class HttpServer {
 public:
  using Handler = std::function<void(const Request&, Response&)>;
  // sees an upload's head on a request thread: an Intake for its body, or null with the answer
  using Opener = std::function<std::unique_ptr<Intake>(const Request&, Response&)>;
  // answers (true) or leaves the request to the next step (false)
  using Quick = std::function<bool(const Request&, Response&)>;
  // where a route's handler runs: the request threads, or the few threads for slow hashes
  enum class Lane { Requests, Hashes };

  struct Options {
    int networkThreads = 0;        // 0: one per two processor cores, at least one
    int requestThreads = 48;
    int hashThreads = 2;           // PIN hashes take 64 MiB and a good part of a second each
    size_t maxHead = 32u << 10;    // request line and header lines together
    size_t maxHeaderLines = 100;
    size_t maxBody = 16u << 20;    // beyond what the head check lets through
    int requestSeconds = 5;        // a request's body must arrive within this after its head
    int idleSeconds = 5;           // a connection must bring a whole head within this
    int sendSeconds = 30;          // an answer must be taken within this (from its first byte)
    int maxConnections = 0;        // 0: what the open-file limit leaves room for
    int maxPerAddress = 128;       // connections from one address at once
    std::string unlimitedAddress;  // the proxy in front: only the instance's cap holds for it
    int stopSeconds = 10;          // stop(): answers in progress are finished within this
  };

  explicit HttpServer(Options o);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Routes by path segments: a "{}" in `pattern` stands for one segment of any text (given to
  // the handler in Request::pathParams), everything else must be equal. A HEAD request takes
  // the GET route and gets its answer without the body. An unknown method is answered 501, a
  // known path with another method 405.
  void route(const std::string& method, const std::string& pattern, Handler handler, Quick quick = {},
             Lane lane = Lane::Requests);
  // A route whose body (up to `maxBody` bytes) is taken in pieces of `pieceBytes` as it arrives
  // rather than whole: memory holds one piece per upload, however large the body.
  void upload(const std::string& method, const std::string& pattern, Opener open, size_t maxBody,
              size_t pieceBytes = 256u << 10);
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
  // Serves until stop(). Then no new connection is taken, the answers in progress are finished
  // and sent (for at most Options::stopSeconds), and run() returns.
  void run();
  void stop();
  bool running() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
}  // namespace service
