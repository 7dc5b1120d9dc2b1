#include "service/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/log.h"
#include "platform/net.h"

namespace service {
namespace {
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

int64_t nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX decoded (a broken escape stays as it stands), '+' a space in query and form fields
std::string decodeUrl(std::string_view s, bool plusIsSpace) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else if (plusIsSpace && s[i] == '+') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

void parseFields(std::string_view text, std::multimap<std::string, std::string>& into) {
  while (!text.empty()) {
    auto amp = text.find('&');
    std::string_view part = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (part.empty()) continue;
    auto eq = part.find('=');
    if (eq == std::string_view::npos) into.emplace(decodeUrl(part, true), "");
    else into.emplace(decodeUrl(part.substr(0, eq), true), decodeUrl(part.substr(eq + 1), true));
  }
}

bool tokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

const char* reason(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Content";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    case 507: return "Insufficient Storage";
    default: return "Unknown";
  }
}

}  // namespace

int parseRequestHead(std::string_view head, size_t maxLines, Request& req) {
  auto lineEnd = head.find("\r\n");
  std::string_view line = head.substr(0, lineEnd);
  auto sp1 = line.find(' ');
  auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp1 == std::string_view::npos || sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos)
    return 400;
  std::string_view method = line.substr(0, sp1), target = line.substr(sp1 + 1, sp2 - sp1 - 1),
                   version = line.substr(sp2 + 1);
  if (method.empty() || !std::all_of(method.begin(), method.end(), tokenChar)) return 400;
  if (version == "HTTP/1.0") req.http10 = true;
  else if (version != "HTTP/1.1") return version.starts_with("HTTP/") ? 505 : 400;
  if (target.empty() || target.front() != '/') return 400;
  for (char c : target)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return 400;
  req.method = method;
  req.target = target;
  auto q = target.find('?');
  req.path = decodeUrl(target.substr(0, q), false);
  if (q != std::string_view::npos) parseFields(target.substr(q + 1), req.params);

  size_t lines = 0;
  size_t at = lineEnd == std::string_view::npos ? head.size() : lineEnd + 2;
  while (at < head.size()) {
    auto end = head.find("\r\n", at);
    std::string_view h = head.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    at = end == std::string_view::npos ? head.size() : end + 2;
    if (++lines > maxLines) return 431;
    auto colon = h.find(':');
    // no name, a space before the colon, or a folded line
    if (colon == 0 || colon == std::string_view::npos) return 400;
    std::string_view name = h.substr(0, colon), value = h.substr(colon + 1);
    if (!std::all_of(name.begin(), name.end(), tokenChar)) return 400;
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    for (char c : value)
      if (c == '\r' || c == '\n' || c == '\0') return 400;
    req.headers.emplace(std::string(name), std::string(value));
  }
  // one length only: two that differ would let a proxy and this server see different requests
  auto [first, last] = req.headers.equal_range("Content-Length");
  if (first != last && std::any_of(std::next(first), last, [&](auto& kv) { return kv.second != first->second; })) return 400;
  if (!req.http10 && !req.hasHeader("Host")) return 400;
  return 0;
}

void parseFormFields(std::string_view text, std::multimap<std::string, std::string>& into) { parseFields(text, into); }

bool HeaderLess::operator()(const std::string& a, const std::string& b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return lower(x) < lower(y); });
}

std::string Request::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}
bool Request::hasHeader(const std::string& name) const { return headers.contains(name); }
std::string Request::param(const std::string& name) const {
  auto it = params.find(name);
  return it == params.end() ? std::string() : it->second;
}

void Response::setHeader(const std::string& name, const std::string& value) {
  for (auto& [k, v] : headers)
    if (sameText(k, name)) {
      v = value;
      return;
    }
  headers.emplace_back(name, value);
}
bool Response::hasHeader(const std::string& name) const {
  return std::any_of(headers.begin(), headers.end(), [&](auto& kv) { return sameText(kv.first, name); });
}
std::string Response::header(const std::string& name) const {
  for (auto& [k, v] : headers)
    if (sameText(k, name)) return v;
  return {};
}
void Response::setContent(std::string content, const std::string& type) {
  body = std::move(content);
  setHeader("Content-Type", type);
}

