// The service's HTTP server on raw connections: what it reads, what it refuses, that silent,
// slow and many connections hold nobody up, its caps, and its stop.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <cstring>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "service/http_server.h"

using service::HttpServer;
using service::Request;
using service::Response;

namespace {
class Server : public ::testing::Test {
 protected:
  void SetUp() override {
    HttpServer::Options o;
    o.requestThreads = 2;
    o.maxHead = 4096;
    o.maxHeaderLines = 20;
    o.maxBody = 1000;
    o.requestSeconds = 1;
    o.idleSeconds = 1;
    o.sendSeconds = 1;
    o.maxPerAddress = 1000;
    svr_ = std::make_unique<HttpServer>(o);
    // answered at once on the network thread
    svr_->route("GET", "/quick", {}, [](const Request&, Response& res) {
      res.setContent("schnell", "text/plain");
      return true;
    });
    // a handler that waits (as for the database) on a request thread
    svr_->route("GET", "/slow", [this](const Request&, Response& res) {
      ++slowStarted_;
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      res.setContent("langsam", "text/plain");
    });
    // declines when asked "kalt", so the request thread answers
    svr_->route(
        "GET", "/maybe", [](const Request&, Response& res) { res.setContent("vom Thread", "text/plain"); },
        [](const Request& req, Response& res) {
          if (req.param("q") == "kalt") return false;
          res.setContent("aus dem Speicher", "text/plain");
          return true;
        });
    // a route that takes a form parses it itself; the server reads only the query
    svr_->route("POST", "/echo/{}", [](const Request& req, Response& res) {
      std::multimap<std::string, std::string> form;
      service::parseFormFields(req.body, form, 5);
      auto name = form.find("name");
      res.setContent(req.pathParams[0] + "|" + (name == form.end() ? "" : name->second) + "|" + req.param("q") + "|" +
                         req.param("name") + "|" + req.body,
                     "text/plain");
    });
    svr_->route("GET", "/big", [this](const Request&, Response& res) {
      ++bigAnswers_;
      res.setContent(std::string(1u << 20, 'x'), "text/plain");
    });
    svr_->route("GET", "/boom", [](const Request&, Response&) { throw std::runtime_error("kaputt"); });
    svr_->onHead([](const Request& req, Response& res) {
      if (!req.hasHeader("X-Refuse")) return false;
      res.status = 413;
      res.setHeader("Connection", "close");
      return true;
    });
    svr_->onError([](const Request&, Response& res) { res.setContent("Fehler " + std::to_string(res.status), "text/plain"); });
    svr_->onAnswer([](const Request&, Response& res) { res.setHeader("X-Common", "1"); });
    port_ = svr_->bind("127.0.0.1", 0);
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { svr_->run(); });
    while (!svr_->running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void TearDown() override {
    svr_->stop();
    thread_.join();
  }

  int connect(int recvSeconds = 3) const {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      return -1;
    }
    timeval tv{recvSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
  }
  // Everything the server sends until it closes or is silent for the receive time.
  static std::string readAll(int fd) {
    std::string got;
    char buf[8192];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<size_t>(n));
    return got;
  }
  // Sends, then reads until `answers` answers have come (or the connection ends).
  std::string exchange(const std::string& bytes, int answers = 1, int fd = -1) const {
    bool own = fd < 0;
    if (own) fd = connect();
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    std::string got;
    char buf[8192];
    auto complete = [&] {
      size_t at = 0;
      for (int i = 0; i < answers; ++i) {
        auto head = got.find("\r\n\r\n", at);
        if (head == std::string::npos) return false;
        auto cl = got.find("Content-Length: ", at);
        size_t len = cl < head ? std::stoul(got.substr(cl + 16)) : 0;
        if (got.size() < head + 4 + len) return false;
        at = head + 4 + len;
      }
      return true;
    };
    while (!complete()) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    if (own) ::close(fd);
    return got;
  }

