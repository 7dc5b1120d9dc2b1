#include "service/http_server.h"

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

#include "platform/log.h"
#include "platform/net.h"
#include "platform/text.h"

namespace service {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {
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
}  // namespace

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
  const Route* find(Request& req, const std::string& rawPath, Response& res) {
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

  // Gives the answer its text and common headers, as Beast writes it.
  std::unique_ptr<http::response<http::string_body>> message(const Request& req, Response& res, bool keepAlive) {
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

  // Big bodies leave big free blocks behind; once none is in work, they go back to the system.
  void bigBodyDone() {
    if (--bigBodies > 0) return;
    std::lock_guard lk(connMu);
    int64_t now = nowMs();
    if (now - lastTrim < 500) return;
    lastTrim = now;
    ::malloc_trim(0);
  }

  // ---- connections ----

  void accept();
  void sweep();
  void refuse(tcp::socket socket);
  void forget(uint64_t id, const std::string& address);
};

// One connection: reads a request, answers it, then reads the next.
class HttpServer::Impl::Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Impl& m, tcp::socket socket, std::string address, uint64_t id)
      : m_(m), stream_(std::move(socket)), address_(std::move(address)), id_(id) {}
  ~Session() { m_.forget(id_, address_); }

  void start() { asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->readHead(); }); }

  // stop(): a connection that waits for a request ends now; one in the middle of one finishes it
  void stopIfIdle() {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] {
      if (self->idle_) self->close();
    });
  }
  // The sweep: a connection past its time ends (what it waits for is cancelled).
  void endIfLate(int64_t now) {
    int64_t d = deadline_.load(std::memory_order_relaxed);
    if (d == 0 || d > now) return;
    asio::dispatch(stream_.get_executor(), [self = shared_from_this(), now] {
      int64_t d = self->deadline_.load(std::memory_order_relaxed);
      if (d != 0 && d <= now) self->close();
    });
  }

 private:
  Impl& m_;
  // The time limits are deadlines that one sweep of the server looks at, not a timer per
  // connection: setting one costs a store, not a system call.
  tcp::socket stream_;
  std::atomic<int64_t> deadline_{0};
  std::string address_;
  uint64_t id_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::shared_ptr<Request> req_;
  std::string rawPath_;
  const Route* route_ = nullptr;
  std::unique_ptr<http::response<http::string_body>> answer_;
  std::unique_ptr<http::response_serializer<http::string_body>> serializer_;
  std::unique_ptr<http::response<http::empty_body>> continue_;
  bool idle_ = false, closeAfter_ = false, big_ = false;
  // an upload: its body read piece by piece into piece_, each handed to the intake
  std::optional<http::request_parser<http::buffer_body>> pieces_;
  std::shared_ptr<Intake> intake_;
  std::string piece_;
  size_t filled_ = 0;
  // an answer in pieces
  std::unique_ptr<http::response<http::buffer_body>> outMsg_;
  std::unique_ptr<http::response_serializer<http::buffer_body>> outSer_;
  std::shared_ptr<Outflow> outflow_;
  std::shared_ptr<std::string> outPiece_;
  char drainBuf_[4096];

  void readHead() {
    if (m_.stopping) return close();
    // what a big request left in the buffer goes back
    if (buffer_.capacity() > (64u << 10) && buffer_.size() == 0) buffer_.shrink_to_fit();
    parser_.emplace();
    parser_->header_limit(static_cast<uint32_t>(m_.o.maxHead));
    // the body's limit is set once its head is known
    parser_->body_limit(boost::none);
    idle_ = true;
    expiresAfter(m_.o.idleSeconds);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, size_t) { self->onHead(ec); });
  }

  void onHead(beast::error_code ec) {
    idle_ = false;
    if (ec) {
      int status = statusOfReadError(ec);
      if (status == 0) return close();
      Request none;
      none.remoteAddr = address_;
      Response res;
      res.status = status;
      return answer(none, res, true);
    }
    req_ = std::make_shared<Request>();
    req_->remoteAddr = address_;
    Response res;
    if (int refused = fromHead(parser_->get().base(), m_.o.maxHeaderLines, *req_, rawPath_)) {
      res.status = refused;
      return answer(*req_, res, true);
    }
    if (m_.headCheck) {
      bool answered = false;
      guarded([&] { answered = m_.headCheck(*req_, res); }, res);
      if (answered || res.status >= 500) return answer(*req_, res, true);
    }
    // a body without its length could not be judged before it is read
    if (parser_->chunked()) {
      res.status = 411;
      return answer(*req_, res, true);
    }
    route_ = m_.find(*req_, rawPath_, res);
    auto length = parser_->content_length();
    // a body that is not read would be taken for the next request: the connection ends
    if (!route_) return answer(*req_, res, !parser_->keep_alive() || res.status == 501 || (length && *length > 0));
    size_t limit = route_->opener ? route_->maxBody : m_.o.maxBody;
    if (length && *length > limit) {
      res.status = 413;
      return answer(*req_, res, true);
    }
    if (route_->opener) return openUpload();
    parser_->body_limit(m_.o.maxBody);
    big_ = length && *length > (1u << 20);
    if (big_) ++m_.bigBodies;
    expiresAfter(m_.o.requestSeconds);
    if (!parser_->is_done() && textx::sameAscii(req_->header("Expect"), "100-continue")) {
      continue_ = std::make_unique<http::response<http::empty_body>>(http::status::continue_, 11);
      http::async_write(stream_, *continue_, [self = shared_from_this()](beast::error_code e, size_t) {
        if (e) return self->close();
        self->readBody();
      });
      return;
    }
    readBody();
  }

  // ---- an upload: the opener on a request thread, then the body piece by piece ----

  void openUpload() {
    expiresAfter(m_.o.sendSeconds);
    asio::post(*m_.requestPool, [self = shared_from_this(), req = req_, route = route_,
                                 work = asio::make_work_guard(stream_.get_executor())] {
      auto res = std::make_shared<Response>();
      std::shared_ptr<Intake> in;
      guarded([&] { in = route->opener(*req, *res); }, *res);
      asio::post(self->stream_.get_executor(), [self, res, in] { self->startPieces(in, *res); });
    });
  }

  void startPieces(const std::shared_ptr<Intake>& in, Response& res) {
    if (!in) return answer(*req_, res, true);
    intake_ = in;
    pieces_.emplace(std::move(*parser_));
    parser_.reset();
    pieces_->body_limit(route_->maxBody);
    piece_.assign(route_->pieceBytes, '\0');
    filled_ = 0;
    if (!pieces_->is_done() && textx::sameAscii(req_->header("Expect"), "100-continue")) {
      continue_ = std::make_unique<http::response<http::empty_body>>(http::status::continue_, 11);
      http::async_write(stream_, *continue_, [self = shared_from_this()](beast::error_code e, size_t) {
        if (e) {
          self->dropUpload();
          return self->close();
        }
        self->readPiece();
      });
      return;
    }
    readPiece();
  }

  void readPiece() {
    if (pieces_->is_done()) return handPiece();
    auto& body = pieces_->get().body();
    body.data = piece_.data() + filled_;
    body.size = piece_.size() - filled_;
    // a body that stalls this long ends the connection
    expiresAfter(m_.o.sendSeconds);
    http::async_read_some(stream_, buffer_, *pieces_, [self = shared_from_this()](beast::error_code ec, size_t) {
      self->onPiece(ec);
    });
  }

  void onPiece(beast::error_code ec) {
    if (ec == http::error::need_buffer) ec = {};
    if (ec) {
      int status = statusOfReadError(ec);
      dropUpload();
      if (status == 0) return close();
      Response res;
      res.status = status;
      return answer(*req_, res, true);
    }
    filled_ = piece_.size() - pieces_->get().body().size;
    if (!pieces_->is_done() && filled_ < piece_.size()) return readPiece();
    handPiece();
  }

  // The piece read (and, with the body's end, the finish) to the intake on a request thread.
  void handPiece() {
    bool done = pieces_->is_done();
    size_t n = filled_;
    asio::post(*m_.requestPool, [self = shared_from_this(), n, done, work = asio::make_work_guard(stream_.get_executor())] {
      auto res = std::make_shared<Response>();
      bool ok = false;
      guarded(
          [&] {
            ok = n == 0 || self->intake_->piece(std::string_view(self->piece_.data(), n), *res);
            if (ok && done) self->intake_->finish(*res);
          },
          *res);
      if (!ok || res->status >= 500) self->abandonIntake();
      asio::post(self->stream_.get_executor(), [self, res, ok, done] {
        self->filled_ = 0;
        if (!ok) {
          self->intake_.reset();
          return self->answer(*self->req_, *res, true);
        }
        if (!done) return self->readPiece();
        bool keep = self->pieces_->keep_alive();
        self->pieces_.reset();
        self->intake_.reset();
        self->piece_ = std::string();
        self->answer(*self->req_, *res, !keep);
      });
    });
  }

  void abandonIntake() {
    try {
      if (intake_) intake_->abandon();
    } catch (...) {
    }
  }
  // The body did not come whole: the intake forgets what it took, on a request thread.
  void dropUpload() {
    if (!intake_) return;
    asio::post(*m_.requestPool, [in = std::move(intake_)] {
      try {
        in->abandon();
      } catch (...) {
      }
    });
    intake_.reset();
  }

  void readBody() {
    http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t) {
      self->onBody(ec);
    });
  }

  void onBody(beast::error_code ec) {
    if (ec) {
      bodyDone();
      int status = statusOfReadError(ec);
      if (status == 0) return close();
      Response res;
      res.status = status;
      return answer(*req_, res, true);
    }
    req_->body = std::move(parser_->get().body());
    bool keep = parser_->keep_alive();
    parser_.reset();
    deadline_ = 0;
    Response res;
    if (route_->quick) {
      bool answered = false;
      guarded([&] { answered = route_->quick(*req_, res); }, res);
      if (answered || res.status >= 500) {
        bodyDone();
        return answer(*req_, res, !keep);
      }
    }
    // to a request thread; the connection waits for its answer, and the server for the thread
    auto& pool = route_->lane == Lane::Hashes ? *m_.hashPool : *m_.requestPool;
    asio::post(pool, [self = shared_from_this(), req = req_, route = route_, keep,
                      work = asio::make_work_guard(stream_.get_executor())]() mutable {
      auto res = std::make_shared<Response>();
      guarded([&] { route->handler(*req, *res); }, *res);
      req->body.clear();
      req->body.shrink_to_fit();
      asio::post(self->stream_.get_executor(), [self, req, res, keep] {
        self->bodyDone();
        self->answer(*req, *res, !keep);
      });
    });
  }

  void bodyDone() {
    if (big_) m_.bigBodyDone();
    big_ = false;
  }

  void answer(const Request& req, Response& res, bool close) {
    if (textx::sameAscii(res.header("Connection"), "close") || m_.stopping) close = true;
    closeAfter_ = close;
    if (res.stream) return answerInPieces(req, res);
    answer_ = m_.message(req, res, !close);
    serializer_ = std::make_unique<http::response_serializer<http::string_body>>(*answer_);
    // the whole answer must be taken within this; a client that does not read does not move it
    expiresAfter(m_.o.sendSeconds);
    auto done = [self = shared_from_this()](beast::error_code ec, size_t) { self->onWritten(ec); };
    if (req.method == "HEAD") http::async_write_header(stream_, *serializer_, std::move(done));
    else http::async_write(stream_, *serializer_, std::move(done));
  }

  // ---- an answer whose body comes in pieces from its Outflow ----

  void answerInPieces(const Request& req, Response& res) {
    if (m_.common) m_.common(req, res);
    outMsg_ = std::make_unique<http::response<http::buffer_body>>();
    outMsg_->version(11);
    outMsg_->result(static_cast<unsigned>(res.status));
    for (auto& [k, v] : res.headers) {
      if (textx::sameAscii(k, "Content-Length") || textx::sameAscii(k, "Connection") || textx::sameAscii(k, "Transfer-Encoding")) continue;
      outMsg_->insert(k, v);
    }
    outMsg_->content_length(res.streamLength);
    if (closeAfter_) outMsg_->set(http::field::connection, "close");
    else if (req.http10) outMsg_->set(http::field::connection, "keep-alive");
    outMsg_->body().data = nullptr;
    outMsg_->body().more = true;
    outflow_ = std::move(res.stream);
    outSer_ = std::make_unique<http::response_serializer<http::buffer_body>>(*outMsg_);
    bool headOnly = req.method == "HEAD";
    expiresAfter(m_.o.sendSeconds);
    http::async_write_header(stream_, *outSer_, [self = shared_from_this(), headOnly](beast::error_code ec, size_t) {
      if (ec) return self->close();
      if (headOnly) return self->endPieces();
      self->nextPiece();
    });
  }

  void nextPiece() {
    asio::post(*m_.requestPool, [self = shared_from_this(), work = asio::make_work_guard(stream_.get_executor())] {
      auto piece = std::make_shared<std::string>();
      bool ok = false;
      try {
        ok = self->outflow_->next(*piece);
      } catch (const std::exception& e) {
        logx::info("Antwort abgebrochen: {}", e.what());
      }
      asio::post(self->stream_.get_executor(), [self, piece, ok] {
        if (!ok) return self->close();
        self->outPiece_ = piece;
        auto& body = self->outMsg_->body();
        bool last = piece->empty();
        body.data = last ? nullptr : piece->data();
        body.size = piece->size();
        body.more = !last;
        // each piece must be taken within the time an answer has
        self->expiresAfter(self->m_.o.sendSeconds);
        http::async_write(self->stream_, *self->outSer_, [self, last](beast::error_code ec, size_t) {
          if (ec == http::error::need_buffer) ec = {};
          if (ec) return self->close();
          if (last) return self->endPieces();
          self->nextPiece();
        });
      });
    });
  }

  void endPieces() {
    outSer_.reset();
    outMsg_.reset();
    outflow_.reset();
    outPiece_.reset();
    onWritten({});
  }

  void onWritten(beast::error_code ec) {
    serializer_.reset();
    answer_.reset();
    req_.reset();
    if (ec) return close();
    if (closeAfter_) return drain();
    readHead();
  }

  // The client may still be sending a body that was refused; closing at once would reset the
  // connection and could take the answer with it, so the rest is read and dropped a while.
  void drain() {
    beast::error_code ec;
    stream_.shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return close();
    deadline_ = nowMs() + 2000;
    drainMore();
  }
  void drainMore() {
    stream_.async_read_some(asio::buffer(drainBuf_), [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->close();
      self->drainMore();
    });
  }

  void close() {
    deadline_ = 0;
    beast::error_code ec;
    stream_.shutdown(tcp::socket::shutdown_both, ec);
    stream_.close(ec);
  }
  void expiresAfter(int seconds) { deadline_.store(nowMs() + seconds * 1000, std::memory_order_relaxed); }
};

