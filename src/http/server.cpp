#include "http/server.h"

#include "platform/memory.h"
#include "platform/net.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

struct HttpServer::Impl {
  httplib::Server svr;
  Handler handler;
  Precheck check;
  std::mutex mu;
  std::condition_variable cv;
  bool serving = false;
  bool done = false;
  bool stopRequested = false;
  bool failed = false;  // the accept loop ended without a stop
  // when the last large answer was made (steady clock, ms; 0: none since the last give-back)
  std::atomic<int64_t> lastLarge{0};
};

namespace {

Request toRequest(const httplib::Request& in) {
  Request r;
  r.method = in.method;
  r.path = in.path;
  auto q = in.target.find('?');
  if (q != std::string::npos) r.query = in.target.substr(q + 1);
  for (auto& [k, v] : in.headers) r.headers.emplace_back(k, v);
  r.body = in.body;
  for (auto& [name, f] : in.files) r.multipart.emplace_back(name, UploadedFile{f.filename, f.content_type, f.content});
  return r;
}

void copyResponse(Response& res, httplib::Response& out) {
  out.status = res.status;
  std::string contentType = "text/plain; charset=utf-8";
  for (auto& [k, v] : res.headers) {
    if (equalsIgnoreCase(k, "Content-Type")) contentType = v;
    else out.set_header(k, v);
  }
  // as set_content does, without copying the body
  out.body = std::move(res.body);
  auto old = out.headers.equal_range("Content-Type");
  out.headers.erase(old.first, old.second);
  out.set_header("Content-Type", contentType);
}

int64_t nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// An answer beyond this (a long list, a PDF) leaves much freed memory behind once it is sent.
constexpr size_t kLargeAnswer = 1u << 20;

void answer(const Handler& handler, std::atomic<int64_t>& lastLarge, const Request& req, httplib::Response& out) {
  Response res;
  handler(req, res);
  if (res.body.size() > kLargeAnswer) lastLarge = nowMs();
  copyResponse(res, out);
}

size_t contentLength(const httplib::Request& in) {
  std::string v = in.get_header_value("Content-Length");
  size_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9' || n > (SIZE_MAX - 9) / 10) return SIZE_MAX;
    n = n * 10 + static_cast<size_t>(c - '0');
  }
  return n;
}

std::string tooLargeText(size_t limit) {
  return limit <= kFormBodyLimit ? "Das Formular ist zu gross (höchstens 1 MB)."
                             : "Die Datei ist zu gross (höchstens " + std::to_string(limit >> 20) + " MB).";
}
}  // namespace