  std::unique_ptr<HttpServer> svr_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<int> slowStarted_{0}, bigAnswers_{0};
};

std::string statusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }
std::string bodyOf(const std::string& answer) {
  auto at = answer.find("\r\n\r\n");
  return at == std::string::npos ? "" : answer.substr(at + 4);
}
}  // namespace

TEST_F(Server, ReadsRequestsAndRefusesBrokenOnes) {
  const std::string h = "Host: x\r\n";
  struct Case {
    std::string request;
    std::string status, body;
  } cases[] = {
      {"GET /quick HTTP/1.1\r\n" + h + "\r\n", "HTTP/1.1 200 OK", "schnell"},
      {"GET /maybe?q=kalt HTTP/1.1\r\n" + h + "\r\n", "HTTP/1.1 200 OK", "vom Thread"},
      {"GET /maybe HTTP/1.1\r\n" + h + "\r\n", "HTTP/1.1 200 OK", "aus dem Speicher"},
      // the path decoded for its pattern, query and form fields decoded
      {"POST /echo/a%20b?q=x+y%21 HTTP/1.1\r\n" + h +
           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 16\r\n\r\nname=M%C3%BCller",
       "HTTP/1.1 200 OK", "a b|Müller|x y!||name=M%C3%BCller"},
      {"GET /nirgends HTTP/1.1\r\n" + h + "\r\n", "HTTP/1.1 404 Not Found", "Fehler 404"},
      {"GET /boom HTTP/1.1\r\n" + h + "\r\n", "HTTP/1.1 500 Internal Server Error", "Fehler 500"},
      {"GET /quick HTTP/2.0\r\n" + h + "\r\n", "HTTP/1.1 505 HTTP Version Not Supported", "Fehler 505"},
      {"GET  /quick HTTP/1.1\r\n" + h + "\r\n", "HTTP/1.1 400 Bad Request", "Fehler 400"},
      {"GET /quick HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", "Fehler 400"},  // no Host
      {"GET /quick HTTP/1.1\r\n" + h + "Bad Name: x\r\n\r\n", "HTTP/1.1 400 Bad Request", "Fehler 400"},
      // two lengths that differ could make a proxy and this server see different requests
      {"POST /echo/a HTTP/1.1\r\n" + h + "Content-Length: 1\r\nContent-Length: 2\r\n\r\nab", "HTTP/1.1 400 Bad Request",
       "Fehler 400"},
      {"POST /echo/a HTTP/1.1\r\n" + h + "Content-Length: 1x\r\n\r\n", "HTTP/1.1 400 Bad Request", "Fehler 400"},
      {"POST /echo/a HTTP/1.1\r\n" + h + "Transfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\n\r\n",
       "HTTP/1.1 411 Length Required", "Fehler 411"},
      {"POST /echo/a HTTP/1.1\r\n" + h + "Content-Length: 1001\r\n\r\n", "HTTP/1.1 413 Payload Too Large", "Fehler 413"},
      {"POST /echo/a HTTP/1.1\r\n" + h + "X-Refuse: 1\r\nContent-Length: 5\r\n\r\n", "HTTP/1.1 413 Payload Too Large",
       "Fehler 413"},
      {"GET /quick HTTP/1.1\r\n" + h + std::string(5000, 'x') + "\r\n\r\n", "HTTP/1.1 431 Request Header Fields Too Large",
       "Fehler 431"},
  };
  for (auto& c : cases) {
    std::string got = exchange(c.request);
    EXPECT_EQ(statusLine(got), c.status) << c.request.substr(0, 50);
    EXPECT_EQ(bodyOf(got), c.body) << c.request.substr(0, 50);
    EXPECT_NE(got.find("X-Common: 1"), std::string::npos) << c.request.substr(0, 50);
  }
  std::string many = "GET /quick HTTP/1.1\r\n" + h;
  for (int i = 0; i < 21; ++i) many += "X-" + std::to_string(i) + ": 1\r\n";
  EXPECT_EQ(statusLine(exchange(many + "\r\n")), "HTTP/1.1 431 Request Header Fields Too Large");
  // a refused head ends the connection, what else the client sends is not read as a request
  std::string refused = exchange("POST /echo/a HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\n\r\nGET /quick HTTP/1.1\r\nHost: x\r\n\r\n", 2);
  EXPECT_NE(refused.find("Connection: close"), std::string::npos);
  EXPECT_EQ(refused.find("schnell"), std::string::npos);
}

