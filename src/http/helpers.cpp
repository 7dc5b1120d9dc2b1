/*
 * Writes the redirects that end a form post and reads small values out of requests. A message
 * travels to the next page as "ok" or "fehler" in the address, and returnURL takes both out again
 * when a page needs its own address.
 */
#include "http/helpers.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "platform/clock.h"
#include "platform/error.h"
#include "store/format.h"
#include "http/form.h"

namespace {
void redirectWith(Response& w, std::string_view url, std::string_view key, std::string_view text) {
  std::string target(url);
  // An address with a query already is extended: "/a?id=3" becomes "/a?id=3&ok=...".
  target += target.find('?') == std::string::npos ? '?' : '&';
  target += key;
  target += '=';
  target += fmtx::urlq(text);
  redirect(w, target);
}
}  // namespace

void redirect(Response& w, std::string_view url) {
  // After a 303 the browser fetches the target with GET, so reloading that page does not post the
  // form again.
  w.status = 303;
  w.setHeader("Location", std::string(url));
  w.setHeader("Content-Type", "text/html; charset=utf-8");
  w.body.clear();
}

void back(Response& w, const Request&, std::string_view url, std::string_view text) {
  redirectWith(w, url, "ok", text);
}

void fail(Response& w, const Request&, std::string_view url, std::string_view text) {
  redirectWith(w, url, "fehler", text);
}

void fail(Response& w, const Request& r, std::string_view url, const Error& e) { fail(w, r, url, e.msg); }

std::string safeBack(std::string_view value, std::string_view fallback) {
  // Browsers read "\" as "/" and drop tabs and line breaks, so "/\host" or "/<tab>/host" would
  // lead to another site just like "//host".
  bool odd = std::any_of(value.begin(), value.end(), [](char c) { return c == '\\' || static_cast<unsigned char>(c) < 0x20; });
  if (!value.empty() && value[0] == '/' && !value.starts_with("//") && !odd) return std::string(value);
  return std::string(fallback);
}

std::string returnURL(const Request& r) {
  std::string query;
  std::string_view rest = r.query;
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string_view part = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (part.empty()) continue;
    // Decoded only to compare the name; the part is appended as received, so its encoding stays
    // intact. "id=3&ok=x&p=2" becomes "?id=3&p=2".
    auto parsed = parseQuery(part);
    if (!parsed.empty() && (parsed[0].first == "ok" || parsed[0].first == "fehler")) continue;
    query += query.empty() ? "?" : "&";
    query += part;
  }
  return r.path + query;
}

double parseNum(std::string_view s) { return fmtx::parseNum(s); }

int64_t parseID(std::string_view v) {
  int64_t id = 0;
  auto res = std::from_chars(v.data(), v.data() + v.size(), id);
  // from_chars stops at the first character that does not fit, so "12a" would pass as 12 without
  // the check of the end. Empty and overflowing texts give 0 too; "-5" is read as -5.
  if (res.ec != std::errc() || res.ptr != v.data() + v.size()) return 0;
  return id;
}

int64_t formID(const Request& r) { return parseID(Form(r).get("id")); }

std::string now() { return clk::formatLocal(clk::now(), "%Y-%m-%dT%H:%M:%S"); }