struct HttpServer::Impl {
  struct Route {
    std::string method;
    std::regex pattern;
    Handler handler;
    Quick quick;
  };

  struct Conn {
    int fd = -1;
    uint64_t id = 0;
    std::string address;
    std::string in;
    std::unique_ptr<Request> req;  // its head is read; the body is awaited
    size_t bodyLength = 0;
    std::string out;
    size_t outAt = 0;
    bool busy = false;       // a request thread has the request
    bool closeAfter = false; // close once the answer is out
    bool draining = false;   // answer out, the rest of what the client sends is read and dropped
    bool peerGone = false;
    bool readPaused = false; // stopped reading while busy with much buffered
    int64_t deadline = 0;
  };

  struct Finished {
    int fd;
    uint64_t id;
    std::string bytes;
    bool close;
  };

  struct Loop {
    int epoll = -1, wake = -1;
    std::unordered_map<int, std::unique_ptr<Conn>> conns;
    std::mutex mu;
    std::vector<Finished> finished;
    std::thread thread;
    int64_t lastSweep = 0;
  };

  struct Job {
    Loop* loop;
    int fd;
    uint64_t id;
    std::unique_ptr<Request> req;
    const Route* route;
  };

  Options o;
  std::vector<Route> routes;
  Quick headCheck;
  Handler errorText, common;
  int listenFd = -1;
  std::atomic<bool> stopping{false}, started{false};
  std::atomic<uint64_t> nextId{1};
  std::vector<std::unique_ptr<Loop>> loops;
  std::mutex loopsMu;  // stop() from another thread

  std::mutex jobMu;
  std::condition_variable jobReady;
  std::deque<Job> jobs;
  std::vector<std::thread> workers;
  bool workersStop = false;

  // ---- answers ----

  std::string serialize(const Request* req, Response& res, bool close) {
    if (res.status >= 400 && res.body.empty() && errorText && req) errorText(*req, res);
    if (common && req) common(*req, res);
    bool head = req && req->method == "HEAD";
    std::string out;
    out.reserve(res.body.size() + 256);
    out += "HTTP/1.1 ";
    out += std::to_string(res.status);
    out += ' ';
    out += reason(res.status);
    out += "\r\n";
    for (auto& [k, v] : res.headers) {
      if (sameText(k, "Content-Length") || sameText(k, "Connection") || sameText(k, "Transfer-Encoding")) continue;
      out += k;
      out += ": ";
      out += v;
      out += "\r\n";
    }
    out += "Content-Length: ";
    out += std::to_string(res.body.size());
    out += close ? "\r\nConnection: close\r\n\r\n" : "\r\n\r\n";
    if (!head) out += res.body;
    return out;
  }

  static bool wantsClose(const Request& req, const Response& res) {
    if (sameText(res.header("Connection"), "close")) return true;
    std::string c = req.header("Connection");
    if (req.http10) return !sameText(c, "keep-alive");
    return sameText(c, "close");
  }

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

  const Route* find(Request& req) {
    const std::string& method = req.method == "HEAD" ? std::string("GET") : req.method;
    for (auto& r : routes)
      if (r.method == method && std::regex_match(req.path, req.matches, r.pattern)) return &r;
    return nullptr;
  }

  // ---- connections ----

  void closeConn(Loop& l, Conn& c) {
    ::epoll_ctl(l.epoll, EPOLL_CTL_DEL, c.fd, nullptr);
    ::close(c.fd);
    l.conns.erase(c.fd);  // c is gone after this
  }

