// A program frame on a temporary data folder, driven through its request handler.
#pragma once
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "store/local_config.h"
#include "store/store.h"
#include "support/test_support.h"
#include "http/app.h"
#include "pages/consent.h"
#include "http/http.h"
#include "http/form.h"
#include "http/render.h"
#include "pages/routes.h"

// The message a redirect carries for the next page ("ok" or "fehler"); "" for none.
inline std::string flashOf(const Response& w) {
  std::string location = w.header("Location");
  // A redirect without a query carries no message, so "/updates" gives "".
  auto q = location.find('?');
  if (q == std::string::npos) return "";
  // Other keys are skipped and the first match wins, so the result does not tell whether it was
  // "ok" or "fehler".
  for (auto& [k, v] : parseQuery(location.substr(q + 1)))
    if (k == "ok" || k == "fehler") return v;
  return "";
}

// Calls the handler directly, with no socket and without following redirects. The order of the
// members matters: they are destroyed in reverse, so the handler goes before the App it was built
// on, and the App before its folder.
struct WebFixture {
  testing_support::TempDir dir;
  std::unique_ptr<App> app;
  Handler handle;

  // Without withStore the App gets a null store; without consent no terms version is saved.
  explicit WebFixture(bool consent = true, bool withStore = true) {
    std::shared_ptr<Store> store;
    if (withStore) store = std::shared_ptr<Store>(Store::OpenStore(dir.path(), {std::chrono::milliseconds(0)}).value());
    app = std::move(newApp(store, std::nullopt, dir.path()).value());
    handle = pages::routes(*app);
    if (consent) {
      LocalConfig c;
      c.TermsVersion = pages::kTermsVersion;
      // EXPECT and not ASSERT, because ASSERT returns from the function, which a constructor does
      // not allow.
      EXPECT_TRUE(saveLocal(dir.path(), c));
    }
  }

  Response get(const std::string& target, std::vector<std::pair<std::string, std::string>> headers = {}) {
    return send("GET", target, "", std::move(headers));
  }
  // A form post from the program's own page.
  Response post(const std::string& target, const std::string& body) {
    // The Origin has to name the same host and port as the Host header added in send, or the post
    // would no longer look like one from the program's own page.
    return send("POST", target, body, {{"Origin", "http://127.0.0.1:8733"}});
  }
  Response send(const std::string& method, const std::string& target, const std::string& body,
                std::vector<std::pair<std::string, std::string>> headers) {
    Request r;
    r.method = method;
    // "/updates?ok=x" becomes path "/updates" and query "ok=x". Without a question mark substr(0,
    // npos) keeps the whole target as the path.
    auto q = target.find('?');
    r.path = target.substr(0, q);
    if (q != std::string::npos) r.query = target.substr(q + 1);
    r.body = body;
    r.headers = std::move(headers);
    r.headers.emplace_back("Host", "127.0.0.1:8733");
    // A post with an empty body, such as the one to /updates/suchen, goes out without a content
    // type.
    if (!body.empty()) r.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    Response w;
    handle(r, w);
    return w;
  }
  // A multipart form post with one file, from the program's own page.
  Response upload(const std::string& target, const std::string& field, const std::string& filename,
                  const std::string& bytes) {
    Request r;
    r.method = "POST";
    r.path = target;
    r.headers = {{"Host", "127.0.0.1:8733"}, {"Origin", "http://127.0.0.1:8733"},
                 {"Content-Type", "multipart/form-data; boundary=x"}};
    // The file is put in as already parsed, so the body stays empty and the multipart parser is
    // not exercised. The target is not split here either, so it should carry no query.
    r.multipart.push_back({field, UploadedFile{filename, "application/octet-stream", bytes}});
    Response w;
    handle(r, w);
    return w;
  }
  // Fills in the welcome form; tests call it before they use the other pages.
  void firstRun() {
    auto w = post("/willkommen", "owner_name=Hans+Muster&company_name=Hof+Sonnegg");
    EXPECT_EQ(w.status, 303);
  }
};
