/*
 * Remembers in App what a creation form's token made, so that the same post arriving again gets
 * the earlier result. saveOnce looks the token up, makes the record and remembers it inside one
 * store update, and takes the token back when that update fails. The map and its order queue
 * change together under formTokensMu.
 */
#include "http/form_once.h"

#include "http/form.h"
#include "platform/secret.h"
#include "store/format.h"
#include "store/store.h"

namespace once {
namespace {
constexpr size_t kKept = 1000;

// A token is 32 hex digits; anything else in an address is not one of ours.
bool wellFormed(const std::string& t) {
  return t.size() == 32 && t.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::optional<App::FormMade> made(App& app, const std::string& token) {
  if (token.empty()) return std::nullopt;
  std::lock_guard lk(app.formTokensMu);
  auto it = app.usedFormTokens.find(token);
  if (it == app.usedFormTokens.end()) return std::nullopt;
  return it->second;
}

void remember(App& app, const std::string& token, App::FormMade m) {
  if (token.empty()) return;
  std::lock_guard lk(app.formTokensMu);
  // Only a token new to the map joins the queue, so none stands there twice; the 1001st drops the
  // oldest.
  if (app.usedFormTokens.insert_or_assign(token, std::move(m)).second) app.formTokenOrder.push_back(token);
  while (app.formTokenOrder.size() > kKept) {
    app.usedFormTokens.erase(app.formTokenOrder.front());
    app.formTokenOrder.pop_front();
  }
}

void forget(App& app, const std::string& token) {
  if (token.empty()) return;
  std::lock_guard lk(app.formTokensMu);
  app.usedFormTokens.erase(token);
  std::erase(app.formTokenOrder, token);
}
}  // namespace

// When no random text can be had the token is empty, and made and remember skip it: such a form is
// saved on each post.
std::string newToken() { return secret::randomHex(16).value_or(""); }

std::string tokenFor(const Request& r) {
  std::string t = queryValue(r, "formular");
  return wellFormed(t) ? t : newToken();
}

Outcome saveOnce(App& app, const std::string& token, bool fresh, const Exists& exists, const Make& make) {
  Outcome out;
  out.status = app.store->Update([&](Data& d) -> Status {
    if (fresh)
      if (auto first = made(app, token); first && exists(d, *first)) {
        out.repeated = first;
        // The error ends the update, so a caller has to look at `repeated` before reading `status`
        // as a failure.
        return fail("");  // nothing to save
      }
    auto m = make(d);
    if (!m) return std::unexpected(m.error());
    if (fresh) remember(app, token, *m);
    return {};
  });
  // the change that made it was not saved
  if (!out.status && !out.repeated && fresh) forget(app, token);
  return out;
}

std::optional<App::FormMade> shownBefore(App& app, const Request& r) {
  std::string t = queryValue(r, "formular");
  if (!wellFormed(t)) return std::nullopt;
  return made(app, t);
}
}  // namespace once