void HttpServer::Impl::forget(uint64_t id, const std::string& address) {
  std::lock_guard lk(connMu);
  --connections;
  sessions.erase(id);
  if (auto it = perAddress.find(address); it != perAddress.end() && --it->second <= 0) perAddress.erase(it);
}

void HttpServer::Impl::accept() {
  // with one network thread the connections need no strand of their own
  asio::any_io_executor ex = network > 1 ? asio::any_io_executor(asio::make_strand(ioc)) : ioc.get_executor();
  acceptor->async_accept(ex, [this](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !acceptor->is_open()) return;
    if (ec) {
      // out of file descriptors (or memory): the waiting connection stays in the queue, and
      // trying again at once would only spin; a pause lets connections end
      if (ec == asio::error::no_descriptors || ec.value() == ENFILE || ec == asio::error::no_buffer_space ||
          ec == asio::error::no_memory) {
        int64_t now = nowMs();
        if (now - lastFullNote > 60'000) {
          lastFullNote = now;
          logx::info("Verbindungen: keine Dateien mehr frei ({}); neue warten", ec.message());
        }
        acceptPause->expires_after(std::chrono::milliseconds(100));
        acceptPause->async_wait([this](beast::error_code e) {
          if (!e && !stopping) accept();
        });
        return;
      }
      return accept();
    }
    beast::error_code aec;
    auto peer = socket.remote_endpoint(aec);
    if (aec) return accept();
    std::string address = peer.address().to_string();
    socket.set_option(tcp::no_delay(true), aec);
    std::shared_ptr<Session> s;
    {
      std::lock_guard lk(connMu);
      int& here = perAddress[address];
      bool full = connections >= maxConnections || (address != o.unlimitedAddress && here >= o.maxPerAddress);
      if (!full) {
        ++connections;
        ++here;
        uint64_t id = nextId++;
        s = std::make_shared<Session>(*this, std::move(socket), address, id);
        sessions[id] = s;
      } else if (here == 0) {
        perAddress.erase(address);
      }
    }
    if (s) s->start();
    else refuse(std::move(socket));
    accept();
  });
}

// Four times a second: the connections past their time end.
void HttpServer::Impl::sweep() {
  sweepTimer->expires_after(std::chrono::milliseconds(250));
  sweepTimer->async_wait([this](beast::error_code ec) {
    if (ec) return;
    int64_t now = nowMs();
    std::vector<std::shared_ptr<Session>> all;
    {
      std::lock_guard lk(connMu);
      all.reserve(sessions.size());
      for (auto& [id, weak] : sessions)
        if (auto s = weak.lock()) all.push_back(std::move(s));
    }
    for (auto& s : all) s->endIfLate(now);
    sweep();
  });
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
  {
    std::lock_guard lk(m.connMu);
    for (auto& [id, weak] : m.sessions)
      if (auto s = weak.lock()) s->stopIfIdle();
  }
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
