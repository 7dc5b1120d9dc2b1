// The HTTP server on the loopback interface: binds, serves until stopped, stops gracefully.
#pragma once
#include <chrono>
#include <memory>
#include <string>

#include "platform/error.h"
#include "http/http.h"

class HttpServer {
 public:
  // The precheck sees every request before its body is read.
  explicit HttpServer(Handler h, Precheck check = {});
  ~HttpServer();
  // Binds to host:port (port 0: a free port chosen by the system); returns the actual port.
  Result<int> bind(const std::string& host, int port);
  // Serves until stop() is called and the open requests are done, or `grace` has passed since
  // the stop; requests still running then are left behind and cut off when the process ends.
  Status serve(std::chrono::milliseconds grace);
  // Stops accepting connections and waits for open requests, at most `wait`; true when done.
  bool stop(std::chrono::milliseconds wait);
  // True when serve() returned while requests were still running: they still use the program's
  // objects, so the process must end without destroying them.
  bool leftBehind() const { return leftBehind_; }

 private:
  bool leftBehind_ = false;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
