// The service's connections: each reads a request, answers it, then reads the next; a sweep ends
// the ones past their time.
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <chrono>

#include "platform/text.h"
#include "service/http_server_impl.h"

namespace service {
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

void HttpServer::Impl::stopIdleSessions() {
  std::lock_guard lk(connMu);
  for (auto& [id, weak] : sessions)
    if (auto s = weak.lock()) s->stopIfIdle();
}
}  // namespace service
