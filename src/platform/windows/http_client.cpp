/*
 * Sends an HTTP request through WinHTTP and follows redirects in its own loop. exchange fixes one
 * deadline and calls once for each hop; once opens its own session, connection and request.
 * WinHTTP's timeouts cover single steps, so a Watchdog thread enforces the total time by closing
 * the request handle. Transport errors come back as German text, while an answer with a status
 * such as 404 is still a result, not a failure.
 */
#include "platform/http_client.h"

#include "platform/http_detail.h"
#include "platform/windows/win.h"
// after windows.h
#include <winhttp.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace http {
namespace {
struct Url {
  bool https = false;
  std::string host;  // as the address has it (an IPv6 address in brackets)
  std::wstring server, path;
  INTERNET_PORT port = 0;
};

std::optional<Url> crack(const std::string& url) {
  auto parts = detail::splitUrl(url);
  if (!parts) return std::nullopt;
  Url u;
  u.https = parts->scheme == "https";
  u.host = parts->host;
  std::string server = parts->host;
  // The server name loses its brackets, "[::1]" becoming "::1", while host keeps them for building
  // redirect addresses.
  if (server.starts_with("[")) server = server.substr(1, server.size() - 2);
  u.server = winx::wide(server);
  u.path = winx::wide(parts->target);
  u.port = static_cast<INTERNET_PORT>(parts->port);
  return u;
}

struct Inet {
  HINTERNET h = nullptr;
  ~Inet() {
    if (h) ::WinHttpCloseHandle(h);
  }
};

// Ends the exchange when its time is up: closing the request handle makes the waiting call return.
class Watchdog {
 public:
  // finish must be called before the object goes: destroying a joinable std::thread ends the
  // program.
  Watchdog(HINTERNET req, std::chrono::steady_clock::time_point deadline)
      : t_([this, req, deadline] {
          std::unique_lock lk(mu_);
          // False means that the deadline passed with done_ still unset; a spurious wake-up just
          // goes on waiting.
          if (!cv_.wait_until(lk, deadline, [this] { return done_; })) {
            fired_ = true;
            ::WinHttpCloseHandle(req);
          }
        }) {}
  // true when the watchdog closed the request
  bool finish() {
    {
      std::lock_guard lk(mu_);
      done_ = true;
    }
    cv_.notify_all();
    // After the join the thread is gone, so fired_ can be read without the lock and the request
    // can no longer be closed from there.
    t_.join();
    return fired_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false, fired_ = false;
  // Declared last: the thread starts at once and needs the members above already constructed.
  std::thread t_;
};

std::wstring header(HINTERNET req, DWORD which) {
  DWORD size = 0;
  ::WinHttpQueryHeaders(req, which, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size, WINHTTP_NO_HEADER_INDEX);
  // The query without a buffer is expected to fail and give the needed size in bytes; a missing
  // header ends here with empty text.
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
  std::wstring v(size / sizeof(wchar_t) + 1, L'\0');
  if (!::WinHttpQueryHeaders(req, which, WINHTTP_HEADER_NAME_BY_INDEX, v.data(), &size, WINHTTP_NO_HEADER_INDEX))
    return {};
  // After success size is the length in bytes without the terminating zero.
  v.resize(size / sizeof(wchar_t));
  return v;
}

std::string transportError(DWORD err) {
  switch (err) {
    case ERROR_WINHTTP_TIMEOUT: return "Zeitüberschreitung";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "Server-Adresse nicht gefunden";
    case ERROR_WINHTTP_CANNOT_CONNECT: return "Verbindung nicht möglich";
    case ERROR_WINHTTP_CONNECTION_ERROR: return "Verbindung abgebrochen";
    case ERROR_WINHTTP_SECURE_FAILURE: return "Sichere Verbindung fehlgeschlagen (Zertifikat)";
    default: return "HTTP-Fehler " + std::to_string(err);
  }
}

struct Outcome {
  Result<ClientResponse> result;
  std::string location;  // of a redirect
};

Outcome once(const ClientRequest& req, const std::string& method, const std::string& body, const Url& u,
             std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return {fail("Zeitüberschreitung"), {}};
  // WinHTTP takes its timeouts as int milliseconds, so a longer time is capped.
  int ms = static_cast<int>(std::min<long long>(left.count(), 0x7fffffff));
  // this computer's addresses never go through a proxy; everything else takes the user's settings
  bool loopback = detail::loopbackHost(u.host);
  Inet session;
  session.h = ::WinHttpOpen(L"Tarvolin 3", loopback ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                            WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (!session.h && !loopback)  // older systems know only the configured proxy
    session.h = ::WinHttpOpen(L"Tarvolin 3", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                              WINHTTP_NO_PROXY_BYPASS, 0);
  if (!session.h) return {fail("HTTP-Client kann nicht gestartet werden"), {}};
  ::WinHttpSetTimeouts(session.h, ms, ms, ms, ms);
  // Locals are destroyed in reverse order, so the connection closes before the session it came
  // from.
  Inet connection;
  connection.h = ::WinHttpConnect(session.h, u.server.c_str(), u.port, 0);
  if (!connection.h) return {fail(transportError(::GetLastError())), {}};
  std::wstring verb = winx::wide(method);
  // Held as a bare handle, not in an Inet, because the watchdog may close it.
  HINTERNET request = ::WinHttpOpenRequest(connection.h, verb.c_str(), u.path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                           WINHTTP_DEFAULT_ACCEPT_TYPES, u.https ? WINHTTP_FLAG_SECURE : 0);
  if (!request) return {fail(transportError(::GetLastError())), {}};
  DWORD noRedirects = WINHTTP_DISABLE_REDIRECTS;  // followed here, each checked
  ::WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &noRedirects, sizeof noRedirects);

  std::wstring headers;
  for (auto& [k, v] : req.headers) headers += winx::wide(k + ": " + v) + L"\r\n";
  Watchdog watchdog(request, deadline);
  ClientResponse resp;
  std::string location;
  bool tooBig = false;
  DWORD err = 0;
  // A header length of -1 has WinHTTP measure the zero-terminated text itself.
  bool ok = ::WinHttpSendRequest(request, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                                 headers.empty() ? 0 : static_cast<DWORD>(-1L),
                                 body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(body.data()),
                                 static_cast<DWORD>(body.size()), static_cast<DWORD>(body.size()), 0) &&
            ::WinHttpReceiveResponse(request, nullptr);
  if (ok) {
    DWORD status = 0, size = sizeof status;
    ::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                          &status, &size, WINHTTP_NO_HEADER_INDEX);
    resp.status = static_cast<long>(status);
    resp.contentType = winx::utf8(header(request, WINHTTP_QUERY_CONTENT_TYPE));
    if (status >= 300 && status < 400) location = winx::utf8(header(request, WINHTTP_QUERY_LOCATION));
    std::string buf(64 << 10, '\0');
    for (;;) {
      DWORD n = 0;
      if (!::WinHttpReadData(request, buf.data(), static_cast<DWORD>(buf.size()), &n)) {
        ok = false;
        break;
      }
      if (n == 0) break;
      // Checked before appending, so the body held never exceeds maxBytes.
      if (resp.body.size() + n > req.maxBytes) {
        tooBig = true;
        break;
      }
      resp.body.append(buf.data(), n);
    }
  }
  // Read before finish, whose calls could overwrite this thread's last error.
  if (!ok) err = ::GetLastError();
  bool timedOut = watchdog.finish();
  // A handle the watchdog closed must not be closed a second time.
  if (!timedOut) ::WinHttpCloseHandle(request);
  // Tested first, since closing the handle makes the calls above fail with an error that hides the
  // real cause.
  if (timedOut) return {fail("Zeitüberschreitung"), {}};
  if (tooBig) return {fail("Antwort zu gross"), {}};
  if (!ok) return {fail(transportError(err)), {}};
  return {std::move(resp), std::move(location)};
}
}  // namespace

