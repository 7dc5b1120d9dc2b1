// The program as a process: command line, single instance, listening, stopping.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <sstream>
#include <thread>

#include "app/install.h"
#include "app/selftest.h"
#include "app/single_instance.h"
#include "platform/http_client.h"
#include "platform/process.h"
#include "support/test_support.h"

using testing_support::readAll;
using testing_support::TempDir;
using testing_support::writeAll;

namespace {

// Runs the program with the data folder and HOME pointing into `dir`.
pid_t spawn(const TempDir& dir, std::vector<std::string> args, bool withDataEnv = true) {
  // Only the child changes its environment, so the test process keeps its own. Should execv fail,
  // the child ends with 127 through _exit, which skips the cleanup of the copied test process.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("HOME", (dir / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    ::setenv("TARVOLIN3_CLOUD", "http://127.0.0.1:9", 1);  // never the real service from a test
    // Without the variable the program has to choose its default folder, and a value inherited
    // from the caller would hide that.
    if (withDataEnv) ::setenv("TARVOLIN3_DATEN", (dir / "daten").c_str(), 1);
    else ::unsetenv("TARVOLIN3_DATEN");
    std::vector<char*> av{const_cast<char*>(TARVOLIN_BIN)};
    for (auto& a : args) av.push_back(a.data());
    // execv needs a null pointer at the end of the list. The other pointers lead into args, which
    // lives until the program is replaced.
    av.push_back(nullptr);
    // Standard output is dropped; standard error still reaches the test's output.
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::execv(TARVOLIN_BIN, av.data());
    ::_exit(127);
  }
  return pid;
}

// Gives the exit code, -1 when a signal ended the process, or -2 when the time ran out. In the
// last case the process is killed and then waited for, so that none is left behind to disturb
// later tests.
int waitExit(pid_t pid, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (std::chrono::steady_clock::now() < end) {
    // With WNOHANG waitpid returns 0 at once while the child runs, which keeps the time limit in
    // force.
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return -2;
}

// Waits for the "Oberfläche: URL" line in the log and returns the URL.
std::string waitForUrl(const std::filesystem::path& log) {
  // 200 rounds with a pause of 25 ms give the program about 5 seconds to start; after that the
  // result is empty.
  for (int i = 0; i < 200; ++i) {
    std::string text = readAll(log);
    auto p = text.find("Oberfläche: ");
    if (p != std::string::npos) {
      // The line may be half written when it is read, so the URL is taken only once its line end
      // is there.
      auto e = text.find('\n', p);
      // The marker has 12 characters but 13 bytes, because ä takes two bytes in UTF-8.
      if (e != std::string::npos) return text.substr(p + 13, e - p - 13);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return {};
}

Result<http::ClientResponse> call(const std::string& method, const std::string& url,
                                  std::vector<std::pair<std::string, std::string>> headers = {}) {
  http::ClientRequest r;
  r.method = method;
  r.url = url;
  r.headers = std::move(headers);
  r.timeout = std::chrono::seconds(5);
  return http::exchange(r);
}

TEST(CommandLine, VersionPrintsAndTouchesNothing) {
  TempDir dir;
  // Runs once with the data folder set and once with the variable empty, so the default folder is
  // covered as well.
  for (bool env : {true, false}) {
    std::string cmd = "HOME='" + (dir / "home").string() + "' XDG_CONFIG_HOME='" + (dir / "config").string() + "' " +
                      (env ? "TARVOLIN3_DATEN='" + (dir / "daten").string() + "' " : "TARVOLIN3_DATEN= ") +
                      TARVOLIN_BIN + " --version";
    auto r = proc::runWithTimeout("sh", {"-c", cmd}, std::chrono::seconds(10));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->out, "3.8.1\n");
    EXPECT_EQ(r->exitCode, 0);
  }
  // None of the folders existed before, so one that exists now would have been created by the
  // program.
  EXPECT_FALSE(std::filesystem::exists(dir / "daten"));
  EXPECT_FALSE(std::filesystem::exists(dir / "config"));
  EXPECT_FALSE(std::filesystem::exists(dir / "home"));
}

TEST(SelfTest, ReportsUnreadableAndNewerDataWithoutWriting) {
  TempDir dir;
  struct Case {
    const char* content;
    // Compared as a prefix, because the first message goes on with the details of the read error;
    // the second case is the full line.
    const char* start;
  } cases[] = {
      {"kein json", "FEHLER Daten nicht lesbar: "},
      {R"({"tv3_meta":{"data_schema":2}})",
       "FEHLER die Daten stammen von einer neueren Tarvolin-Version (Format 2). Bitte Tarvolin aktualisieren\n"},
  };
  for (auto& c : cases) {
    writeAll(dir / "daten.json", c.content);
    std::ostringstream out;
    // Both kinds of unusable data give 2, and the text tells them apart.
    EXPECT_EQ(app::runSelftest(dir.path(), out), 2);
    EXPECT_TRUE(out.str().starts_with(c.start)) << out.str();
    EXPECT_EQ(readAll(dir / "daten.json"), c.content);
  }
  // a missing folder is not created
  std::ostringstream out;
  // The result does not matter here, only that looking does not create the folder.
  app::runSelftest(dir / "fehlt", out);
  EXPECT_FALSE(std::filesystem::exists(dir / "fehlt"));
}

TEST(SelfTest, EmptyInstallationPassesAndNothingIsCreated) {
  TempDir dir;
  // Starts the real program instead of calling runSelftest, so the command line switch is tested
  // along with it.
  std::string cmd = "TARVOLIN3_DATEN='" + (dir / "neu").string() + "' " + TARVOLIN_BIN + " --selbsttest";
  auto r = proc::runWithTimeout("sh", {"-c", cmd}, std::chrono::seconds(20));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "OK 3.8.1\n");
  EXPECT_EQ(r->exitCode, 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "neu"));
}