HttpServer::HttpServer(Handler h, Precheck check) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(h);
  impl_->check = std::move(check);
  auto& svr = impl_->svr;
  // The library's default socket options would let two programs listen on the same port (with
  // SO_REUSEPORT here, SO_REUSEADDR on Windows): the platform sets the ones that do not.
  svr.set_socket_options([](socket_t sock) { net::prepareListenSocket(static_cast<std::uintptr_t>(sock)); });
  svr.set_read_timeout(10, 0);
  svr.set_keep_alive_timeout(2);
  svr.set_payload_max_length(256u << 20);
  auto dispatch = [impl = impl_.get()](const httplib::Request& in, httplib::Response& out) {
    answer(impl->handler, impl->lastLarge, toRequest(in), out);
  };
  // Every request is checked before its body is read: a refused one costs no memory.
  svr.set_pre_routing_handler([impl = impl_.get(), dispatch](const httplib::Request& in, httplib::Response& out) {
    if (impl->check) {
      Response w;
      size_t limit = impl->check(toRequest(in), w);
      if (limit == 0) {
        copyResponse(w, out);
        out.set_header("Connection", "close");
        return httplib::Server::HandlerResponse::Handled;
      }
      if (size_t length = contentLength(in); length > limit) {
        out.status = 413;
        out.set_header("Connection", "close");
        out.set_content(tooLargeText(limit), "text/plain; charset=utf-8");
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    // A body-less POST without Content-Length is valid HTTP; the library would refuse it with 400
    // while reading the body, so such requests are answered before that step.
    if (in.has_header("Content-Length") || in.has_header("Transfer-Encoding") || in.method == "GET" ||
        in.method == "HEAD")
      return httplib::Server::HandlerResponse::Unhandled;
    dispatch(in, out);
    return httplib::Server::HandlerResponse::Handled;
  });
  const char* all = R"(.*)";
  svr.Get(all, dispatch);
  // POST bodies are read here rather than by the library, which refuses URL-encoded forms
  // above 8 KiB: a rental with many rows is larger. Each route has its limit (the precheck's;
  // 1 MiB without one).
  svr.Post(all, [impl = impl_.get()](const httplib::Request& in, httplib::Response& out,
                                     const httplib::ContentReader& reader) {
    Request req = toRequest(in);
    Response ignored;
    size_t limit = impl->check ? impl->check(req, ignored) : kFormBodyLimit;
    size_t read = 0;
    bool tooLarge = false;
    bool complete;
    // the rest of an oversized body is read and dropped, so the answer still reaches the browser
    auto fits = [&](size_t n) {
      read += n;
      if (read > limit) tooLarge = true;
      return !tooLarge;
    };
    if (in.is_multipart_form_data()) {
      complete = reader(
          [&](const httplib::MultipartFormData& part) {
            if (!tooLarge) req.multipart.emplace_back(part.name, UploadedFile{part.filename, part.content_type, {}});
            return true;
          },
          [&](const char* data, size_t n) {
            if (fits(n) && !req.multipart.empty()) req.multipart.back().second.content.append(data, n);
            return true;
          });
    } else {
      complete = reader([&](const char* data, size_t n) {
        if (fits(n)) req.body.append(data, n);
        return true;
      });
    }
    if (tooLarge) {
      out.status = 413;
      out.set_content(tooLargeText(limit), "text/plain; charset=utf-8");
      return;
    }
    if (!complete) {
      out.status = 400;
      out.set_content("Die Anfrage konnte nicht gelesen werden.", "text/plain; charset=utf-8");
      return;
    }
    answer(impl->handler, impl->lastLarge, req, out);
  });
  svr.Put(all, dispatch);
  svr.Delete(all, dispatch);
  svr.Patch(all, dispatch);
  svr.Options(all, dispatch);
}

HttpServer::~HttpServer() = default;

Result<int> HttpServer::bind(const std::string& host, int port) {
  if (port == 0) {
    int p = impl_->svr.bind_to_any_port(host);
    if (p <= 0) return fail("listen tcp " + host + ":0: Adresse nicht verfügbar");
    return p;
  }
  if (!impl_->svr.bind_to_port(host, port))
    return fail("listen tcp " + host + ":" + std::to_string(port) + ": Adresse bereits in Verwendung");
  return port;
}

Status HttpServer::serve(std::chrono::milliseconds grace) {
  Impl* impl = impl_.get();
  {
    std::lock_guard lk(impl->mu);
    impl->serving = true;
  }
  std::thread worker([impl] {
    bool ok = impl->svr.listen_after_bind();  // also false after a stop; a graceful stop is not an error
    {
      std::lock_guard lk(impl->mu);
      impl->done = true;
      impl->failed = !ok && !impl->stopRequested;
    }
    impl->cv.notify_all();
  });
  std::unique_lock lk(impl->mu);
  // while it serves: a moment after a large answer went out, what it freed goes back
  while (!impl->cv.wait_for(lk, std::chrono::milliseconds(250), [&] { return impl->done || impl->stopRequested; })) {
    int64_t large = impl->lastLarge.load();
    if (large != 0 && nowMs() - large > 200) {
      impl->lastLarge = 0;
      lk.unlock();
      memx::giveBack();
      lk.lock();
    }
  }
  // A stop that came before the listener ran is repeated until the server notices it.
  auto deadline = std::chrono::steady_clock::now() + grace;
  while (!impl->done && std::chrono::steady_clock::now() < deadline) {
    lk.unlock();
    impl->svr.stop();
    lk.lock();
    impl->cv.wait_for(lk, std::chrono::milliseconds(50), [&] { return impl->done; });
  }
  if (!impl->done) {
    // Requests are still open after the grace time: leave them (and the server they use) behind.
    lk.unlock();
    worker.detach();
    // kept for the rest of the process (which ends without destroying it), never freed
    static auto* abandoned = new std::vector<std::unique_ptr<Impl>>();
    abandoned->push_back(std::move(impl_));
    leftBehind_ = true;
    return {};
  }
  bool failed = impl->failed;
  lk.unlock();
  worker.join();
  if (failed) return fail("Der Server nimmt keine Verbindungen mehr an.");
  return {};
}

bool HttpServer::stop(std::chrono::milliseconds wait) {
  Impl* impl = impl_.get();
  if (!impl) return true;
  {
    std::lock_guard lk(impl->mu);
    impl->stopRequested = true;
  }
  impl->cv.notify_all();
  impl->svr.stop();
  std::unique_lock lk(impl->mu);
  if (!impl->serving) return true;
  return impl->cv.wait_for(lk, wait, [&] { return impl->done; });
}
