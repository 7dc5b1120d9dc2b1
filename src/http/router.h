// The route table machinery: patterns with optional method, guards, body limits, 404 and 405;
// and the menu, as the page areas hand over their entries when they register.
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "http/http.h"

struct App;
struct Data;

enum class Guard {
  None,      // nothing
  NeedData,  // a data set exists, else 303 to /willkommen
  Post,      // as NeedData, then POST from our own page (else 403); the list sync runs afterwards
  PostAny,   // POST from our own page, else 403
};

using PageHandler = std::function<void(App&, const Request&, Response&)>;

struct Route {
  std::string method;  // "GET", "POST" or empty for any
  std::string path;    // "/" only itself; a trailing "/" matches everything below
  Guard guard;
  PageHandler handler;
  size_t bodyLimit = kFormBodyLimit;  // judged from the head, before the body is read
};

// An entry of the menu on the left of every page.
struct MenuEntry {
  int place = 0;  // entries stand in the order of their places
  std::string label, link;
  std::string key;   // the `active` name of the area's pages
  std::string icon;  // SVG path data of a 24×24 stroked line icon
  bool needsData = true;  // only once a data set exists
  // shown only when this says so (none: always)
  std::function<bool(const Data&)> shown;
  // the number on the entry ("" for none); `active` is the key of the page shown
  std::function<std::string(const Data*, const std::string& active)> badge;
};

class Router {
 public:
  void add(std::string method, std::string path, Guard guard, PageHandler h, size_t bodyLimit = kFormBodyLimit);
  // Adds an entry; the answer may be given what else it needs (needsData, shown, badge).
  MenuEntry& menu(int place, std::string label, std::string link, std::string key, std::string icon);
  // The entries in the order of their places.
  const std::vector<MenuEntry>& menu() const { return menu_; }
  // The most a request to the path may bring (the limit of the route that would answer).
  size_t bodyLimit(const std::string& method, const std::string& path) const;
  // Picks the most specific route that matches path and method; 404 or 405 when none does.
  void dispatch(App& app, const Request& r, Response& w) const;
  // The route that would answer (for tests); null for 404/405.
  const Route* match(const std::string& method, const std::string& path, bool* methodMismatch = nullptr) const;

 private:
  std::vector<Route> routes_;
  std::vector<MenuEntry> menu_;
};

// Runs the guard; false when it has answered already.
bool passGuard(Guard g, App& app, const Request& r, Response& w);