  // Sends what is waiting; false when the connection was closed.
  bool flush(Loop& l, Conn& c) {
    while (c.outAt < c.out.size()) {
      ssize_t n = ::send(c.fd, c.out.data() + c.outAt, c.out.size() - c.outAt, MSG_NOSIGNAL);
      if (n > 0) {
        c.outAt += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        c.deadline = nowMs() + o.sendSeconds * 1000;
        return true;
      }
      closeConn(l, c);
      return false;
    }
    c.out.clear();
    c.outAt = 0;
    if (c.closeAfter && !c.draining) {
      if (c.peerGone) {
        closeConn(l, c);
        return false;
      }
      // the client may still be sending a body that was refused; closing now would reset the
      // connection and could take the answer with it, so its rest is read and dropped a while
      ::shutdown(c.fd, SHUT_WR);
      c.draining = true;
      c.in.clear();
      c.deadline = nowMs() + 2000;
    }
    return true;
  }

  void queueAnswer(Conn& c, std::string bytes, bool close) {
    c.out += bytes;
    if (close) c.closeAfter = true;
  }

  // Works through what has arrived: heads, bodies, answers. false when the connection is gone.
  bool advance(Loop& l, Conn& c) {
    while (!c.busy && !c.closeAfter) {
      if (!c.req) {
        if (c.in.empty()) {
          c.deadline = nowMs() + o.idleSeconds * 1000;
          break;
        }
        auto end = c.in.find("\r\n\r\n");
        if (end == std::string::npos || end + 4 > o.maxHead) {
          if (end != std::string::npos || c.in.size() > o.maxHead) {
            Request none;
            Response res;
            res.status = 431;
            queueAnswer(c, serialize(&none, res, true), true);
          }
          break;
        }
        auto req = std::make_unique<Request>();
        req->remoteAddr = c.address;
        int refused = parseRequestHead(std::string_view(c.in).substr(0, end), o.maxHeaderLines, *req);
        c.in.erase(0, end + 4);
        if (refused) {
          Response res;
          res.status = refused;
          queueAnswer(c, serialize(req.get(), res, true), true);
          break;
        }
        Response res;
        if (headCheck && headCheck(*req, res)) {
          queueAnswer(c, serialize(req.get(), res, true), true);
          break;
        }
        size_t length = 0;
        if (req->hasHeader("Transfer-Encoding")) {
          res.status = 411;
          queueAnswer(c, serialize(req.get(), res, true), true);
          break;
        }
        std::string announced = req->header("Content-Length");
        if (!announced.empty()) {
          auto [p, ec] = std::from_chars(announced.data(), announced.data() + announced.size(), length);
          if (ec != std::errc() || p != announced.data() + announced.size()) {
            res.status = 400;
            queueAnswer(c, serialize(req.get(), res, true), true);
            break;
          }
        }
        if (length > o.maxBody) {
          res.status = 413;
          queueAnswer(c, serialize(req.get(), res, true), true);
          break;
        }
        if (length > c.in.size() && sameText(req->header("Expect"), "100-continue"))
          c.out += "HTTP/1.1 100 Continue\r\n\r\n";
        c.req = std::move(req);
        c.bodyLength = length;
        c.deadline = nowMs() + o.requestSeconds * 1000;
      }
      if (c.in.size() < c.bodyLength) break;
      auto req = std::move(c.req);
      req->body = c.in.substr(0, c.bodyLength);
      c.in.erase(0, c.bodyLength);
      c.bodyLength = 0;
      if (req->header("Content-Type").starts_with("application/x-www-form-urlencoded")) parseFields(req->body, req->params);
      dispatch(l, c, std::move(req));
    }
    if (!c.busy && !c.req && !c.in.empty() && !c.closeAfter && c.deadline == 0)
      c.deadline = nowMs() + o.requestSeconds * 1000;
    return flush(l, c);
  }

