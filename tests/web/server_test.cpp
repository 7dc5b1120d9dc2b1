// The HTTP server on a real socket: request bodies as the browser sends them.
#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>
#include <thread>

#include "web/form.h"
#include "web/server.h"

namespace {
// The handler runs on the server's side and leaves what it parsed in fields; the test reads it
// once the response has arrived. mu guards fields on both sides.
struct Served : ::testing::Test {
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> fields;  // of the last request
  HttpServer server{[this](const Request& r, Response& w) {
    Form f(r);
    std::lock_guard lk(mu);
    fields.clear();
    // The fields are grouped by this list of names, not by their place in the body; only values of
    // the same name keep the order they were sent in.
    for (auto* name : {"id", "p_text", "p_qty", "bild"})
      for (auto& v : f.all(name)) fields.emplace_back(name, v);
    if (auto* file = f.file("bild")) fields.emplace_back("bild.file", file->filename + ":" + file->content);
    w.status = 200;
    w.body = "ok";
  }};
  int port = 0;
  std::thread serving;

  void SetUp() override {
    // Port 0 lets the system pick a free one, and binding before the thread starts means the port
    // is known to the test.
    auto p = server.bind("127.0.0.1", 0);
    ASSERT_TRUE(p);
    port = *p;
    serving = std::thread([this] { (void)server.serve(std::chrono::milliseconds(500)); });
  }
  void TearDown() override {
    // stop comes first, because join waits until serve returns.
    server.stop(std::chrono::seconds(2));
    serving.join();
  }
  httplib::Client client() { return httplib::Client("127.0.0.1", port); }
};

TEST_F(Served, LargeFormsArriveWholeAndOversizedOnesAreRefusedInGerman) {
  // 100 rows of a rental: well above the 8 KiB the library would take by itself
  std::string body = "id=7";
  // Each + is decoded to a blank. A row takes 178 or 179 bytes, which makes a body of 17894 bytes.
  for (int i = 0; i < 100; ++i) body += "&p_text=Zeile+" + std::to_string(i) + "+" + std::string(150, 'x') + "&p_qty=1.005";
  ASSERT_GT(body.size(), 16000u);
  auto res = client().Post("/vermietungen/bearbeiten", body, "application/x-www-form-urlencoded");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  {
    std::lock_guard lk(mu);
    // One id, 100 texts and 100 quantities, grouped by name: index 0 is the id, 1 to 100 are the
    // texts and 101 to 200 the quantities.
    ASSERT_EQ(fields.size(), 201u);
    EXPECT_EQ(fields[0], (std::pair<std::string, std::string>{"id", "7"}));
    EXPECT_EQ(fields[100].second, "Zeile 99 " + std::string(150, 'x'));
    EXPECT_EQ(fields[200].second, "1.005");
  }

  // The body has 7 + 1048576 + 10 bytes, 17 more than 1 MiB.
  std::string huge = "p_text=" + std::string((1u << 20) + 10, 'a');
  auto refused = client().Post("/vermietungen/bearbeiten", huge, "application/x-www-form-urlencoded");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 413);
  EXPECT_EQ(refused->body, "Das Formular ist zu gross (höchstens 1 MB).");
}

TEST_F(Served, MultipartFormsKeepTheirFieldsInOrder) {
  // id is sent between the two texts, and "b" before "a", so sorting by value would show. The byte
  // 0x89 is no valid UTF-8 start and must arrive unchanged.
  httplib::MultipartFormDataItems items{{"p_text", "b", "", ""},
                                        {"id", "3", "", ""},
                                        {"p_text", "a", "", ""},
                                        {"bild", "\x89PNG", "logo.png", "image/png"}};
  auto res = client().Post("/einstellungen/logos", items);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  std::lock_guard lk(mu);
  // "bild" appears only as a file: a part with a file name is not listed among the plain values.
  std::vector<std::pair<std::string, std::string>> want{
      {"id", "3"}, {"p_text", "b"}, {"p_text", "a"}, {"bild.file", "logo.png:\x89PNG"}};
  EXPECT_EQ(fields, want);
}
}  // namespace