Result<ClientResponse> exchange(const ClientRequest& req) {
  // The hops share this deadline: with 10 seconds, a first hop that took 4 leaves 6.
  auto deadline = std::chrono::steady_clock::now() + req.timeout;
  std::string url = req.url, method = req.method, body = req.body;
  for (int redirects = 0;; ++redirects) {
    auto u = crack(url);
    if (!u) return fail("Ungültige Adresse");
    auto out = once(req, method, body, *u, deadline);
    // With maxRedirects 0 the redirect answer itself is the result.
    if (!out.result || out.location.empty() || req.maxRedirects <= 0) return out.result;
    // With maxRedirects 3, the fourth redirect fails, after four requests.
    if (redirects >= req.maxRedirects) return fail("Zu viele Weiterleitungen");
    // a relative target is resolved against the address it came from
    std::string next = out.location;
    if (next.starts_with("/")) next = (u->https ? "https://" : "http://") + u->host + ":" + std::to_string(u->port) + next;
    if (!next.starts_with("https://")) return fail("Weiterleitung auf eine unsichere Adresse abgelehnt");
    long st = out.result->status;
    // These three go on as GET without a body, except that HEAD stays HEAD; others such as 307
    // repeat the method and the body.
    if (st == 301 || st == 302 || st == 303) {
      if (method != "GET" && method != "HEAD") method = "GET";
      body.clear();
    }
    url = next;
  }
}

bool secureOrLoopback(const std::string& url) {
  auto u = crack(url);
  return u && (u->https || detail::loopbackHost(u->host));
}
}  // namespace http
