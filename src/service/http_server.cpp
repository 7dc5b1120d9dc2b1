#include "service/http_server.h"

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <thread>

#include "platform/net.h"
#include "platform/text.h"
#include "service/http_server_impl.h"

namespace service {
// Takes what Beast read of a request's head into `req`: 0, or the status to refuse it with.
// Beast has checked the syntax; here are the rules of this service on top of it.
int fromHead(const http::request_header<>& h, size_t maxHeaderLines, Request& req, std::string& rawPath) {
  if (h.version() == 10) req.http10 = true;
  else if (h.version() != 11) return 505;
  req.method = std::string(h.method_string());
  std::string_view target = h.target();
  req.target = std::string(target);
  // the absolute form ("http://host/path"), as a proxy may send it
  for (std::string_view scheme : {"http://", "https://"})
    if (target.size() > scheme.size() && textx::sameAscii(target.substr(0, scheme.size()), scheme)) {
      auto slash = target.find('/', scheme.size());
      target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
    }
  if (target.empty() || target.front() != '/') return 400;
  auto q = target.find('?');
  rawPath = std::string(target.substr(0, q));
  req.path = textx::urlDecode(rawPath, false);
  if (q != std::string_view::npos && !parseFormFields(target.substr(q + 1), req.params, 100)) return 400;

  size_t lines = 0, hosts = 0;
  for (auto& f : h) {
    if (++lines > maxHeaderLines) return 431;
    std::string_view name = f.name_string(), value = f.value();
    // control characters in a value (a tab is allowed) could split it in what reads it next
    for (char c : value)
      if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) return 400;
    if (textx::sameAscii(name, "Host")) ++hosts;
    req.headers.emplace(std::string(name), std::string(value));
  }
  // a second Host could make the proxy and this service see different addressees
  if (hosts > 1 || (!req.http10 && hosts == 0)) return 400;
  return 0;
}

// The status a failed read of a head answers with (0: the connection just ended).
int statusOfReadError(const beast::error_code& ec) {
  if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::eof ||
      ec == asio::error::connection_reset || ec == asio::error::operation_aborted || ec == http::error::partial_message)
    return 0;
  if (ec == http::error::header_limit) return 431;
  if (ec == http::error::body_limit) return 413;
  if (ec == http::error::bad_version) return 505;
  if (ec.category() == http::make_error_code(http::error::end_of_stream).category()) return 400;  // Beast's parse errors
  return 0;
}

// A failed read of bytes that were all there: its status, 400 for an end that came too soon.
int refusalOf(const beast::error_code& ec) {
  int status = statusOfReadError(ec);
  return status ? status : 400;
}

int64_t nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool parseFormFields(std::string_view text, std::multimap<std::string, std::string>& into, size_t maxFields) {
  return textx::formFields(text, [&](std::string k, std::string v) { into.emplace(std::move(k), std::move(v)); }, maxFields);
}

int parseRequest(std::string_view bytes, size_t maxHead, size_t maxHeaderLines, Request& req) {
  http::request_parser<http::string_body> p;
  p.header_limit(static_cast<uint32_t>(std::min<size_t>(maxHead, UINT32_MAX)));
  p.body_limit(boost::none);
  p.eager(false);
  beast::error_code ec;
  size_t used = 0;
  // the head first, as the server reads it
  while (!p.is_header_done()) {
    size_t n = p.put(asio::buffer(bytes.data() + used, bytes.size() - used), ec);
    used += n;
    if (ec == http::error::need_more) return 400;  // the head never ended
    if (ec) return refusalOf(ec);
    if (n == 0) return 400;
  }
  std::string rawPath;
  if (int refused = fromHead(p.get().base(), maxHeaderLines, req, rawPath)) return refused;
  if (p.chunked()) return 411;
  p.eager(true);
  while (!p.is_done() && used < bytes.size()) {
    size_t n = p.put(asio::buffer(bytes.data() + used, bytes.size() - used), ec);
    used += n;
    if (ec && ec != http::error::need_more) return refusalOf(ec);
    if (n == 0) break;
  }
  if (!p.is_done()) return 400;  // the body is not all there
  req.body = std::move(p.get().body());
  return 0;
}

bool HeaderLess::operator()(const std::string& a, const std::string& b) const { return textx::lessAscii(a, b); }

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
    if (textx::sameAscii(k, name)) {
      v = value;
      return;
    }
  headers.emplace_back(name, value);
}
bool Response::hasHeader(const std::string& name) const {
  return std::any_of(headers.begin(), headers.end(), [&](auto& kv) { return textx::sameAscii(kv.first, name); });
}
std::string Response::header(const std::string& name) const {
  for (auto& [k, v] : headers)
    if (textx::sameAscii(k, name)) return v;
  return {};
}
void Response::setContent(std::string content, const std::string& type) {
  body = std::move(content);
  setHeader("Content-Type", type);
}

