// The route table machinery: patterns with optional method, guards, 404 and 405.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "http/http.h"

struct App;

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
};

class Router {
 public:
  void add(std::string method, std::string path, Guard guard, PageHandler h);
  // Picks the most specific route that matches path and method; 404 or 405 when none does.
  void dispatch(App& app, const Request& r, Response& w) const;
  // The route that would answer (for tests); null for 404/405.
  const Route* match(const std::string& method, const std::string& path, bool* methodMismatch = nullptr) const;

 private:
  std::vector<Route> routes_;
};

// Runs the guard; false when it has answered already.
bool passGuard(Guard g, App& app, const Request& r, Response& w);