TEST_F(Server, KeepsConnectionsAndAnswersPipelinedRequestsInOrder) {
  const std::string h = "Host: x\r\n";
  int fd = connect();
  // the slow one between two quick ones: the answers keep the order of the requests
  std::string got = exchange("GET /quick HTTP/1.1\r\n" + h + "\r\nGET /slow HTTP/1.1\r\n" + h +
                                 "\r\nGET /maybe HTTP/1.1\r\n" + h + "\r\n",
                             3, fd);
  auto a = got.find("schnell"), b = got.find("langsam"), c = got.find("aus dem Speicher");
  EXPECT_TRUE(a < b && b < c && c != std::string::npos) << got;
  EXPECT_EQ(got.find("Connection: close"), std::string::npos);
  // the same connection goes on; HEAD gets the length without the body
  std::string head = exchange("HEAD /quick HTTP/1.1\r\n" + h + "\r\n", 1, fd);
  EXPECT_EQ(statusLine(head), "HTTP/1.1 200 OK");
  EXPECT_NE(head.find("Content-Length: 7\r\n"), std::string::npos);
  EXPECT_EQ(bodyOf(head), "");
  ::close(fd);
  // HTTP/1.0 closes unless asked to keep; "Connection: close" closes
  for (auto req : {"GET /quick HTTP/1.0\r\n\r\n", "GET /quick HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"}) {
    int one = connect();
    ::send(one, req, std::strlen(req), MSG_NOSIGNAL);
    std::string all = readAll(one);
    ::close(one);
    EXPECT_EQ(bodyOf(all), "schnell") << req;
    EXPECT_NE(all.find("Connection: close"), std::string::npos) << req;
  }
  // a client that waits for "100 Continue" before its body gets it
  int cont = connect();
  std::string got100 = exchange("POST /echo/z HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n", 0, cont);
  char buf[64] = {};
  ssize_t n = ::recv(cont, buf, sizeof buf, 0);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "HTTP/1.1 100 Continue\r\n\r\n");
  EXPECT_EQ(bodyOf(exchange("abc", 1, cont)), "z||||abc");
  ::close(cont);
}

