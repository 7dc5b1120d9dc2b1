// The document words: every language has every word with the same places, and they are filled.
#include <gtest/gtest.h>

#include <set>

#include "documents/words.h"

namespace {
// Collects the distinct three-byte markers of the form "{x}", whatever stands in the middle. A
// text "{0} a {1} b {0}" gives the two entries "{0}" and "{1}", so languages may order or repeat
// their places differently.
std::set<std::string> placesIn(std::string_view text) {
  std::set<std::string> out;
  // Adding to i keeps the bound right for texts shorter than two bytes, where size() - 2 would
  // wrap around to a huge number.
  for (size_t i = 0; i + 2 < text.size(); ++i)
    if (text[i] == '{' && text[i + 2] == '}') out.insert(std::string(text.substr(i, 3)));
  return out;
}

TEST(DocWords, EveryLanguageHasEveryWordWithItsPlaces) {
  // German is the reference for the comparison below, so it has to be in the list, and it has to
  // come first.
  ASSERT_EQ(documents::languages()[0].code, "de");
  for (auto& l : documents::languages())
    for (int i = 0; i < static_cast<int>(documents::Word::Count); ++i) {
      auto w = static_cast<documents::Word>(i);
      EXPECT_TRUE(documents::hasWord(l.code, w)) << "word " << i << " is missing in " << l.code;
      EXPECT_EQ(placesIn(documents::word(l.code, w)), placesIn(documents::word("de", w))) << "word " << i << " in " << l.code;
    }
}

TEST(DocWords, FilledInTheDocumentsLanguage) {
  using documents::Word;
  EXPECT_EQ(documents::word("fr", Word::VatAtOn, {"8.1", "500.00"}), "TVA 8.1 % sur CHF 500.00");
  EXPECT_EQ(documents::word("it", Word::PageOf, {"2", "3"}), "Pagina 2 di 3");
  EXPECT_EQ(documents::word("de", Word::PageOf, {"2", "3"}), "Seite 2 von 3");
  EXPECT_EQ(documents::word("en", Word::Receipt), "Receipt");
  // an unknown or missing language makes German documents
  EXPECT_EQ(documents::documentLanguage(""), "de");
  EXPECT_EQ(documents::documentLanguage("rm"), "de");
  EXPECT_EQ(documents::word("rm", Word::Invoice), "Rechnung");
  // Language codes are compared with their case: "fr" is known, "FR" is not.
  EXPECT_FALSE(documents::languageKnown("FR"));
  // German uses the bare key, another known language appends its code, and an unknown one falls
  // back to the bare key.
  EXPECT_EQ(documents::footerKey("invoice_footer", "de"), "invoice_footer");
  EXPECT_EQ(documents::footerKey("offer_footer", "it"), "offer_footer_it");
  EXPECT_EQ(documents::footerKey("offer_footer", "xx"), "offer_footer");
}
}  // namespace