TEST(SelfTest, OldDataIsOnlyMigratedInMemory) {
  TempDir dir;
  std::string old = R"({"tv3_meta":{"data_schema":1,"app_version":"3.1.0"}})";
  writeAll(dir / "daten.json", old);
  // The time catches a file that was written again with the same content, which comparing the text
  // would miss.
  auto before = std::filesystem::last_write_time(dir / "daten.json");
  std::ostringstream out;
  EXPECT_EQ(app::runSelftest(dir.path(), out), 0);
  EXPECT_EQ(out.str(), "OK 3.8.1\n");
  EXPECT_EQ(readAll(dir / "daten.json"), old);
  EXPECT_EQ(std::filesystem::last_write_time(dir / "daten.json"), before);
  EXPECT_FALSE(std::filesystem::exists(dir / "Sicherungen"));
  EXPECT_FALSE(std::filesystem::exists(dir / "protokoll.txt"));
}

// A small server on a free port that answers /api/ping with the given body.
struct FakePing {
  httplib::Server svr;
  std::thread t;
  int port = 0;
  explicit FakePing(std::string body) {
    // The handler runs later on the server's thread, so it holds its own copy of the body.
    svr.Get("/api/ping", [body](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, "application/json");
    });
    // Binding comes before the thread starts, so the port is known and taken when the constructor
    // returns. The loop below waits until the server accepts requests; otherwise a test could ask
    // too early.
    port = svr.bind_to_any_port("127.0.0.1");
    t = std::thread([this] { svr.listen_after_bind(); });
    while (!svr.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~FakePing() {
    // The thread returns from listening only after the stop, so joining first would wait forever.
    svr.stop();
    t.join();
  }
};

TEST(SingleInstance, OnlyOurOwnAnswerCounts) {
  struct Case {
    const char* body;
    bool running;
  } cases[] = {
      {R"({"app":"Tarvolin 3","version":"3.8.1"})", true},
      {R"({"app":"Tarvolin 3","version":"9.0.0"})", true},
      {R"({"app":"Tarvolin 2","version":"3.8.1"})", false},
      {R"({"app":"Tarvolin 3","version":3})", false},
      {R"(<html>hallo</html>)", false},
      {R"(["Tarvolin 3"])", false},
  };
  for (auto& c : cases) {
    FakePing fake(c.body);
    EXPECT_EQ(app::alreadyRunning(fake.port), c.running) << c.body;
  }
  // nobody listening
  int freePort;
  {
    // The server takes a free port and gives it back at the end of the block, which leaves a port
    // number with nobody behind it.
    FakePing gone("{}");
    freePort = gone.port;
  }
  EXPECT_FALSE(app::alreadyRunning(freePort));
}

TEST(SingleInstance, SilentResponderDoesNotHoldTheStartForLong) {
  httplib::Server svr;
  svr.Get("/api/ping", [](const httplib::Request&, httplib::Response& res) {
    // The answer comes after 2 seconds and the limit below is 1.5, so the test passes only if the
    // question is given up before the answer arrives.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    res.set_content(R"({"app":"Tarvolin 3"})", "application/json");
  });
  int port = svr.bind_to_any_port("127.0.0.1");
  std::thread t([&] { svr.listen_after_bind(); });
  while (!svr.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Measured from here, when the server is already running, so its own start does not count.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(app::alreadyRunning(port));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1500));
  svr.stop();
  t.join();
}