TEST_F(Server, SilentSlowAndManyConnectionsHoldNobodyUp) {
  // hundreds of silent connections, some that send a byte now and then, and both request
  // threads busy: a new client is still answered at once from memory
  std::vector<int> idle;
  for (int i = 0; i < 300; ++i) idle.push_back(connect());
  std::vector<int> trickle;
  for (int i = 0; i < 20; ++i) {
    trickle.push_back(connect());
    ::send(trickle.back(), "G", 1, MSG_NOSIGNAL);
  }
  std::vector<std::thread> busy;
  for (int i = 0; i < 2; ++i) busy.emplace_back([this] { exchange("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n"); });
  while (slowStarted_ < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  int fresh = connect(1);
  EXPECT_EQ(bodyOf(exchange("GET /quick HTTP/1.1\r\nHost: x\r\n\r\n", 1, fresh)), "schnell");
  ::close(fresh);
  for (auto& t : busy) t.join();

  // a request that does not arrive whole in time ends its connection, and so does a kept
  // connection that stays silent
  for (int fd : trickle) {
    ::send(fd, "E", 1, MSG_NOSIGNAL);
    EXPECT_EQ(readAll(fd), "") << "closed without an answer";
  }
  for (int fd : idle) {
    char c;
    EXPECT_EQ(::recv(fd, &c, 1, 0), 0) << "closed";
  }
  for (int fd : trickle) ::close(fd);
  for (int fd : idle) ::close(fd);
}

TEST_F(Server, MethodsTargetsAndHeadersAsTheStandardSays) {
  const std::string h = "Host: x\r\n";
  struct Case {
    std::string request, status;
  } cases[] = {
      // a method no route has is not implemented; a known one on another route is not allowed
      {"BREW /quick HTTP/1.1\r\n" + h + "\r\n", "HTTP/1.1 501 Not Implemented"},
      {"POST /quick HTTP/1.1\r\n" + h + "Content-Length: 0\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
      // the absolute form, as a proxy may send it
      {"GET http://x/quick HTTP/1.1\r\n" + h + "\r\n", "HTTP/1.1 200 OK"},
      // two Host headers, control characters in a value
      {"GET /quick HTTP/1.1\r\n" + h + "Host: y\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET /quick HTTP/1.1\r\n" + h + "X-A: a\x01" + "b\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      // an endless path is only a path that is not there
      {"GET /echo/" + std::string(3500, 'a') + "/x HTTP/1.1\r\n" + h + "\r\n", "HTTP/1.1 404 Not Found"},
  };
  for (auto& c : cases) EXPECT_EQ(statusLine(exchange(c.request)), c.status) << c.request.substr(0, 40);
  EXPECT_NE(exchange("POST /quick HTTP/1.1\r\n" + h + "Content-Length: 0\r\n\r\n").find("Allow: GET, HEAD\r\n"),
            std::string::npos);

  // "Connection: close, TE" closes as "close" does
  int fd = connect();
  std::string req = "GET /quick HTTP/1.1\r\n" + h + "Connection: close, TE\r\nTE: trailers\r\n\r\n";
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string all = readAll(fd);
  ::close(fd);
  EXPECT_EQ(bodyOf(all), "schnell");
  EXPECT_NE(all.find("Connection: close"), std::string::npos);

  // a client that closes its side after the request still gets the answer (also from a thread)
  for (const char* path : {"/quick", "/slow"}) {
    int half = connect();
    std::string r = std::string("GET ") + path + " HTTP/1.1\r\n" + h + "\r\n";
    ::send(half, r.data(), r.size(), MSG_NOSIGNAL);
    ::shutdown(half, SHUT_WR);
    std::string got = readAll(half);
    ::close(half);
    EXPECT_EQ(statusLine(got), "HTTP/1.1 200 OK") << path;
  }
}

TEST_F(Server, AnswersThatAreNeverTakenAreBoundedAndEndTheConnection) {
  // a thousand requests for a MiB each, sent at once and never read
  int fd = connect();
  int small = 16 << 10;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  std::string many;
  for (int i = 0; i < 1000; ++i) many += "GET /big HTTP/1.1\r\nHost: x\r\n\r\n";
  ::send(fd, many.data(), many.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  // only what fits the sockets' buffers was made; the rest was never read
  EXPECT_LE(bigAnswers_.load(), 12);
  // the answer in progress was not taken within its time: the connection is closed
  std::string got;
  char buf[65536];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) got.append(buf, static_cast<size_t>(n));
  EXPECT_TRUE(n == 0 || errno == ECONNRESET) << "still open: " << std::strerror(errno);
  EXPECT_LT(got.size(), 13u << 20);
  ::close(fd);
  // the server goes on
  EXPECT_EQ(bodyOf(exchange("GET /quick HTTP/1.1\r\nHost: x\r\n\r\n")), "schnell");
}

TEST_F(Server, AStopFinishesTheAnswersInProgress) {
  // six requests on two request threads: two running, four waiting, when the stop comes
  std::vector<std::string> answers(6);
  std::vector<std::thread> clients;
  for (int i = 0; i < 6; ++i)
    clients.emplace_back([this, &answers, i] { answers[i] = exchange("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n"); });
  while (slowStarted_ < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // all six sent
  int idle = connect();
  svr_->stop();
  for (auto& t : clients) t.join();
  for (auto& a : answers) {
    EXPECT_EQ(statusLine(a), "HTTP/1.1 200 OK");
    EXPECT_EQ(bodyOf(a), "langsam");
    EXPECT_NE(a.find("Connection: close"), std::string::npos);
  }
  // a connection without a request ends at once
  char c;
  EXPECT_EQ(::recv(idle, &c, 1, 0), 0);
  ::close(idle);
  thread_.join();
  EXPECT_LT(connect(), 0) << "no new connection after the stop";
  // TearDown stops again
  thread_ = std::thread([] {});
}

namespace {
// A server of its own with small caps.
struct Capped {
  HttpServer svr;
  std::thread thread;
  int port;
  explicit Capped(HttpServer::Options o) : svr(o) {
    svr.route("GET", "/", [](const Request&, Response& res) { res.setContent("ja", "text/plain"); });
    port = svr.bind("127.0.0.1", 0);
    thread = std::thread([this] { svr.run(); });
    while (!svr.running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Capped() {
    svr.stop();
    thread.join();
  }
  int connect() const {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{3, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? fd : (::close(fd), -1);
  }
  std::string ask(int fd) const {
    ::send(fd, "GET / HTTP/1.1\r\nHost: x\r\n\r\n", 27, MSG_NOSIGNAL);
    char buf[1024];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    std::string got(buf, n > 0 ? static_cast<size_t>(n) : 0);
    return got.substr(0, got.find("\r\n"));
  }
};
}  // namespace

TEST(ServerCaps, ConnectionsPerAddressAndPerInstanceAreCapped) {
  struct Case {
    std::string unlimited;
    int open;  // connections that are served
  } cases[] = {{"", 3}, {"127.0.0.1", 5}};
  for (auto& c : cases) {
    HttpServer::Options o;
    o.maxConnections = 5;
    o.maxPerAddress = 3;
    o.unlimitedAddress = c.unlimited;  // the proxy's address: only the instance's cap
    Capped svr(o);
    std::vector<int> fds;
    for (int i = 0; i < c.open; ++i) {
      fds.push_back(svr.connect());
      EXPECT_EQ(svr.ask(fds.back()), "HTTP/1.1 200 OK") << i;
    }
    int over = svr.connect();
    EXPECT_EQ(svr.ask(over), "HTTP/1.1 503 Service Unavailable") << c.unlimited;
    ::close(over);
    // a connection that ends makes room
    ::close(fds.back());
    fds.pop_back();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int again = svr.connect();
    EXPECT_EQ(svr.ask(again), "HTTP/1.1 200 OK");
    ::close(again);
    for (int fd : fds) ::close(fd);
  }
}

TEST(ServerCaps, OutOfFilesTheServerWaitsInsteadOfSpinning) {
  HttpServer::Options o;
  o.maxConnections = 100'000;  // beyond what the files allow
  o.maxPerAddress = 100'000;
  Capped svr(o);
  // the clients' sockets first, then no file left for the server to accept them with
  std::vector<int> fds;
  for (int i = 0; i < 40; ++i) fds.push_back(::socket(AF_INET, SOCK_STREAM, 0));
  rlimit before{};
  ::getrlimit(RLIMIT_NOFILE, &before);
  rlimit tight = before;
  tight.rlim_cur = static_cast<rlim_t>(*std::max_element(fds.begin(), fds.end()) + 1);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(svr.port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int fd : fds) ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  rusage r0{}, r1{};
  ::getrusage(RUSAGE_SELF, &r0);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ::getrusage(RUSAGE_SELF, &r1);
  auto cpu = [](const rusage& r) { return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6; };
  EXPECT_LT(cpu(r1) - cpu(r0), 0.5) << "the accept loop spins";
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
  // with files free again, the waiting clients are served
  timeval tv{3, 0};
  ::setsockopt(fds.back(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  EXPECT_EQ(svr.ask(fds.back()), "HTTP/1.1 200 OK");
  for (int fd : fds) ::close(fd);
}
