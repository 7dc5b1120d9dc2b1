// The HTTP server on a real socket: request bodies as the browser sends them.
#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "http/form.h"
#include "pages/routes.h"
#include "http/server.h"

namespace {
// Runs a real server on its own thread. The handler stores what it parsed in fields, and the test
// reads it after the response has arrived.
struct Served : ::testing::Test {
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> fields;  // of the last request
  HttpServer server{[this](const Request& r, Response& w) {
    Form f(r);
    // The handler runs on a thread of the server, so fields is shared with the test and both sides
    // take mu.
    std::lock_guard lk(mu);
    fields.clear();
    // Fields are gathered name by name, not in the order sent. Order is kept only among values
    // with the same name.
    for (auto* name : {"id", "p_text", "p_qty", "bild"})
      for (auto& v : f.all(name)) fields.emplace_back(name, v);
    if (auto* file = f.file("bild")) fields.emplace_back("bild.file", file->filename + ":" + file->content);
    w.status = 200;
    w.body = "ok";
  }};
  int port = 0;
  std::thread serving;

  void SetUp() override {
    // Port 0 lets the system choose a free one, so parallel test runs do not collide. bind returns
    // the port actually taken.
    auto p = server.bind("127.0.0.1", 0);
    ASSERT_TRUE(p);
    port = *p;
    // serve blocks until stop is called, so it needs its own thread.
    serving = std::thread([this] { (void)server.serve(std::chrono::milliseconds(500)); });
  }
  void TearDown() override {
    // stop has to come before join, because the serving thread does not return by itself.
    server.stop(std::chrono::seconds(2));
    serving.join();
  }
  httplib::Client client() { return httplib::Client("127.0.0.1", port); }
};

TEST_F(Served, LargeFormsArriveWholeAndOversizedOnesAreRefusedInGerman) {
  // 100 rows of a rental: well above the 8 KiB the library would take by itself
  std::string body = "id=7";
  // A row is about 179 bytes, which makes nearly 17,900 in all. The numbered rows show whether one
  // was lost or moved.
  for (int i = 0; i < 100; ++i) body += "&p_text=Zeile+" + std::to_string(i) + "+" + std::string(150, 'x') + "&p_qty=1.005";
  ASSERT_GT(body.size(), 16000u);
  auto res = client().Post("/vermietungen/bearbeiten", body, "application/x-www-form-urlencoded");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  {
    std::lock_guard lk(mu);
    // One id, 100 texts and 100 quantities. By the handler's order the id is at 0, the texts at 1
    // to 100 and the quantities at 101 to 200.
    ASSERT_EQ(fields.size(), 201u);
    EXPECT_EQ(fields[0], (std::pair<std::string, std::string>{"id", "7"}));
    EXPECT_EQ(fields[100].second, "Zeile 99 " + std::string(150, 'x'));
    EXPECT_EQ(fields[200].second, "1.005");
  }

  // The value alone is 10 bytes over 1 MiB, so the form is just past the limit.
  std::string huge = "p_text=" + std::string((1u << 20) + 10, 'a');
  auto refused = client().Post("/vermietungen/bearbeiten", huge, "application/x-www-form-urlencoded");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 413);
  EXPECT_EQ(refused->body, "Das Formular ist zu gross (höchstens 1 MB).");
}

