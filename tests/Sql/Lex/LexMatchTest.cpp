/*
 * Checks matchers that take a text and a byte position and give back either an end position or a
 * failure with a message and labels. Small matchers are wrapped in lambdas and handed to the
 * combining ones, which run them at positions of their choosing. The run helper starts at byte 0
 * and folds the result into one string; it drops the labels, so tests of labels read the
 * MatchResult itself.
 */
#include <gtest/gtest.h>

#include "Sql/Lex/LexMatch.hpp"

namespace lumra::sql {
namespace {

// "ok@N" for a success at byte N, or the failure message.
template <typename M>
std::string run(M&& m, std::string_view text) {
  const MatchResult r = m(text, 0);
  return r.ok() ? "ok@" + std::to_string(r.end()) : std::string(r.message());
}

// "-a" differs at its second byte, so more text could not help, while "-" is a proper prefix of
// "--" and fails as unfinished. Case matters, and an empty expected string matches even at the end
// of the text.
TEST(LexMatchTest, MatchStringDistinguishesMismatchFromEndOfText) {
  auto dashes = [](std::string_view t, std::size_t p) { return matchString(t, p, "--"); };
  EXPECT_EQ(run(dashes, "--x"), "ok@2");
  EXPECT_EQ(run(dashes, "-a"), "string");
  EXPECT_EQ(run(dashes, "-"), "not enough input");
  EXPECT_EQ(run(dashes, ""), "not enough input");
  auto lower = [](std::string_view t, std::size_t p) { return matchString(t, p, "select"); };
  EXPECT_EQ(run(lower, "SELECT"), "string");
  auto empty = [](std::string_view t, std::size_t p) { return matchString(t, p, ""); };
  EXPECT_EQ(run(empty, ""), "ok@0");
}

TEST(LexMatchTest, CharacterPrimitivesSeeWholeCodePoints) {
  std::string_view emoji = "\xF0\x9F\x98\x80x";  // U+1F600 then x
  char32_t seen = 0;
  const MatchResult r = satisfyChar(emoji, 0, [&](char32_t c) {
    seen = c;
    return true;
  });
  ASSERT_TRUE(r.ok());
  // The end counts bytes, not characters: the emoji takes four, so x starts at 4.
  EXPECT_EQ(r.end(), 4u);
  EXPECT_EQ(seen, U'\U0001F600');

  const MatchResult atEnd = matchChar("", 0, 'a');
  EXPECT_EQ(atEnd.message(), "not enough input");
  EXPECT_EQ(atEnd.labels(), std::vector<std::string>{"'a'"});
  const MatchResult other = matchChar("b", 0, '\'');
  EXPECT_EQ(other.message(), "Failed reading: satisfy");
  EXPECT_EQ(other.labels(), std::vector<std::string>{"'\\''"});
  // Labels write a non-ASCII character by its decimal code: 0xE9 is 233.
  EXPECT_EQ(charLabel(U'\u00e9'), "'\\233'");
  EXPECT_EQ(charLabel('\n'), "'\\n'");
  EXPECT_TRUE(satisfyChar("a", 0, isAsciiDigit).labels().empty());
}

TEST(LexMatchTest, RunsAndMustConsume) {
  auto digits1 = [](std::string_view t, std::size_t p) {
    return takeWhile1Chars(t, p, isAsciiDigit);
  };
  EXPECT_EQ(run(digits1, "123"), "ok@3");
  EXPECT_EQ(run(digits1, "a1"), "Failed reading: takeWhile1");
  EXPECT_EQ(run(digits1, ""), "not enough input");
  auto skip = [](std::string_view t, std::size_t p) { return skipWhileChars(t, p, isAsciiDigit); };
  EXPECT_EQ(run(skip, ""), "ok@0");
  EXPECT_EQ(run(skip, "a"), "ok@0");
  // On "a" skip succeeds without moving, and mustConsume turns that into a failure; on "1a" it
  // keeps skip's end, 1.
  auto must = [&](std::string_view t, std::size_t p) { return mustConsume(t, p, skip); };
  EXPECT_EQ(run(must, "a"), "Failed reading: empty");
  EXPECT_EQ(run(must, "1a"), "ok@1");
  EXPECT_EQ(run(rejectMatch, "x"), "Failed reading: mzero");
  EXPECT_EQ(run(acceptEmpty, ""), "ok@0");
}

TEST(LexMatchTest, ChoiceAndOptionalRestartWhereTheyBegan) {
  // The first alternative consumes "ab" before failing on "d".
  auto abc = [](std::string_view t, std::size_t p) { return matchString(t, p, "abc"); };
  auto ab = [](std::string_view t, std::size_t p) { return matchString(t, p, "ab"); };
  // abc fails at the third byte, then ab is tried from 0 again, not from 2, and ends at 2.
  EXPECT_EQ(run([&](auto t, auto p) { return firstOf(t, p, abc, ab); }, "abd"), "ok@2");
  EXPECT_EQ(run([&](auto t, auto p) { return skipOptional(t, p, abc); }, "abd"), "ok@0");
  // This is a lookahead: it succeeds where abc fails, and its end stays at the start.
  EXPECT_EQ(run([&](auto t, auto p) { return notFollowedBy(t, p, abc); }, "abd"), "ok@0");
  EXPECT_EQ(run([&](auto t, auto p) { return notFollowedBy(t, p, abc); }, "abc"),
            "Failed reading: mzero");
  EXPECT_EQ(run([](auto t, auto p) { return firstOf(t, p); }, "x"), "Failed reading: empty");
  auto eitherCase = [](std::string_view t, std::size_t p) {
    return matchEitherString(t, p, "B'", "b'");
  };
  EXPECT_EQ(run(eitherCase, "b'1'"), "ok@2");
  EXPECT_EQ(run(eitherCase, "B'"), "ok@2");
  EXPECT_EQ(run(eitherCase, "b"), "not enough input");  // the failure of the second
  EXPECT_EQ(run(eitherCase, "Bx"), "string");
}

TEST(LexMatchTest, SkipThroughCharConsumesOneDelimiter) {
  auto lineBreak = [](char32_t c) { return c == '\r' || c == '\n'; };
  auto through = [&](std::string_view t, std::size_t p) {
    return skipThroughChar(t, p, lineBreak);
  };
  EXPECT_EQ(run(through, "abc\ndef"), "ok@4");
  // The end is just past the carriage return; the line feed is left for the next match.
  EXPECT_EQ(run(through, "abc\r\ndef"), "ok@4");
  // With no delimiter the run reaches the end of the text and still succeeds.
  EXPECT_EQ(run(through, "abc"), "ok@3");
  EXPECT_EQ(run(through, ""), "ok@0");
}

TEST(LexMatchTest, DigitClassesAreAsciiOnly) {
  EXPECT_EQ(run(skipHexDigits, "1aF9'"), "ok@4");
  EXPECT_EQ(run(skipHexDigits, "0x1"), "ok@1");
  EXPECT_EQ(run(skipHexDigits, "DEADbeef"), "ok@8");
  EXPECT_EQ(run(skipHexDigits, "\xEF\xBC\x91"), "ok@0");  // fullwidth 1
  EXPECT_EQ(run(skipBinaryDigits, "0121"), "ok@2");
  EXPECT_EQ(run(skipBinaryDigits, "ab"), "ok@0");
  for (char32_t c : {U'0', U'9', U'a', U'f', U'A', U'F'})
    EXPECT_TRUE(isHexDigitChar(c)) << static_cast<unsigned>(c);
  for (char32_t c : {U'g', U'G', U' ', U'\uFF11', U'\u0663'})
    EXPECT_FALSE(isHexDigitChar(c)) << static_cast<unsigned>(c);
  // The bounds come first and are both included; reversed bounds admit nothing, so 2 is not within
  // 3 to 1.
  EXPECT_TRUE(inIntRange(1, 3, 3));
  EXPECT_FALSE(inIntRange(1, 3, 4));
  EXPECT_FALSE(inIntRange(3, 1, 2));
}

TEST(LexMatchTest, IllFormedBytesAreSingleCharactersOutsideUnicode) {
  // In order: a byte that UTF-8 never uses, a lone lead byte, a sequence cut short, an encoded
  // surrogate and an overlong form. Length 1 lets a scan resume at the very next byte, and a value
  // above 0x10FFFF cannot equal a real character.
  for (std::string_view bad : {"\xFF", "\xC3", "\xE2\x82", "\xED\xA0\x80", "\xC0\xAF"}) {
    const DecodedChar d = decodeChar(bad, 0);
    EXPECT_EQ(d.length, 1u) << bad.size();
    EXPECT_GT(d.codePoint, 0x10FFFFu);
  }
  EXPECT_EQ(decodeChar("\xE2\x82\xAC", 0).codePoint, U'\u20AC');
}

TEST(LexMatchTest, LettersFollowUnicodeCategories) {
  for (char32_t c :
       {U'a', U'\u00e9', U'\u00df', U'\u01C5', U'\u02B0', U'\u00AA', U'\u4E2D', U'\U0001D400'}) {
    EXPECT_TRUE(isUnicodeLetter(c)) << static_cast<unsigned>(c);
  }
  // Digits, a letter number (U+216B), a superscript and a combining mark fall outside the letter
  // categories.
  for (char32_t c : {U'1', U'_', U'\u0663', U'\uFF11', U'\u216B', U'\u00B2', U'\u0301'}) {
    EXPECT_FALSE(isUnicodeLetter(c)) << static_cast<unsigned>(c);
  }
}

}  // namespace
}  // namespace lumra::sql