// The whole program: start, answer, refuse a second copy, stop on request. Uses port 8733 when it
// is free and the fallback port otherwise.
TEST(Program, StartsServesAndStopsOnRequest) {
  TempDir dir;
  pid_t pid = spawn(dir, {"--ohne-browser"});
  std::string url = waitForUrl(dir / "daten" / "protokoll.txt");
  ASSERT_FALSE(url.empty()) << readAll(dir / "daten" / "protokoll.txt");
  ASSERT_TRUE(url.starts_with("http://127.0.0.1:"));

  // The logged URL ends with a slash, so the path is added without one.
  auto ping = call("GET", url + "api/ping");
  ASSERT_TRUE(ping) << ping.error().msg;
  EXPECT_EQ(ping->body, R"({"app":"Tarvolin 3","version":"3.8.1"})");

  // Without an Origin header the stop is refused; that the next call is answered shows that the
  // program went on running.
  auto refused = call("POST", url + "beenden");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);

  std::string host = url.substr(7, url.size() - 8);
  auto bye = call("POST", url + "beenden", {{"Origin", "http://" + host}});
  ASSERT_TRUE(bye);
  EXPECT_EQ(bye->status, 200);
  EXPECT_NE(bye->body.find("Tarvolin ist beendet"), std::string::npos);
  EXPECT_EQ(waitExit(pid, std::chrono::seconds(10)), 0);
  std::string log = readAll(dir / "daten" / "protokoll.txt");
  EXPECT_NE(log.find("Tarvolin 3.8.1 startet, Datenordner " + (dir / "daten").string()), std::string::npos);
  // The farewell must be the last line, so nothing may be logged after it.
  EXPECT_TRUE(log.ends_with("Tarvolin beendet\n")) << log;
  // log lines start with the local date and time
  EXPECT_EQ(log[4], '/');
  EXPECT_EQ(log[13], ':');
}

TEST(Program, StopSignalStopsLikeTheButton) {
  TempDir dir;
  pid_t pid = spawn(dir, {"--ohne-browser"});
  ASSERT_FALSE(waitForUrl(dir / "daten" / "protokoll.txt").empty());
  ::kill(pid, SIGTERM);
  // A process that the signal simply ended would give -1 here; 0 shows that the program caught it
  // and stopped in order.
  EXPECT_EQ(waitExit(pid, std::chrono::seconds(10)), 0);
  EXPECT_TRUE(readAll(dir / "daten" / "protokoll.txt").ends_with("Tarvolin beendet\n"));
}

