/*
 * Checks that text turns into a quoted literal with named and decimal escapes, and that reading
 * the literal gives the text back and reports how much it consumed.
 */
#include <gtest/gtest.h>

#include "Entity/Types/QuotedLiteral.hpp"

namespace lumra::entity {
namespace {

TEST(QuotedLiteralTest, EscapesAsDisplaysWriteThem) {
  struct Case {
    std::string_view text;
    std::string_view quoted;
  };
  // The empty escape \& keeps neighbours apart: \SO before H would read as \SOH, and \233 before 1
  // as \2331.
  const Case cases[] = {
      {"", R"("")"},
      {"plain ~text", R"("plain ~text")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\t\a\b\v\f\r", R"("\n\t\a\b\v\f\r")"},
      {std::string_view("\0\x01\x1f\x7f", 4), R"("\NUL\SOH\US\DEL")"},
      {"\x0eH", R"("\SO\&H")"},
      {"\x0e"
       "A",
       R"("\SOA")"},
      {"\xc3\xa9", R"("\233")"},
      {"\xc3\xa9"
       "1",
       R"("\233\&1")"},
      {"\xc3\xa9x", R"("\233x")"},
      {"\xf0\x90\x90\x80", R"("\66560")"},
      {"\xff", R"("\65533")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quotedLiteral(c.text), c.quoted) << c.quoted;
    const auto read = readQuotedLiteral(c.quoted);
    ASSERT_TRUE(read.has_value()) << c.quoted;
    // A malformed byte is written as 65533, the replacement character, so the original cannot come
    // back.
    if (c.text != "\xff") {
      EXPECT_EQ(read->text, c.text) << c.quoted;
    }
    EXPECT_EQ(read->consumed, c.quoted.size());
  }
}

TEST(QuotedLiteralTest, ReadRejectsMalformedLiterals) {
  // 1114112 is 0x110000, one past the last Unicode code point.
  for (std::string_view text : {"", "abc", R"("open)", R"("\q")", R"("\)", R"("\1114112")"}) {
    EXPECT_FALSE(readQuotedLiteral(text).has_value()) << text;
  }
  EXPECT_EQ(readQuotedLiteral(R"("\x41\o101\^A")")->text, "AA\x01");
}

}  // namespace
}  // namespace lumra::entity
