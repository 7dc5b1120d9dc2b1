/*
 * Performs one HTTP request on a fresh libcurl handle, collects the answer in memory up to a
 * limit, and judges whether an address is https or plain http to this computer. curl hands the
 * body to onData piece by piece; a refusal there ends the transfer, and the sink's flag lets
 * exchange tell this from other failures. A completed answer is a success whatever its status, so
 * a 404 comes back as a response and not as an error.
 */
#include "platform/http_client.h"

#include <curl/curl.h>

#include <mutex>

#include "platform/http_detail.h"

namespace http {
namespace {
struct Sink {
  std::string* out;
  size_t max;
  bool tooBig = false;
};

size_t onData(char* ptr, size_t size, size_t n, void* user) {
  auto* s = static_cast<Sink*>(user);
  size_t len = size * n;
  // Returning fewer bytes than were offered makes curl abort. With a limit of 1000 and 900 stored,
  // a piece of 200 is refused whole.
  if (s->out->size() + len > s->max) {
    s->tooBig = true;
    return 0;
  }
  s->out->append(ptr, len);
  return len;
}

void globalInit() {
  static std::once_flag once;
  // Threads that arrive together wait here until the one initialisation is done.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}
}  // namespace

Result<ClientResponse> exchange(const ClientRequest& req) {
  globalInit();
  CURL* c = curl_easy_init();
  if (!c) return fail("HTTP-Client kann nicht gestartet werden");
  ClientResponse resp;
  Sink sink{&resp.body, req.maxBytes};
  curl_slist* hdrs = nullptr;
  for (auto& [k, v] : req.headers) hdrs = curl_slist_append(hdrs, (k + ": " + v).c_str());

  curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
  // Keeps curl from using signals for time-outs, which would disturb other threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onData);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  if (req.maxRedirects > 0) {
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, static_cast<long>(req.maxRedirects));
    // The first address may be http, but a redirect may lead only to https.
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  }
  if (hdrs) curl_easy_setopt(c, CURLOPT_HTTPHEADER, hdrs);
  if (req.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    if (!req.body.empty() || req.method == "POST") {
      // curl keeps just the pointer, so the body must stay unchanged until the transfer ends. The
      // separate size allows zero bytes inside it.
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    }
  }
  CURLcode rc = curl_easy_perform(c);
  Result<ClientResponse> result;
  if (rc != CURLE_OK) {
    result = fail(sink.tooBig ? "Antwort zu gross" : std::string(curl_easy_strerror(rc)));
  } else {
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &resp.status);
    char* ct = nullptr;
    // The text belongs to the handle and has to be copied before the cleanup.
    if (curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &ct) == CURLE_OK && ct) resp.contentType = ct;
    result = std::move(resp);
  }
  curl_slist_free_all(hdrs);
  curl_easy_cleanup(c);
  return result;
}
bool secureOrLoopback(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return false;
  bool ok = false;
  char *scheme = nullptr, *host = nullptr;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
    std::string sch = scheme, h = host;
    ok = sch == "https" || (sch == "http" && detail::loopbackHost(h));
  }
  curl_free(scheme);
  curl_free(host);
  curl_url_cleanup(u);
  return ok;
}
}  // namespace http