  void dispatch(Loop& l, Conn& c, std::unique_ptr<Request> req) {
    const Route* route = find(*req);
    Response res;
    bool answered = false;
    if (!route) {
      res.status = 404;
      answered = true;
    } else if (route->quick) {
      guarded([&] { answered = route->quick(*req, res); }, res);
      answered = answered || res.status >= 500;
    }
    if (!answered) {
      // to a request thread; the connection waits for its answer
      std::lock_guard lk(jobMu);
      jobs.push_back(Job{&l, c.fd, c.id, std::move(req), route});
      c.busy = true;
      c.deadline = 0;
      jobReady.notify_one();
      return;
    }
    bool close = wantsClose(*req, res);
    queueAnswer(c, serialize(req.get(), res, close), close);
  }

  void work() {
    for (;;) {
      Job job;
      {
        std::unique_lock lk(jobMu);
        jobReady.wait(lk, [&] { return workersStop || !jobs.empty(); });
        if (jobs.empty()) return;
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      Response res;
      guarded([&] { job.route->handler(*job.req, res); }, res);
      bool close = wantsClose(*job.req, res);
      Finished f{job.fd, job.id, serialize(job.req.get(), res, close), close};
      {
        std::lock_guard lk(job.loop->mu);
        job.loop->finished.push_back(std::move(f));
      }
      uint64_t one = 1;
      (void)!::write(job.loop->wake, &one, sizeof one);
    }
  }

  // Reads what the client sent; false when the connection is gone.
  bool readFrom(Loop& l, Conn& c) {
    char buf[65536];
    for (;;) {
      // while a request thread works, a little of what follows is kept, the rest waits
      if (c.busy && c.in.size() > (1u << 20)) {
        c.readPaused = true;
        return true;
      }
      ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
      if (n > 0) {
        if (c.draining) continue;
        if (c.in.empty() && !c.req && !c.busy) c.deadline = nowMs() + o.requestSeconds * 1000;
        c.in.append(buf, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      // the client closed its side (or the connection broke)
      if (c.busy) {
        c.peerGone = true;
        return true;
      }
      closeConn(l, c);
      return false;
    }
  }

  void accept(Loop& l) {
    for (;;) {
      sockaddr_storage a{};
      socklen_t len = sizeof a;
      int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&a), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // EAGAIN: another thread took it; EMFILE and the like: tried again with the next one
      }
      int yes = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
      auto c = std::make_unique<Conn>();
      c->fd = fd;
      c->id = nextId++;
      char text[INET6_ADDRSTRLEN] = {};
      if (a.ss_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&a)->sin_addr, text, sizeof text);
      else if (a.ss_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&a)->sin6_addr, text, sizeof text);
      c->address = text;
      c->deadline = nowMs() + o.idleSeconds * 1000;
      epoll_event ev{};
      ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
      ev.data.fd = fd;
      if (::epoll_ctl(l.epoll, EPOLL_CTL_ADD, fd, &ev) != 0) {
        ::close(fd);
        continue;
      }
      l.conns.emplace(fd, std::move(c));
    }
  }

  void finish(Loop& l) {
    uint64_t n;
    (void)!::read(l.wake, &n, sizeof n);
    std::vector<Finished> done;
    {
      std::lock_guard lk(l.mu);
      done.swap(l.finished);
    }
    for (auto& f : done) {
      auto it = l.conns.find(f.fd);
      if (it == l.conns.end() || it->second->id != f.id) continue;
      Conn& c = *it->second;
      c.busy = false;
      queueAnswer(c, std::move(f.bytes), f.close || c.peerGone);
      if (c.readPaused) {
        c.readPaused = false;
        if (!readFrom(l, c)) continue;
      }
      advance(l, c);
    }
  }

  void sweep(Loop& l) {
    int64_t now = nowMs();
    if (now - l.lastSweep < 250) return;
    l.lastSweep = now;
    std::vector<int> late;
    for (auto& [fd, c] : l.conns)
      if (!c->busy && c->deadline != 0 && c->deadline < now) late.push_back(fd);
    for (int fd : late) {
      auto it = l.conns.find(fd);
      if (it != l.conns.end()) closeConn(l, *it->second);
    }
  }

  void serve(Loop& l) {
    epoll_event events[256];
    while (!stopping.load()) {
      int n = ::epoll_wait(l.epoll, events, 256, 250);
      for (int i = 0; i < n; ++i) {
        int fd = events[i].data.fd;
        if (fd == listenFd) {
          accept(l);
          continue;
        }
        if (fd == l.wake) {
          finish(l);
          continue;
        }
        auto it = l.conns.find(fd);
        if (it == l.conns.end()) continue;
        Conn& c = *it->second;
        if (!readFrom(l, c)) continue;
        if (c.draining) {
          if ((events[i].events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) closeConn(l, c);
          continue;
        }
        if (c.outAt < c.out.size() && !flush(l, c)) continue;
        if (!c.busy && c.out.empty()) advance(l, c);
      }
      sweep(l);
    }
  }
};

