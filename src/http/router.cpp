/*
 * Picks one route for a request, runs its guard and then its handler, or answers 404 or 405
 * itself. Both bodyLimit and dispatch choose through match, so the limit asked for beforehand is
 * that of the route that answers. The handler runs only when passGuard returns true; otherwise the
 * guard has already written the answer.
 */
#include "http/router.h"

#include <algorithm>

#include "store/store.h"
#include "http/app.h"
#include "http/guards.h"
#include "http/helpers.h"

namespace {
bool pathMatches(const std::string& pattern, const std::string& path) {
  if (pattern == "/") return path == "/";
  if (pattern.ends_with('/')) return path.starts_with(pattern);
  return path == pattern;
}

bool methodMatches(const std::string& pattern, const std::string& method) {
  return pattern.empty() || pattern == method || (pattern == "GET" && method == "HEAD");
}
}  // namespace

void Router::add(std::string method, std::string path, Guard guard, PageHandler h, size_t bodyLimit) {
  routes_.push_back(Route{std::move(method), std::move(path), guard, std::move(h), bodyLimit});
}

MenuEntry& Router::menu(int place, std::string label, std::string link, std::string key, std::string icon) {
  // upper_bound puts an entry behind those of the same place, so equal places keep their order of
  // registration. The returned reference holds only until the next insertion, which may move the
  // entries.
  auto at = std::upper_bound(menu_.begin(), menu_.end(), place, [](int p, const MenuEntry& m) { return p < m.place; });
  MenuEntry e;
  e.place = place;
  e.label = std::move(label);
  e.link = std::move(link);
  e.key = std::move(key);
  e.icon = std::move(icon);
  return *menu_.insert(at, std::move(e));
}

size_t Router::bodyLimit(const std::string& method, const std::string& path) const {
  const Route* rt = match(method, path);
  return rt ? rt->bodyLimit : kFormBodyLimit;
}

const Route* Router::match(const std::string& method, const std::string& path, bool* methodMismatch) const {
  const Route* best = nullptr;
  bool pathSeen = false;
  for (auto& rt : routes_) {
    if (!pathMatches(rt.path, path)) continue;
    pathSeen = true;
    if (!methodMatches(rt.method, method)) continue;
    // The longest matching path wins: for "/a/b", a route "/a/b" beats "/a/". At equal length a
    // named method beats an empty one; otherwise the route added first stays.
    if (!best || rt.path.size() > best->path.size() ||
        (rt.path.size() == best->path.size() && best->method.empty() && !rt.method.empty()))
      best = &rt;
  }
  if (methodMismatch) *methodMismatch = !best && pathSeen;
  return best;
}

bool passGuard(Guard g, App& app, const Request& r, Response& w) {
  auto hasData = [&] { return app.store && app.store->Get(); };
  switch (g) {
    case Guard::None: return true;
    case Guard::NeedData:
      if (!hasData()) {
        redirect(w, "/willkommen");
        return false;
      }
      return true;
    case Guard::Post:
      if (!hasData()) {
        redirect(w, "/willkommen");
        return false;
      }
      // Data is checked first, so without it even a GET is redirected rather than refused with
      // 403.
      [[fallthrough]];
    case Guard::PostAny:
      if (r.method != "POST" || !sameOrigin(r)) {
        w.text(403, "nicht erlaubt");
        return false;
      }
      return true;
  }
  return true;
}

void Router::dispatch(App& app, const Request& r, Response& w) const {
  bool wrongMethod = false;
  const Route* rt = match(r.method, r.path, &wrongMethod);
  if (!rt) {
    if (wrongMethod) w.text(405, "Method Not Allowed");
    else w.text(404, "404 page not found");
    return;
  }
  if (!passGuard(rt->guard, app, r, w)) return;
  rt->handler(app, r, w);
  // Follows the handler whatever status it answered; PostAny does not start it.
  if (rt->guard == Guard::Post && app.scheduleSync) app.scheduleSync();
}
