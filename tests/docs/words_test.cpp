// The document words: every language has every word with the same places, and they are filled.
#include <gtest/gtest.h>

#include <set>

#include "docs/words.h"

namespace {
// The word tables are compared language by language with German, which comes first and serves as
// the reference and the fallback. The helper collects marks of the form {x} as a set, so a
// translation may reorder or repeat them but not lose or add one. The second test fills the marks
// and checks what an unknown language gives.
std::set<std::string> placesIn(std::string_view text) {
  std::set<std::string> out;
  for (size_t i = 0; i + 2 < text.size(); ++i)
    if (text[i] == '{' && text[i + 2] == '}') out.insert(std::string(text.substr(i, 3)));
  return out;
}

TEST(DocWords, EveryLanguageHasEveryWordWithItsPlaces) {
  ASSERT_EQ(docs::languages()[0].code, "de");
  for (auto& l : docs::languages())
    for (int i = 0; i < static_cast<int>(docs::Word::Count); ++i) {
      auto w = static_cast<docs::Word>(i);
      EXPECT_TRUE(docs::hasWord(l.code, w)) << "word " << i << " is missing in " << l.code;
      EXPECT_EQ(placesIn(docs::word(l.code, w)), placesIn(docs::word("de", w))) << "word " << i << " in " << l.code;
    }
}

TEST(DocWords, FilledInTheDocumentsLanguage) {
  using docs::Word;
  EXPECT_EQ(docs::word("fr", Word::VatAtOn, {"8.1", "500.00"}), "TVA 8.1 % sur CHF 500.00");
  EXPECT_EQ(docs::word("it", Word::PageOf, {"2", "3"}), "Pagina 2 di 3");
  EXPECT_EQ(docs::word("de", Word::PageOf, {"2", "3"}), "Seite 2 von 3");
  EXPECT_EQ(docs::word("en", Word::Receipt), "Receipt");
  // an unknown or missing language makes German documents
  EXPECT_EQ(docs::documentLanguage(""), "de");
  EXPECT_EQ(docs::documentLanguage("rm"), "de");
  EXPECT_EQ(docs::word("rm", Word::Invoice), "Rechnung");
  // Codes are compared exactly, so capitals are not recognised.
  EXPECT_FALSE(docs::languageKnown("FR"));
  EXPECT_EQ(docs::footerKey("invoice_footer", "de"), "invoice_footer");
  // German uses the plain key, another known language adds its code, and an unknown one falls back
  // to the plain key.
  EXPECT_EQ(docs::footerKey("offer_footer", "it"), "offer_footer_it");
  EXPECT_EQ(docs::footerKey("offer_footer", "xx"), "offer_footer");
}
}  // namespace
