// A fake HTTP server on 127.0.0.1 for the cloud and own-server tests, and a guard that points
// TARVOLIN3_CLOUD at it.
#pragma once
#include <httplib.h>

#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {
// A fake report server that records what it was asked.
struct FakeServer {
  httplib::Server svr;
  std::thread th;
  int port = 0;
  std::mutex mu;
  std::vector<std::string> seen;  // "METHOD path auth version body"
  std::function<void(const httplib::Request&, httplib::Response&)> reply = [](auto&, auto& res) {
    res.set_content("{}", "application/json");
  };
  FakeServer() {
    auto h = [this](const httplib::Request& q, httplib::Response& s) {
      {
        std::lock_guard lk(mu);
        seen.push_back(q.method + " " + q.path + " " + q.get_header_value("Authorization") + " " +
                       q.get_header_value("X-Tarvolin-Version") + " " + q.body);
      }
      reply(q, s);
    };
    svr.Get(".*", h);
    svr.Post(".*", h);
    svr.Put(".*", h);
    port = svr.bind_to_any_port("127.0.0.1");
    th = std::thread([this] { svr.listen_after_bind(); });
    while (!svr.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~FakeServer() {
    svr.stop();
    th.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port); }
  size_t count() {
    std::lock_guard lk(mu);
    return seen.size();
  }
};

struct EnvCloud {
  explicit EnvCloud(const std::string& v) { setenv("TARVOLIN3_CLOUD", v.c_str(), 1); }
  ~EnvCloud() { setenv("TARVOLIN3_CLOUD", "http://127.0.0.1:9", 1); }
};
}  // namespace
