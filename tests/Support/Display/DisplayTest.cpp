/*
 * Compares displayed values with exact expected texts, from quoted strings and numbers up to
 * optionals, lists, constructors and records. Larger displays are built from texts already
 * rendered by the smaller ones, and a precedence argument tells a value whether it stands as an
 * argument and so may need parentheses.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "Support/Display/Display.hpp"

namespace lumra::support {
namespace {

TEST(DisplayTest, QuotedLiterals) {
  struct Case {
    std::string_view text;
    std::string_view shown;
  };
  // The \& keeps an escape from swallowing what follows: \SO before H would read as \SOH, and \233
  // before 1 as \2331. Before x nothing is needed. A byte that isn't valid UTF-8 is shown by its
  // own number, as 255 here. Some inputs are split into two literals because a C++ hex escape
  // would otherwise take in the next character.
  const Case cases[] = {
      {"", R"("")"},
      {"PRIMARY", R"("PRIMARY")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"line\nbreak\t\r", R"("line\nbreak\t\r")"},
      {"\a\b\v\f", R"("\a\b\v\f")"},
      {std::string_view("\0\x01\x1b\x1f\x7f", 5), R"("\NUL\SOH\ESC\US\DEL")"},
      {"\x0eH\x0eX", R"("\SO\&H\SOX")"},
      {"\xC3\xA9", R"("\233")"},
      {"\xC3\xA9"
       "1",
       R"("\233\&1")"},
      {"\xC3\xA9x", R"("\233x")"},
      {"\xF0\x9F\x98\x80", R"("\128512")"},
      {"a\xFF"
       "b",
       R"("a\255b")"},
  };
  for (const auto& c : cases) EXPECT_EQ(displayText(c.text), c.shown) << c.text;
  // Bytes are never decoded as UTF-8.
  EXPECT_EQ(displayBytes("\xC3\xA9"
                         "7"),
            R"("\195\169\&7")");
}

// Magnitudes from 0.1 up to but excluding 10^7 appear in plain form, others with an exponent:
// 1234567.0 stays as it is, while 12345678 becomes 1.2345678e7. As an argument a number with a
// minus sign gets parentheses, negative zero and negative infinity included.
TEST(DisplayTest, Numbers) {
  struct DoubleCase {
    double value;
    std::string_view top;
    std::string_view argument;
  };
  const DoubleCase doubles[] = {
      {0.0, "0.0", "0.0"},
      {-0.0, "-0.0", "(-0.0)"},
      {1.5, "1.5", "1.5"},
      {100.0, "100.0", "100.0"},
      {0.1, "0.1", "0.1"},
      {0.25, "0.25", "0.25"},
      {1234567.0, "1234567.0", "1234567.0"},
      {1e7, "1.0e7", "1.0e7"},
      {12345678.0, "1.2345678e7", "1.2345678e7"},
      {0.01, "1.0e-2", "1.0e-2"},
      {0.05, "5.0e-2", "5.0e-2"},
      {-2.5, "-2.5", "(-2.5)"},
      {std::numeric_limits<double>::infinity(), "Infinity", "Infinity"},
      {-std::numeric_limits<double>::infinity(), "-Infinity", "(-Infinity)"},
      {std::nan(""), "NaN", "NaN"},
      // The interval ends are excluded: 10^23 is the upper end of its double's interval.
      {1e23, "9.999999999999999e22", "9.999999999999999e22"},
  };
  for (const auto& c : doubles) {
    EXPECT_EQ(displayDouble(c.value), c.top) << c.top;
    EXPECT_EQ(displayDouble(c.value, kArgumentPrecedence), c.argument) << c.top;
  }
  EXPECT_EQ(displayInt(-7), "-7");
  EXPECT_EQ(displayInt(-7, kArgumentPrecedence), "(-7)");
  EXPECT_EQ(displayInt(42, kArgumentPrecedence), "42");

  struct DecimalCase {
    std::string_view text;
    std::string_view shown;
  };
  // Moving the point behind the leading digit of 11111 adds 4 to the exponent, which takes it past
  // the largest 64-bit integer; the shown exponent must not wrap.
  const DecimalCase decimals[] = {
      {"-12.5", "-12.5"},
      {"-0.5", "-0.5"},
      {"1.50", "1.5"},
      {"0", "0.0"},
      {"100", "100.0"},
      {"0.01", "1.0e-2"},
      {"1e999999999", "1.0e999999999"},
      // exponents at the edge of the held range, shown with the leading digit's exponent
      {"11111e9223372036854775807", "1.1111e9223372036854775811"},
      {"1e-9223372036854775808", "1.0e-9223372036854775808"},
      {"-1", "-1.0"},
  };
  for (const auto& c : decimals) {
    EXPECT_EQ(displayDecimal(*JsonNumber::fromText(c.text)), c.shown) << c.text;
  }
}

TEST(DisplayTest, OptionalsListsRecordsAndConstructors) {
  // Receives the precedence from its caller, which is how the -3 inside Just gets its parentheses.
  const auto showInt = [](std::int64_t v, int p) { return displayInt(v, p); };
  EXPECT_EQ(displayOptional(std::optional<std::int64_t>(), showInt), "Nothing");
  EXPECT_EQ(displayOptional(std::optional<std::int64_t>(-3), showInt), "Just (-3)");
  EXPECT_EQ(displayOptional(std::optional<std::int64_t>(3), showInt, kArgumentPrecedence),
            "(Just 3)");
  EXPECT_EQ(displayOptional(std::optional<std::int64_t>(), showInt, kArgumentPrecedence),
            "Nothing");

  // A row as the drivers quote it in their malformed-data messages.
  const std::vector<std::string> row = {
      displayConstructor("TextValue", {displayText("PRIMARY")}),
      "NullValue",
      displayConstructor("IntValue", {displayInt(-3, kArgumentPrecedence)}),
  };
  EXPECT_EQ(displayList(row, [](const std::string& s, int) { return s; }),
            R"([TextValue "PRIMARY",NullValue,IntValue (-3)])");
  EXPECT_EQ(displayList(std::vector<int>{}, [](int, int) { return std::string(); }), "[]");
  EXPECT_EQ(displayConstructor("ConnectError", {displayText("x")}, kArgumentPrecedence),
            R"((ConnectError "x"))");
  // Without arguments there is nothing to group, so no parentheses appear even at argument
  // precedence.
  EXPECT_EQ(displayConstructor("IncorrectPassword", {}, kArgumentPrecedence), "IncorrectPassword");

  RecordDisplay record("ConnectionInfo");
  // Field values are put in as given, so the caller renders them first and puts the mask where a
  // password would stand.
  record.field("ciNickname", "Nothing").field("ciPassword", "Just " + std::string(kDisplayMask));
  EXPECT_EQ(record.finish(), "ConnectionInfo {ciNickname = Nothing, ciPassword = Just <hidden>}");
  EXPECT_EQ(RecordDisplay("E").field("a", "1").finish(kArgumentPrecedence), "(E {a = 1})");
}

// The input counts picoseconds: 2'500'000'000'000 is 2.5 seconds, and 1 needs all twelve decimals.
// Trailing zeros are dropped, along with the point if nothing follows it.
TEST(DisplayTest, Seconds) {
  EXPECT_EQ(displaySeconds(10'000'000'000'000), "10s");
  EXPECT_EQ(displaySeconds(2'500'000'000'000), "2.5s");
  EXPECT_EQ(displaySeconds(1), "0.000000000001s");
  EXPECT_EQ(displaySeconds(0), "0s");
  EXPECT_EQ(displaySeconds(-1'000'000'000), "-0.001s");
}

}  // namespace
}  // namespace lumra::support
