// The quick JSON checker of the data-file reader: it agrees with the full reader on what is
// JSON, and the ends it notes let the scanner skip nested values correctly.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "store/json_in.h"
#include "store/model.h"

namespace {

TEST(JsonCheck, AgreesWithTheReader) {
  const std::string cases[] = {
      "{}", "[]", "  {\"a\" : [1, -0, 0.5, -1.25e-3, 1E+2, true, false, null, \"x\"]}  ", "\"\"", "0", "-0.0e0",
      "\"\\u00e4\\ud83d\\ude00 \\\" \\\\ \\/ \\b \\f \\n \\r \\t\"", "\"\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80\"",
      "1e308", "1e-400", std::string(400, '9'), "{\"a\":{\"b\":{\"c\":[[],[{}]]}}}",
      // refused
      "", " ", "{", "}", "[1,]", "{\"a\":1,}", "{\"a\" 1}", "{a:1}", "[1 2]", "01", "-", "1.", ".5", "1e", "+1",
      "1e400", "-1e309", "nul", "truex", "[1] 2", "\"\\x\"", "\"\\u12\"", "\"\\ud800\"", "\"\\udc00\"",
      "\"\\ud800\\u0041\"", "\"\t\"", std::string("\"\0\"", 3), "\"\xc0\xaf\"", "\"\xe0\x80\xaf\"",
      "\"\xed\xa0\x80\"", "\"\xf4\x90\x80\x80\"", "\"\xff\"", "\"\xc3\"", "\"abc", "[\"\xc3\xa4\",]",
      "\xef\xbb\xbf{}",  // a byte order mark: the reader takes it, the checker leaves it to the reader
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(testing::PrintToString(text));
    bool reader = nlohmann::json::accept(text);
    auto s = jsonin::Structure::check(text);
    EXPECT_EQ(s.has_value(), reader);
    if (s && (*s)->indexed()) {
      EXPECT_TRUE(reader) << "the checker never takes what the reader refuses";
    }
    if (!s) {
      EXPECT_EQ(s.error().msg, jsonin::validate(text).error().msg) << "the reader's message";
    }
  }
}

TEST(JsonCheck, NestedValuesAreSkippedWhole) {
  std::string text = R"({"customers": [{"id": 1, "last_name": "A]}\"", "zukunft": {"x": [1, {"y": "}"}]}},
    {"id": 2, "last_name": "B"}], "next_id": 3, "neu": [[1], {"a": []}]})";
  auto s = jsonin::Structure::check(text);
  ASSERT_TRUE(s);
  EXPECT_TRUE((*s)->indexed());
  auto d = decodeData(text);
  ASSERT_TRUE(d) << d.error().msg;
  ASSERT_EQ(d->customers.size(), 2u);
  EXPECT_EQ(d->customers[0].last_name, "A]}\"");
  EXPECT_EQ(d->customers[0].X.at("zukunft"), R"({"x": [1, {"y": "}"}]})");
  EXPECT_EQ(d->customers[1].id, 2);
  EXPECT_EQ(d->next_id, 3);
  EXPECT_EQ(d->Extra.at("neu"), R"([[1], {"a": []}])");
}
}  // namespace
