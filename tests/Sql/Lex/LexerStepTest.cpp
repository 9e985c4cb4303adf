/*
 * Runs a StatementLexer over a three-entry toy table and checks which entry wins at a position. An
 * entry is either Simple, with one matcher, or Delimited, with a start matcher and one for the
 * end. stepAt renders a step as category, text and end, or as the failure message, so that
 * outcomes compare as strings.
 */
#include <gtest/gtest.h>

#include <array>
#include <cctype>

#include "Sql/Lex/LexerStep.hpp"

namespace lumra::sql {
namespace {

// The toy table: a one-character "-" or "*" first, then a "--" comment that must end at a line
// feed, then words of ASCII letters.
MatchResult hyphenOrStar(std::string_view t, std::size_t p) {
  return satisfyChar(t, p, [](char32_t c) { return c == '-' || c == '*'; });
}
MatchResult dashes(std::string_view t, std::size_t p) { return matchString(t, p, "--"); }
// In "--x\n" the line feed is at 3, so the match ends at 4. Without a line feed it fails, and the
// comment counts as unfinished.
MatchResult throughLineFeed(std::string_view t, std::size_t p) {
  const std::size_t lf = t.find('\n', p);
  if (lf == std::string_view::npos) return MatchResult::failure(kFailNotEnoughInput);
  return MatchResult::success(lf + 1);
}
MatchResult letters(std::string_view t, std::size_t p) {
  // The range test must come first: std::isalpha is undefined for values that do not fit an
  // unsigned char.
  return takeWhile1Chars(t, p,
                         [](char32_t c) { return c < 0x80 && std::isalpha(static_cast<int>(c)); });
}
MatchResult nothing(std::string_view, std::size_t p) { return MatchResult::success(p); }

// By listed order alone "--x\n" would give TokSpc(-)@1, as the hyphen entry precedes the comment
// entry.
const std::array<TokenTableEntry, 3> kToy = {{
    {TokenCategory::TokSpc, Simple{hyphenOrStar}},
    {TokenCategory::TokCmt, Delimited{dashes, throughLineFeed}},
    {TokenCategory::TokIdn, Simple{letters}},
}};

std::string stepAt(const StatementLexer& lexer, std::string_view text, std::size_t pos = 0) {
  const TokenStepResult r = lexer.step(text, pos);
  if (!r.match.ok()) return "fail:" + std::string(r.match.message());
  return std::string(tokenCategoryName(r.token.category)) + "(" + std::string(r.token.text) + ")@" +
         std::to_string(r.match.end());
}

TEST(LexerStepTest, DelimitedKindsComeFirstAndCommit) {
  const StatementLexer lexer = mkStatementLexer(kToy);
  EXPECT_EQ(stepAt(lexer, "--x\n"), "TokCmt(--x\n)@4");
  EXPECT_EQ(stepAt(lexer, "-x"), "TokSpc(-)@1");
  // The end is counted from the start of the text, not from pos.
  EXPECT_EQ(stepAt(lexer, "-x", 1), "TokIdn(x)@2");
  EXPECT_EQ(stepAt(lexer, "abc-"), "TokIdn(abc)@3");
  // The comment start matched, so neither "-" nor letters are tried after its end fails.
  EXPECT_EQ(stepAt(lexer, "--x"), "fail:not enough input");
  EXPECT_EQ(stepAt(lexer, "%"), "fail:Failed reading: empty");
  EXPECT_EQ(stepAt(mkStatementLexer({}), "a"), "fail:Failed reading: empty");
}

TEST(LexerStepTest, MatchThatConsumesNothingFailsTheStep) {
  // A token of no length would leave a caller that steps from end to end at the same position
  // forever.
  const std::array<TokenTableEntry, 1> table = {{{TokenCategory::TokWht, Simple{nothing}}}};
  EXPECT_EQ(stepAt(mkStatementLexer(table), "a"), "fail:Failed reading: empty");
}

TEST(LexerStepTest, FirstCharacterFilterNeverHidesAMatch) {
  // A filter that admits only "-" must not change what the unfiltered table yields.
  std::array<TokenTableEntry, 3> filtered = kToy;
  // A filter has to admit any character its entry can begin with; "--" begins with a hyphen.
  filtered[1].mayStartWith = [](char32_t c) { return c == '-'; };
  const StatementLexer a = mkStatementLexer(kToy);
  const StatementLexer b = mkStatementLexer(filtered);
  for (std::string_view text : {"--x\n", "-x", "abc", "--x", "\xC3\xA9"}) {
    EXPECT_EQ(stepAt(a, text), stepAt(b, text)) << text;
  }
}

}  // namespace
}  // namespace lumra::sql
