/*
 * Checks the byte arithmetic that keeps UTF-8 text whole: finding the first malformed sequence,
 * cutting text to a byte limit, and moving a position forward to a character boundary. Positions
 * and limits are byte counts, and the samples mix one-, two- and four-byte characters so that some
 * land inside a character.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "Support/Utf8.hpp"

namespace lumra::support {
namespace {

TEST(Utf8Test, FirstInvalidUtf8FindsTheFirstMalformedSequence) {
  struct Case {
    std::string_view text;
    std::optional<std::size_t> expected;
  };
  // The expected value is the offset where the malformed sequence starts: two good bytes before C0
  // AF give 2.
  const Case cases[] = {
      {"", std::nullopt},
      {"plain", std::nullopt},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", std::nullopt},
      {"a\xC3", 1},                 // cut short
      {"ab\xC0\xAF", 2},            // overlong slash
      {"\xED\xA0\x80", 0},          // encoded surrogate
      {"ok\xF4\x90\x80\x80", 2},    // above U+10FFFF
      {"\xC3\xA9\xFF\xC3\xA9", 2},  // stray byte after a good sequence
  };
  for (const Case& c : cases) {
    EXPECT_EQ(firstInvalidUtf8(c.text), c.expected) << testing::PrintToString(std::string(c.text));
  }
}

TEST(Utf8Test, Utf8PrefixEndsBetweenCharacters) {
  const std::string text = "ab\xC3\xA9\xF0\x9F\x98\x80z";  // a b é 😀 z
  // é fills bytes 2 and 3 and 😀 bytes 4 to 7, so limit 3 falls back to 2 and limit 7 to 4. A limit
  // past the 9 bytes gives the whole text.
  const std::pair<std::size_t, std::string_view> cases[] = {{0, ""},
                                                            {1, "a"},
                                                            {2, "ab"},
                                                            {3, "ab"},
                                                            {4, "ab\xC3\xA9"},
                                                            {7, "ab\xC3\xA9"},
                                                            {8, "ab\xC3\xA9\xF0\x9F\x98\x80"},
                                                            {9, text},
                                                            {100, text}};
  for (const auto& [limit, prefix] : cases) EXPECT_EQ(utf8Prefix(text, limit), prefix) << limit;
}

TEST(Utf8Test, Utf8BoundaryFromSkipsTheRestOfACharacter) {
  const std::string text = "ab\xC3\xA9\xF0\x9F\x98\x80";  // a b é 😀
  // Inside a character the position moves up to its end: 3 to 4, 5 and 7 to 8. A boundary stays
  // where it is, the end of the text included.
  const std::pair<std::size_t, std::size_t> cases[] = {{0, 0}, {2, 2}, {3, 4}, {4, 4},
                                                       {5, 8}, {7, 8}, {8, 8}};
  for (const auto& [pos, boundary] : cases) EXPECT_EQ(utf8BoundaryFrom(text, pos), boundary) << pos;
}

}  // namespace
}  // namespace lumra::support