HttpServer::HttpServer(Options o) : impl_(std::make_unique<Impl>()) { impl_->o = o; }

HttpServer::~HttpServer() {
  stop();
  if (impl_->listenFd >= 0) ::close(impl_->listenFd);
}

void HttpServer::route(const std::string& method, const std::string& pattern, Handler handler, Quick quick) {
  impl_->routes.push_back(Impl::Route{method, std::regex(pattern), std::move(handler), std::move(quick)});
}
void HttpServer::onHead(Quick check) { impl_->headCheck = std::move(check); }
void HttpServer::onError(Handler handler) { impl_->errorText = std::move(handler); }
void HttpServer::onAnswer(Handler handler) { impl_->common = std::move(handler); }

int HttpServer::bind(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  if (::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    net::prepareListenSocket(static_cast<std::uintptr_t>(fd));
    if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, 511) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  if (fd < 0) return -1;
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  impl_->listenFd = fd;
  return a.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port)
                                 : ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
}

void HttpServer::run() {
  auto& m = *impl_;
  if (m.listenFd < 0) return;
  {
    std::lock_guard lk(m.jobMu);
    m.workersStop = false;
  }
  for (int i = 0; i < m.o.requestThreads; ++i) m.workers.emplace_back([&m] { m.work(); });
  int network = m.o.networkThreads;
  // the network threads only read, parse and write; more of them than half the cores would take
  // the cores from the request threads, the database and the proxy on the same machine
  if (network <= 0) network = std::max(1, static_cast<int>(std::thread::hardware_concurrency() / 2));
  for (int i = 0; i < network; ++i) {
    auto l = std::make_unique<Impl::Loop>();
    l->epoll = ::epoll_create1(EPOLL_CLOEXEC);
    l->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = l->wake;
    ::epoll_ctl(l->epoll, EPOLL_CTL_ADD, l->wake, &ev);
    // each new connection wakes one thread only
    ev.events = EPOLLIN | EPOLLEXCLUSIVE;
    ev.data.fd = m.listenFd;
    ::epoll_ctl(l->epoll, EPOLL_CTL_ADD, m.listenFd, &ev);
    std::lock_guard lk(m.loopsMu);
    m.loops.push_back(std::move(l));
  }
  for (auto& l : m.loops) {
    Impl::Loop* lp = l.get();
    l->thread = std::thread([&m, lp] { m.serve(*lp); });
  }
  m.started = true;
  for (auto& l : m.loops) l->thread.join();
  {
    std::lock_guard lk(m.jobMu);
    m.workersStop = true;
  }
  m.jobReady.notify_all();
  for (auto& w : m.workers) w.join();
  m.workers.clear();
  std::lock_guard lk(m.loopsMu);
  for (auto& l : m.loops) {
    for (auto& [fd, c] : l->conns) ::close(fd);
    ::close(l->epoll);
    ::close(l->wake);
  }
  m.loops.clear();
  m.started = false;
}

void HttpServer::stop() {
  impl_->stopping = true;
  std::lock_guard lk(impl_->loopsMu);
  for (auto& l : impl_->loops) {
    uint64_t one = 1;
    (void)!::write(l->wake, &one, sizeof one);
  }
}

bool HttpServer::running() const { return impl_->started.load(); }
}  // namespace service