const HttpServer::Impl::Route* HttpServer::Impl::find(Request& req, const std::string& rawPath, Response& res) {
  if (!methods.contains(req.method)) {
    res.status = 501;
    return nullptr;
  }
  const std::string_view method = req.method == "HEAD" ? std::string_view("GET") : std::string_view(req.method);
  // the path's segments as they arrived; a segment with an escape is decoded to be compared
  std::string_view rest = rawPath;
  if (rest.starts_with('/')) rest.remove_prefix(1);
  std::vector<std::string_view> raw;
  while (!rest.empty()) {
    auto slash = rest.find('/');
    raw.push_back(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  std::vector<std::string> decoded(raw.size());
  for (size_t i = 0; i < raw.size(); ++i)
    if (raw[i].find('%') != std::string_view::npos) decoded[i] = textx::urlDecode(raw[i], false);
  auto segment = [&](size_t i) { return decoded[i].empty() ? raw[i] : std::string_view(decoded[i]); };
  std::string allow;
  for (auto& r : routes) {
    if (r.pattern.size() != raw.size()) continue;
    bool same = true;
    for (size_t i = 0; i < raw.size() && same; ++i)
      same = r.pattern[i] == "{}" ? !segment(i).empty() : r.pattern[i] == segment(i);
    if (!same) continue;
    if (r.method != method) {
      if (allow.find(r.method) == std::string::npos) allow += (allow.empty() ? "" : ", ") + r.method;
      continue;
    }
    for (size_t i = 0; i < raw.size(); ++i)
      if (r.pattern[i] == "{}") req.pathParams.emplace_back(segment(i));
    return &r;
  }
  res.status = allow.empty() ? 404 : 405;
  if (!allow.empty()) res.setHeader("Allow", allow.find("GET") != std::string::npos ? allow + ", HEAD" : allow);
  return nullptr;
}

std::unique_ptr<http::response<http::string_body>> HttpServer::Impl::message(const Request& req, Response& res, bool keepAlive) {
  if (res.status >= 400 && res.body.empty() && errorText) errorText(req, res);
  if (common) common(req, res);
  auto m = std::make_unique<http::response<http::string_body>>();
  m->version(11);
  m->result(static_cast<unsigned>(res.status));
  for (auto& [k, v] : res.headers) {
    if (textx::sameAscii(k, "Content-Length") || textx::sameAscii(k, "Connection") || textx::sameAscii(k, "Transfer-Encoding")) continue;
    m->insert(k, v);
  }
  m->body() = std::move(res.body);
  m->prepare_payload();
  if (!keepAlive) m->set(http::field::connection, "close");
  else if (req.http10) m->set(http::field::connection, "keep-alive");
  return m;
}

void HttpServer::Impl::bigBodyDone() {
  if (--bigBodies > 0) return;
  std::lock_guard lk(connMu);
  int64_t now = nowMs();
  if (now - lastTrim < 500) return;
  lastTrim = now;
  ::malloc_trim(0);
}

// A connection beyond the caps gets a short answer of its own and is closed.
void HttpServer::Impl::refuse(tcp::socket socket) {
  {
    std::lock_guard lk(connMu);
    // a flood beyond this is closed without a word
    if (refusing >= 256) return;
    ++refusing;
  }
  static const std::string kFull = [] {
    std::string body = R"({"error":"Der Dienst ist im Moment voll ausgelastet. Bitte in einer Minute nochmals versuchen."})";
    return "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json; charset=utf-8\r\nRetry-After: 30\r\n"
           "Cache-Control: no-store\r\nConnection: close\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  }();
  // the short answer fits the socket's buffer: the write is done at once
  auto stream = std::make_shared<tcp::socket>(std::move(socket));
  asio::async_write(*stream, asio::buffer(kFull), [this, stream](beast::error_code, size_t) {
    beast::error_code ec;
    stream->shutdown(tcp::socket::shutdown_both, ec);
    stream->close(ec);
    std::lock_guard lk(connMu);
    --refusing;
  });
}

HttpServer::HttpServer(Options o) : impl_(std::make_unique<Impl>(std::move(o))) {}

HttpServer::~HttpServer() { stop(); }

void HttpServer::route(const std::string& method, const std::string& pattern, Handler handler, Quick quick, Lane lane) {
  std::vector<std::string> segments;
  std::string_view p = pattern;
  if (p.starts_with('/')) p.remove_prefix(1);
  while (!p.empty()) {
    auto slash = p.find('/');
    segments.emplace_back(p.substr(0, slash));
    p = slash == std::string_view::npos ? std::string_view() : p.substr(slash + 1);
  }
  impl_->routes.push_back(Impl::Route{method, std::move(segments), std::move(handler), std::move(quick), lane, {}, 0, 0});
  impl_->methods.insert(method);
}
void HttpServer::upload(const std::string& method, const std::string& pattern, Opener open, size_t maxBody,
                        size_t pieceBytes) {
  route(method, pattern, {});
  auto& r = impl_->routes.back();
  r.opener = std::move(open);
  r.maxBody = maxBody;
  r.pieceBytes = std::max<size_t>(pieceBytes, 4096);
}
void HttpServer::onHead(Quick check) { impl_->headCheck = std::move(check); }
void HttpServer::onError(Handler handler) { impl_->errorText = std::move(handler); }
void HttpServer::onAnswer(Handler handler) { impl_->common = std::move(handler); }

int HttpServer::bind(const std::string& host, int port) {
  auto& m = *impl_;
  beast::error_code ec;
  auto address = asio::ip::make_address(host.empty() ? "0.0.0.0" : host, ec);
  if (ec) {
    tcp::resolver resolver(m.ioc);
    auto found = resolver.resolve(host, std::to_string(port), ec);
    if (ec || found.empty()) return -1;
    address = found.begin()->endpoint().address();
  }
  auto acc = std::make_unique<tcp::acceptor>(m.ioc);
  tcp::endpoint at(address, static_cast<unsigned short>(port));
  acc->open(at.protocol(), ec);
  if (ec) return -1;
  net::prepareListenSocket(static_cast<std::uintptr_t>(acc->native_handle()));
  acc->bind(at, ec);
  if (!ec) acc->listen(511, ec);
  if (ec) return -1;
  int bound = acc->local_endpoint(ec).port();
  if (ec) return -1;
  m.acceptor = std::move(acc);
  return bound;
}

void HttpServer::run() {
  auto& m = *impl_;
  if (!m.acceptor) return;
  int network = m.o.networkThreads;
  // the network threads only read, parse and write; more of them than half the cores would take
  // the cores from the request threads, the database and the proxy on the same machine
  if (network <= 0) network = std::max(1, static_cast<int>(std::thread::hardware_concurrency() / 2));
  m.network = network;
  m.maxConnections = m.o.maxConnections;
  if (m.maxConnections <= 0) {
    // every connection is a file; the database connections, the listener and the files of
    // the process need some besides
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    rlim_t room = files.rlim_cur == RLIM_INFINITY ? 100'000 : files.rlim_cur;
    m.maxConnections = static_cast<int>(std::clamp<rlim_t>(room > 100 ? room - 100 : room / 2, 8, 100'000));
  }
  m.requestPool = std::make_unique<asio::thread_pool>(static_cast<size_t>(std::max(1, m.o.requestThreads)));
  m.hashPool = std::make_unique<asio::thread_pool>(static_cast<size_t>(std::max(1, m.o.hashThreads)));
  m.acceptPause = std::make_unique<asio::steady_timer>(m.ioc);
  m.stopTimer = std::make_unique<asio::steady_timer>(m.ioc);
  m.sweepTimer = std::make_unique<asio::steady_timer>(m.ioc);
  m.ioc.restart();
  // the server serves until stop(), also while no connection is open
  auto keep = std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(m.ioc.get_executor());
  asio::post(m.ioc, [&m] {
    m.accept();
    m.sweep();
  });
  std::vector<std::thread> threads;
  for (int i = 0; i < network; ++i) threads.emplace_back([&m] { m.ioc.run(); });
  m.started = true;
  while (!m.stopping) std::this_thread::sleep_for(std::chrono::milliseconds(20));

  // stop: no new connection, the idle ones end, the others finish their answer (bounded)
  asio::post(m.ioc, [&m] {
    beast::error_code ec;
    m.acceptor->close(ec);
    m.acceptPause->cancel();
    m.stopTimer->expires_after(std::chrono::seconds(m.o.stopSeconds));
    m.stopTimer->async_wait([&m](beast::error_code e) {
      if (!e) m.ioc.stop();
    });
  });
  m.stopIdleSessions();
  keep.reset();
  // once the last connection has ended, the server's own timers are all that is left
  while (!m.ioc.stopped()) {
    {
      std::lock_guard lk(m.connMu);
      if (m.connections == 0 && m.refusing == 0) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  m.ioc.stop();
  for (auto& t : threads) t.join();
  m.requestPool->join();
  m.hashPool->join();
  // the connections that did not finish in time
  m.ioc.restart();
  m.ioc.poll();
  m.started = false;
}

void HttpServer::stop() { impl_->stopping = true; }

bool HttpServer::running() const { return impl_->started.load(); }
}  // namespace service