TEST_F(Served, MultipartFormsKeepTheirFieldsInOrder) {
  httplib::MultipartFormDataItems items{{"p_text", "b", "", ""},
                                        {"id", "3", "", ""},
                                        {"p_text", "a", "", ""},
                                        {"bild", "\x89PNG", "logo.png", "image/png"}};
  auto res = client().Post("/einstellungen/logos", items);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  std::lock_guard lk(mu);
  // The id comes first because the handler asks for it first. The two texts keep the order sent,
  // "b" before "a". The upload appears only as a file, not also as a text value of "bild".
  std::vector<std::pair<std::string, std::string>> want{
      {"id", "3"}, {"p_text", "b"}, {"p_text", "a"}, {"bild.file", "logo.png:\x89PNG"}};
  EXPECT_EQ(fields, want);
}
// A server with the program's own precheck, spoken to on a raw socket.
struct Checked : ::testing::Test {
  // Atomic because the server's threads raise it while the test thread reads it.
  std::atomic<int> handled{0};
  HttpServer server{[this](const Request&, Response& w) {
                      ++handled;
                      w.status = 200;
                      w.body = "ok";
                    },
                    pages::requestPrecheck};
  int port = 0;
  std::thread serving;
  void SetUp() override {
    port = *server.bind("127.0.0.1", 0);
    serving = std::thread([this] { (void)server.serve(std::chrono::milliseconds(500)); });
  }
  void TearDown() override {
    server.stop(std::chrono::seconds(2));
    serving.join();
  }
  // Sends the head only and reads the answer's status line; the body announced is never sent.
  std::string statusLine(const std::string& head) {
    // A raw socket is needed because an HTTP client would send the announced body as well, and
    // then an early answer could not be told from a late one.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return "keine Verbindung";
    // If the server waited for the body, neither side would go on. After three seconds recv gives
    // up and the empty result fails the comparison.
    timeval tv{3, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::send(fd, head.data(), head.size(), 0);
    char buf[512];
    // One read is enough, as just the first line of the answer is wanted. On an error or timeout n
    // is not positive and the result is an empty string.
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    ::close(fd);
    std::string out(buf, n > 0 ? static_cast<size_t>(n) : 0);
    return out.substr(0, out.find("\r\n"));
  }
};

TEST_F(Checked, RequestsAreRefusedBeforeTheirBodyIsRead) {
  // The headers are built here because the port is not known before SetUp has bound the server.
  std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  std::string origin = "Origin: http://127.0.0.1:" + std::to_string(port) + "\r\n";
  // Origin is judged before size: 200 MB without an Origin gives 403, not 413. A chunked body
  // announces no length and gets 411. The size limit depends on the route.
  struct Case {
    std::string head;
    const char* status;
  } cases[] = {
      // another site's page posting 200 MB: answered at once, nothing read
      {"POST /kunden/bearbeiten HTTP/1.1\r\n" + host + "Origin: http://evil.example\r\nContent-Type: "
       "application/x-www-form-urlencoded\r\nContent-Length: 200000000\r\n\r\n", "HTTP/1.1 403 Forbidden"},
      {"POST /kunden/bearbeiten HTTP/1.1\r\n" + host + "Content-Length: 200000000\r\n\r\n", "HTTP/1.1 403 Forbidden"},
      {"POST /kunden/bearbeiten HTTP/1.1\r\nHost: evil.example\r\n" + origin + "Content-Length: 5\r\n\r\n", "HTTP/1.1 403 Forbidden"},
      // our own page, but more than the route takes
      {"POST /kunden/bearbeiten HTTP/1.1\r\n" + host + origin + "Content-Length: 2000000\r\n\r\n",
       "HTTP/1.1 413 Payload Too Large"},
      {"POST /einstellungen/logos/hochladen HTTP/1.1\r\n" + host + origin + "Content-Length: 30000000\r\n\r\n",
       "HTTP/1.1 413 Payload Too Large"},
      {"POST /daten/hochladen HTTP/1.1\r\n" + host + origin + "Content-Length: 300000000\r\n\r\n",
       "HTTP/1.1 413 Payload Too Large"},
      {"POST /kunden/bearbeiten HTTP/1.1\r\n" + host + origin + "Transfer-Encoding: chunked\r\n\r\n",
       "HTTP/1.1 411 Length Required"},
      {"POST /api/ping HTTP/1.1\r\n" + host + "Content-Length: 4000\r\n\r\n", "HTTP/1.1 413 Payload Too Large"},
  };
  for (auto& c : cases) EXPECT_EQ(statusLine(c.head), c.status) << c.head.substr(0, 60);
  // None of the refused requests may have reached the handler.
  EXPECT_EQ(handled.load(), 0);
  // a form from our own page within the limit reaches the handler
  EXPECT_EQ(statusLine("POST /kunden/bearbeiten HTTP/1.1\r\n" + host + origin + "Content-Length: 3\r\n\r\nx=1"),
            "HTTP/1.1 200 OK");
  EXPECT_EQ(handled.load(), 1);
  // the identity answers a post from anywhere, as a GET
  EXPECT_EQ(statusLine("POST /api/ping HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n"), "HTTP/1.1 200 OK");
  EXPECT_EQ(handled.load(), 2);
}
TEST(ServerStop, RequestsOutlastingTheGraceAreReportedSoTheProcessEndsWithoutFreeing) {
  std::atomic<bool> inside{false};
  auto server = std::make_unique<HttpServer>([&](const Request&, Response& w) {
    inside = true;
    // The handler sleeps 1500 ms and stop waits 100 ms, so the request is certain to outlast the
    // grace.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    w.body = "spät";
  });
  int port = *server->bind("127.0.0.1", 0);
  // serve must still return true: a request left running is reported by leftBehind, not as a
  // failure to serve.
  std::thread serving([&] { EXPECT_TRUE(server->serve(std::chrono::milliseconds(200))); });
  std::thread client([port] { (void)httplib::Client("127.0.0.1", port).Get("/langsam"); });
  while (!inside) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Called only once the handler is known to be running. Stopping earlier could find no request to
  // wait for.
  server->stop(std::chrono::milliseconds(100));
  serving.join();
  EXPECT_TRUE(server->leftBehind());
  // The client thread has to be joined before it goes out of scope, or its destructor would end
  // the process.
  client.join();
}
}  // namespace
