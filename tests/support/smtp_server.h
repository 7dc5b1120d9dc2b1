// The test run's own SMTP server (tests/support/smtp_server.py on Python's aiosmtpd): STARTTLS with
// a certificate made for the run, AUTH for one user, "abgelehnt@…" refused. Started per test,
// stopped when the object goes away; the messages it took are read back with their parts.
#pragma once
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "support/test_support.h"

namespace testing_support {
class SmtpServer {
 public:
  SmtpServer(const std::string& user = "hof", const std::string& password = "geheim") {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      // what the server says about sessions that fail on purpose goes to a file of its own
      FILE* err = fopen((dir_ / "server.log").c_str(), "w");
      if (err) dup2(fileno(err), 2);
      close(out[0]);
      std::string script = std::string(TARVOLIN_SOURCE) + "/tests/support/smtp_server.py";
      execl("/usr/bin/python3", "python3", script.c_str(), dir_.path().c_str(), user.c_str(), password.c_str(), nullptr);
      _exit(127);
    }
    close(out[1]);
    FILE* f = fdopen(out[0], "r");
    if (f && fscanf(f, "%d", &port_) != 1) port_ = 0;
    if (f) fclose(f);
  }
  ~SmtpServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }
  std::string certificate() const { return (dir_ / "cert.pem").string(); }
  // The n-th message taken (from 1): its decoded headers, text, recipients and attachments (name,
  // type, size, and the file each was written to); null when there is none.
  nlohmann::json message(int n) const {
    auto eml = dir_ / (std::to_string(n) + ".eml");
    if (!std::filesystem::exists(eml)) return nullptr;
    std::string cmd = "/usr/bin/python3 '" + std::string(TARVOLIN_SOURCE) + "/tests/support/mail_parts.py' '" + eml.string() +
                      "' '" + (dir_ / ("parts" + std::to_string(n))).string() + "'";
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    char buf[4096];
    size_t got;
    while (p && (got = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, got);
    if (p) pclose(p);
    auto j = nlohmann::json::parse(out, nullptr, false);
    return j.is_discarded() ? nlohmann::json(nullptr) : j;
  }
  int count() const {
    int n = 0;
    while (std::filesystem::exists(dir_ / (std::to_string(n + 1) + ".eml"))) ++n;
    return n;
  }

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};
}  // namespace testing_support
