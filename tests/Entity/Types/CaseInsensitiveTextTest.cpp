#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

#include "Entity/Types/CaseInsensitiveText.hpp"
#include "Support/Json/Json.hpp"
#include "Support/Json/JsonDecode.hpp"

namespace lumra::entity {
namespace {

TEST(CaseInsensitiveTextTest, FoldsWithTheFullUnicodeFoldings) {
  struct Case {
    std::string_view input;
    std::string_view folded;
  };
  const Case cases[] = {
      {"", ""},
      {"Ab@Example.COM", "ab@example.com"},
      {"Stra\u00dfe", "strasse"},                        // sharp s: two letters
      {"\u1e9e", "ss"},                                  // capital sharp s
      {"\u03a3\u03c2\u03c3", "\u03c3\u03c3\u03c3"},      // sigma, final and capital
      {"\u00b5", "\u03bc"},                              // micro sign to mu
      {"\u0130", "i\u0307"},                             // capital I with dot above
      {"\u0131", "\u0131"},                              // dotless i has no folding
      {"\U00010400\U00010427", "\U00010428\U0001044f"},  // Deseret, outside the BMP
      {"\uab70\uabbf", "\u13a0\u13ef"},                  // Cherokee small letters fold to capitals
      {"\u13a0\u13f8", "\u13a0\u13f0"},                  // ... and capitals stay
      // Characters assigned after Unicode 8.0 stay as they are, also between folded ones: the
      // Osage capital letters (9.0), Adlam (9.0) and Georgian Mtavruli (11.0).
      {"\U000104b0", "\U000104b0"},
      {"A\U000104b0B\U0001e900\u1c90\u00c9", "a\U000104b0b\U0001e900\u1c90\u00e9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(foldCase(c.input), c.folded) << c.input;
  }
}

TEST(CaseInsensitiveTextTest, FoldsLongTextsWithoutSplittingACharacter) {
  // Long enough to be folded in pieces; the two-byte letters straddle every piece boundary.
  std::string text;
  std::string expected;
  for (int i = 0; i < 700000; ++i) {
    text += "\u00c9";
    expected += "\u00e9";
  }
  text += "A";
  expected += "a";
  EXPECT_EQ(foldCase(text), expected);
}

TEST(CaseInsensitiveTextTest, ComparesAndHashesByTheFoldedText) {
  const CaseInsensitiveText mixed("Ab@Example.com");
  const CaseInsensitiveText lower("ab@example.COM");
  EXPECT_EQ(mixed, lower);
  EXPECT_EQ(mixed.givenText(), "Ab@Example.com");
  EXPECT_EQ(std::unordered_set<CaseInsensitiveText>({mixed, lower}).size(), 1U);
  EXPECT_EQ(CaseInsensitiveText("gro\u00df"), CaseInsensitiveText("GROSS"));
  EXPECT_NE(CaseInsensitiveText("\u0131"), CaseInsensitiveText("i"));
  EXPECT_LT(CaseInsensitiveText("B"), CaseInsensitiveText("c"));
}

TEST(CaseInsensitiveTextTest, StoredAsTheFoldedText) {
  const CaseInsensitiveText text("Stra\u00dfe@X.org");
  EXPECT_EQ(ciTextToPersistValue(text), PersistValue(PersistText{"strasse@x.org"}));
  EXPECT_EQ(ciTextToPersistValue(CaseInsensitiveText("A@B")),
            ciTextToPersistValue(CaseInsensitiveText("a@b")));
  EXPECT_EQ(showSqlType(ciTextSqlType()), "SqlString");
  // An address with a character newer than the folding tables keeps it in the stored form.
  EXPECT_EQ(ciTextToPersistValue(CaseInsensitiveText("Ab\U000104b0@X.org")),
            PersistValue(PersistText{"ab\U000104b0@x.org"}));

  const auto back = ciTextFromPersistValue(ciTextToPersistValue(text));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value().givenText(), "strasse@x.org");
  EXPECT_EQ(back.value(), text);

  const auto bytes = ciTextFromPersistValue(PersistByteString{"ABC\xff"});
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(bytes.value().foldedText(), "abc\ufffd");
  EXPECT_EQ(ciTextFromPersistValue(PersistNull{}).failureText(), "Unexpected null");
  EXPECT_EQ(ciTextFromPersistValue(PersistDbSpecific{"a"}).failureText(),
            "Cannot convert PersistDbSpecific to Text");
}

TEST(CaseInsensitiveTextTest, JsonCarriesTheGivenText) {
  EXPECT_EQ(support::writeJson(ciTextToJSON(CaseInsensitiveText("Ab"))), "\"Ab\"");
  const auto read = support::decodeJson("\"Ab\"", ciTextFromJSON);
  EXPECT_EQ(read.givenText(), "Ab");
  EXPECT_EQ(read.foldedText(), "ab");
  EXPECT_THROW(support::decodeJson("1", ciTextFromJSON), support::JsonDecodeError);
}

}  // namespace
}  // namespace lumra::entity