TEST(Program, SecondCopyOnlyFindsTheFirst) {
  TempDir first;
  // Hold 8733 with the real program so the second start finds it there.
  pid_t pid = spawn(first, {"--ohne-browser"});
  std::string url = waitForUrl(first / "daten" / "protokoll.txt");
  ASSERT_FALSE(url.empty());
  // Another port means that 8733 was taken already, so the second start would not meet our first
  // copy. The first copy is stopped before the test is skipped.
  if (url != "http://127.0.0.1:8733/") {
    ::kill(pid, SIGTERM);
    waitExit(pid, std::chrono::seconds(10));
    GTEST_SKIP() << "port 8733 is held by another program";
  }
  TempDir second;
  pid_t pid2 = spawn(second, {"--ohne-browser"});
  // No signal is sent to the second copy; it has to end by itself and without an error.
  EXPECT_EQ(waitExit(pid2, std::chrono::seconds(10)), 0);
  std::string log2 = readAll(second / "daten" / "protokoll.txt");
  // The second copy gets as far as its first log line but never reports a URL, and it leaves
  // neither data file nor backups in its folder.
  EXPECT_NE(log2.find("startet"), std::string::npos);
  EXPECT_EQ(log2.find("Oberfläche"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(second / "daten" / "daten.json"));
  EXPECT_FALSE(std::filesystem::exists(second / "daten" / "Sicherungen"));
  ::kill(pid, SIGTERM);
  EXPECT_EQ(waitExit(pid, std::chrono::seconds(10)), 0);
}

TEST(Program, ForeignServerOnThePortMeansFallback) {
  httplib::Server foreign;
  foreign.Get("/api/ping", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("ich bin ein anderes Programm", "text/plain");
  });
  foreign.set_socket_options([](socket_t sock) {
    // SO_REUSEADDR alone does not let a second socket listen on a port in use. With SO_REUSEPORT
    // on both sides Linux would allow it, and the program would not need its fallback.
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  if (!foreign.bind_to_port("127.0.0.1", 8733)) GTEST_SKIP() << "port 8733 is busy";
  std::thread t([&] { foreign.listen_after_bind(); });
  while (!foreign.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  TempDir dir;
  pid_t pid = spawn(dir, {"--ohne-browser"});
  std::string url = waitForUrl(dir / "daten" / "protokoll.txt");
  EXPECT_FALSE(url.empty());
  EXPECT_NE(url, "http://127.0.0.1:8733/");
  auto ping = call("GET", url + "api/ping");
  ASSERT_TRUE(ping);
  // The body proves that the program itself answers on the fallback port, not the foreign server.
  EXPECT_EQ(ping->body, R"({"app":"Tarvolin 3","version":"3.8.1"})");
  ::kill(pid, SIGTERM);
  EXPECT_EQ(waitExit(pid, std::chrono::seconds(10)), 0);
  foreign.stop();
  t.join();
}

TEST(Program, DamagedDataFileStillServes) {
  TempDir dir;
  // The folder is made beforehand so that the program finds the damaged file at its first start.
  std::filesystem::create_directories(dir / "daten");
  writeAll(dir / "daten" / "daten.json", "{kaputt");
  pid_t pid = spawn(dir, {"--ohne-browser"});
  std::string url = waitForUrl(dir / "daten" / "protokoll.txt");
  ASSERT_FALSE(url.empty());
  EXPECT_NE(readAll(dir / "daten" / "protokoll.txt").find("Fehler beim Öffnen der Daten: daten.json kann nicht gelesen werden: "),
            std::string::npos);
  // The program reports the error and goes on serving instead of ending.
  EXPECT_TRUE(call("GET", url + "api/ping"));
  // The damaged file must stay as it is, byte for byte, so that its content can still be rescued.
  EXPECT_EQ(readAll(dir / "daten" / "daten.json"), "{kaputt");
  ::kill(pid, SIGTERM);
  EXPECT_EQ(waitExit(pid, std::chrono::seconds(10)), 0);
}

TEST(Program, DefaultDataFolderIsInTheConfigFolder) {
  TempDir dir;
  // Without the data variable the folder has to come from XDG_CONFIG_HOME, which spawn points into
  // the test folder.
  pid_t pid = spawn(dir, {"--ohne-browser"}, false);
  ASSERT_FALSE(waitForUrl(dir / "config" / "Tarvolin 3" / "protokoll.txt").empty());
  ::kill(pid, SIGTERM);
  EXPECT_EQ(waitExit(pid, std::chrono::seconds(10)), 0);
}
}  // namespace

namespace {
// The decisions of the self-installation that do not depend on Windows: where it installs and
// whether the installed file must be replaced (its version asked through --version).
TEST(SelfInstall, InstalledFileIsReplacedOnlyWhenOlderOrUnreadable) {
  TempDir dir;
  struct Case {
    const char* script;  // the installed file; nullptr: there is none
    bool copy;
  };
  // Versions compare number by number: 3.10.0 is newer than 3.8.1 and stays, though as text it
  // would sort before it. A line end of \r\n does not disturb the comparison. A program that
  // prints 3.9.0 but exits with 1 counts as unreadable and is replaced, as is a missing file.
  for (auto& c : std::vector<Case>{{nullptr, true},
                                   {"#!/bin/sh\necho 3.8.0\n", true},
                                   {"#!/bin/sh\necho ' 3.7.12 '\n", true},
                                   {"#!/bin/sh\necho 3.8.1\n", false},
                                   {"#!/bin/sh\nprintf '3.8.1\\r\\n'\n", false},
                                   {"#!/bin/sh\necho 3.10.0\n", false},
                                   {"#!/bin/sh\necho 3.9.0; exit 1\n", true},
                                   {"kein Programm", true}}) {
    auto installed = dir / "Tarvolin.exe";
    // Each case starts without a file, which is what the first case needs; removing a missing file
    // is no error.
    std::filesystem::remove(installed);
    if (c.script) {
      writeAll(installed, c.script);
      // The script must be executable, because its version is found out by running it.
      std::filesystem::permissions(installed, std::filesystem::perms::owner_all);
    }
    EXPECT_EQ(app::needCopy(installed), c.copy) << (c.script ? c.script : "(missing)");
  }
  // Copied into a string, since the pointer from getenv may no longer hold after setenv. The old
  // value is put back at the end if there was one.
  std::string old = std::getenv("LOCALAPPDATA") ? std::getenv("LOCALAPPDATA") : "";
  ::setenv("LOCALAPPDATA", "/home/jürg/AppData/Local", 1);
  EXPECT_EQ(app::installDir(), "/home/jürg/AppData/Local/Programs/Tarvolin");
  ::unsetenv("LOCALAPPDATA");
  // Without the variable there is no place to install to, and the empty result says so.
  EXPECT_EQ(app::installDir(), "");
  EXPECT_FALSE(app::windowsInstall()) << "this system does not install programs by themselves";
  if (!old.empty()) ::setenv("LOCALAPPDATA", old.c_str(), 1);
}
}  // namespace
