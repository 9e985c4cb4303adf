/*
 * Tests the JSON parser, the writer, and the number and object types beneath them. Most parser
 * tests feed a text to parseJson and look either at what writeJson makes of the value or at the
 * type of exception thrown. JsonLimits is varied to find the exact points where depth, text size
 * and memory stop a parse. The number tests cover conversion, copying and ordering apart from any
 * text around them. A last test runs a public collection of files when an environment variable
 * names its folder.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <compare>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "Support/Json/Json.hpp"
#include "TestSupport/Require.hpp"

namespace lumra::support {
namespace {

// input may use any accepted spelling, while compact is the one form the writer gives for that
// value.
struct RoundTrip {
  std::string_view input;
  std::string_view compact;
};

TEST(JsonParseTest, AcceptsValidTextsAndWritesCompactForm) {
  // Size decides how a number is written: 1e20 and 0.000001 are spelled out, 1e21 and 1.5e-7 keep
  // an exponent. 123456e9223372036854775806 keeps its whole coefficient, because a point after the
  // first digit would need an exponent five higher, past the range of std::int64_t. Leading zeros
  // in an exponent do not count towards its size. A repeated key keeps its first place and takes
  // the last value.
  const RoundTrip cases[] = {
      // scalars and whitespace
      {"null", "null"},
      {" \t\r\n true \n", "true"},
      {"false", "false"},
      {"\"\"", "\"\""},
      // numbers: exact, never expanded, normalised
      {"0", "0"},
      {"-0", "0"},
      {"-0.0e5", "0"},
      {"12", "12"},
      {"-12.50", "-12.5"},
      {"1E2", "100"},
      {"1e+2", "100"},
      {"1.5e-7", "1.5e-7"},
      {"0.000001", "0.000001"},
      {"1e20", "100000000000000000000"},
      {"1e21", "1e21"},
      {"123456789012345678901234567890", "1.2345678901234567890123456789e29"},
      {"0.1", "0.1"},
      {"1e999999999", "1e999999999"},
      {"-1e-999999999", "-1e-999999999"},
      {"1e0000000000000000000000002", "100"},
      {"1.5e9223372036854775807", "1.5e9223372036854775807"},
      {"123456e9223372036854775806", "123456e9223372036854775806"},
      // strings: escapes, unicode, surrogate pairs, NUL
      {R"("a\"b\\c\/d\b\f\n\r\t")", R"("a\"b\\c/d\b\f\n\r\t")"},
      {R"("\u0041\u00e9\u20AC")", "\"A\xC3\xA9\xE2\x82\xAC\""},
      {R"("\ud83d\ude00")", "\"\xF0\x9F\x98\x80\""},
      {R"("\u0000\u001F")", R"("\u0000\u001f")"},
      {"\"\xE2\x82\xAC\xF4\x8F\xBF\xBF\"", "\"\xE2\x82\xAC\xF4\x8F\xBF\xBF\""},
      // structures
      {"[]", "[]"},
      {"{}", "{}"},
      {"[ 1 , [ ] , { } ]", "[1,[],{}]"},
      {R"({ "a" : 1 , "b" : [true, null] })", R"({"a":1,"b":[true,null]})"},
      {R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
      {R"({"":0})", R"({"":0})"},
  };
  for (const auto& c : cases) {
    // Catching inside the loop ties a refusal to its input and lets the remaining cases run.
    try {
      EXPECT_EQ(writeJson(parseJson(c.input)), c.compact) << c.input;
    } catch (const JsonSyntaxError& e) {
      ADD_FAILURE() << c.input << ": " << e.what();
    }
  }
}

TEST(JsonParseTest, RejectsInvalidTexts) {
  // 1e99999999999999999999 follows the JSON grammar but is refused because its exponent does not
  // fit in 64 bits, whereas 1e999999999 above is accepted. A byte order mark before the value is
  // refused as well.
  const std::string_view cases[] = {
      // empty, trailing garbage, several values
      "",
      " ",
      "1 2",
      "[] x",
      "{}}",
      "nul",
      "truex",
      "NaN",
      "Infinity",
      "\xEF\xBB\xBF{}",
      // numbers
      "01",
      "-01",
      "1.",
      ".5",
      "-",
      "+1",
      "1e",
      "1e+",
      "0x10",
      "1.e3",
      "- 1",
      "1e99999999999999999999",
      // strings
      "\"abc",
      "\"\\x\"",
      "\"\\u12\"",
      "\"\\u12G4\"",
      "\"a\nb\"",
      "\"\t\"",
      "'a'",
      "\"\\ud83d\"",
      "\"\\ude00\"",
      "\"\\ud83d\\u0041\"",
      "\"\\ud83dx\"",
      // invalid UTF-8: stray continuation, overlong, encoded surrogate, above U+10FFFF, truncated
      "\"\x80\"",
      "\"\xC0\xAF\"",
      "\"\xE0\x80\xAF\"",
      "\"\xED\xA0\x80\"",
      "\"\xF4\x90\x80\x80\"",
      "\"\xE2\x82\"",
      "\"\xFF\"",
      // structures
      "[",
      "[1,]",
      "[,1]",
      "[1 2]",
      "{\"a\"}",
      "{\"a\":}",
      "{\"a\" 1}",
      "{a:1}",
      "{\"a\":1,}",
      "{,}",
      "[1}",
      "{\"a\":1]",
      "{1:2}",
  };
  for (std::string_view text : cases) {
    EXPECT_THROW(parseJson(text), JsonSyntaxError) << "accepted: " << text;
  }
}

TEST(JsonParseTest, SyntaxErrorNamesTheOffset) {
  try {
    parseJson("[1, 2, x]");
    FAIL() << "accepted";
  } catch (const JsonSyntaxError& e) {
    // The offset counts from zero: in "[1, 2, x]" the x is at index 7.
    EXPECT_EQ(e.offset(), 7u);
    EXPECT_EQ(e.kind(), ErrorKind::BadRequest);
    EXPECT_NE(std::string(e.what()).find("7"), std::string::npos);
  }
}

TEST(JsonParseTest, DepthLimitBoundsNesting) {
  JsonLimits limits;
  // The limit is inclusive: eight open brackets pass and nine do not.
  limits.maxDepth = 8;
  EXPECT_NO_THROW(parseJson(std::string(8, '[') + std::string(8, ']'), limits));
  EXPECT_THROW(parseJson(std::string(9, '[') + std::string(9, ']'), limits), JsonSyntaxError);
  // Objects and arrays both count: two objects and seven arrays.
  EXPECT_THROW(parseJson(R"({"a":{"b":[[[[[[[]]]]]]]}})", limits), JsonSyntaxError);
  EXPECT_NO_THROW(parseJson(R"({"a":{"b":[[[[[[]]]]]]}})", limits));
  // Hostile depth with the default limit is rejected without exhausting the stack.
  const std::string deep(1'000'000, '[');
  EXPECT_THROW(parseJson(deep), JsonSyntaxError);
}

TEST(JsonParseTest, SizeLimitRejectsLargeInput) {
  JsonLimits limits;
  // The first text below is exactly 10 bytes long and passes; one more digit makes it 11.
  limits.maxBytes = 10;
  EXPECT_NO_THROW(parseJson("[1,2,3,45]", limits));
  EXPECT_THROW(parseJson("[1,2,3,456]", limits), JsonSyntaxError);
}

// The value's memory is counted as it is built: each shape of text stops once past the budget,
// with the same value as without one below it, and a syntax fault before that point still reads
// as one.
TEST(JsonParseTest, TreeBudgetStopsValuesThatOutgrowIt) {
  // The first element is written up front so that each one added in the loop can begin with its
  // comma.
  std::string numbers = "[0";
  std::string objects = "[{}";
  std::string members = "{\"k0\":0";
  std::string texts = "[\"\"";
  for (int i = 1; i < 10000; ++i) {
    numbers += ",0";
    objects += ",{}";
    members += ",\"k" + std::to_string(i) + "\":0";
    texts += ",\"" + std::string(40, 'x') + "\"";
  }
  for (const std::string& text : {numbers + "]", objects + "]", members + "}", texts + "]"}) {
    JsonLimits limits;
    // The budget counts the built values and not the text: the list of zeros is only about 20,000
    // bytes long, yet its 10,000 values do not fit in 64 KiB.
    limits.maxTreeBytes = 64 * 1024;
    EXPECT_THROW(parseJson(text, limits), JsonTooLargeError) << text.substr(0, 20);
    limits.maxTreeBytes = 64 * 1024 * 1024;
    EXPECT_EQ(parseJson(text, limits), parseJson(text)) << text.substr(0, 20);
  }
  JsonLimits tight;
  tight.maxTreeBytes = 64 * 1024;
  // The x is the third element, so the parser meets it long before the zeros behind it could use
  // up the budget.
  EXPECT_THROW(parseJson("[0,0,x" + numbers + "]", tight), JsonSyntaxError);
}

// A string's room is its written size, whatever escapes it holds and wherever: it never grows
// (doubling its room) while it is read, so a long text fits a budget of its own size.
TEST(JsonParseTest, AStringTakesNoMoreRoomThanItsWrittenSize) {
  const std::string plain(4 * 1024 * 1024, 'a');
  // The escapes come at the end, at the start and in the middle, and the last body has none, so
  // room guessed from the first part of a string alone would not do.
  for (const std::string& body :
       {plain + "\\n", "\\t" + plain, plain + "\\u00e9\\ud83d\\ude00" + plain, plain}) {
    const std::string text = "[\"" + body + "\"]";
    JsonLimits limits;
    // The spare 4096 bytes are for the array and its element. A string that doubled its room on
    // the way would need megabytes more.
    limits.maxTreeBytes = text.size() + 4096;
    const Json value = parseJson(text, limits);
    EXPECT_EQ(value, parseJson(text)) << body.substr(0, 10);
    EXPECT_LE(value.asArray()->front().asString()->capacity(), body.size());
  }
}

TEST(JsonParseTest, LargeFlatInputsParse) {
  std::string array = "[";
  std::string object = "{";
  for (int i = 0; i < 20000; ++i) {
    if (i > 0) {
      array += ',';
      object += ',';
    }
    array += std::to_string(i);
    object += "\"k" + std::to_string(i) + "\":" + std::to_string(i);
  }
  array += ']';
  // k5 is repeated after 20,000 distinct keys. The size must stay 20,000, and the member must stay
  // at index 5 with the new value.
  object += ",\"k5\":\"last\"}";
  const Json a = parseJson(array);
  ASSERT_EQ(a.asArray()->size(), 20000u);
  const Json o = parseJson(object);
  ASSERT_EQ(o.asObject()->size(), 20000u);
  EXPECT_EQ(o.asObject()->members()[5].first, "k5");
  EXPECT_EQ(*o.asObject()->find("k5"), Json("last"));
}

TEST(JsonWriteTest, EscapesControlsAndReplacesInvalidUtf8) {
  // JSON demands escapes only for control characters below 0x20, so 0x7f is written as it is. The
  // length is passed explicitly and covers the five bytes of the literal.
  EXPECT_EQ(writeJson(Json(std::string("a\x01\x7f\"\\", 5))), "\"a\\u0001\x7f\\\"\\\\\"");
  // The parser refuses invalid UTF-8, but the writer puts U+FFFD in its place. Here that happens
  // once for 0xFF, which is never valid, and once for 0xC3, whose second byte is missing.
  EXPECT_EQ(writeJson(Json(std::string("x\xFFy\xC3"))), "\"x\xEF\xBF\xBDy\xEF\xBF\xBD\"");
  const JsonObject o{{"b", 1}, {"a", JsonArray{Json(nullptr), Json(2.5), Json("s")}}};
  EXPECT_EQ(writeJson(Json(o)), R"({"b":1,"a":[null,2.5,"s"]})");
}

TEST(JsonNumberTest, ConvertsExactly) {
  // The magnitude of this value does not fit in std::int64_t, so negating it in that type would
  // overflow.
  EXPECT_EQ(JsonNumber::fromInt64(std::numeric_limits<std::int64_t>::min()).toText(),
            "-9223372036854775808");
  EXPECT_EQ(JsonNumber::fromUint64(std::numeric_limits<std::uint64_t>::max()).toText(),
            "18446744073709551615");
  // The parts mean -120 times 10^1. Zeros at either end of the digits do not matter, so this
  // equals -1200.
  EXPECT_EQ(JsonNumber::fromInt64(-1200), JsonNumber::fromParts(true, "00120", 1));
  EXPECT_EQ(JsonNumber::fromDouble(0.1).toText(), "0.1");
  EXPECT_EQ(JsonNumber::fromDouble(-0.0), JsonNumber());
  // The one zero with a sign: written so, read back as -0.0, yet equal to zero and ordered as it.
  EXPECT_EQ(JsonNumber::negativeZero().toText(), "-0");
  // -0.0 == 0.0 holds for doubles, so only signbit can show that the sign survived.
  EXPECT_TRUE(std::signbit(JsonNumber::negativeZero().toDouble()));
  EXPECT_EQ(JsonNumber::negativeZero(), JsonNumber());
  EXPECT_EQ(JsonNumber::negativeZero() <=> JsonNumber(), std::strong_ordering::equal);
  EXPECT_EQ(JsonNumber::fromDouble(1e300).toText(), "1e300");
  EXPECT_EQ(JsonNumber::fromDouble(5e-324).toDouble(), 5e-324);

  struct IntCase {
    std::string_view text;
    std::optional<std::int64_t> value;
  };
  // Whether a number converts depends on its value: 1.0 and 12e2 are whole, 1.5 is not, and 1e19
  // lies above the maximum of about 9.22e18.
  const IntCase ints[] = {
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", std::nullopt},
      {"1.5", std::nullopt},
      {"1.0", 1},
      {"12e2", 1200},
      {"1e19", std::nullopt},
      {"1e999999999", std::nullopt},
  };
  for (const auto& c : ints) {
    EXPECT_EQ(JsonNumber::fromText(c.text)->toInt64(), c.value) << c.text;
  }
  EXPECT_EQ(JsonNumber::fromText("1e999999999")->toDouble(),
            std::numeric_limits<double>::infinity());
  // This comparison also holds for -0.0, so it checks the underflow to zero and not the sign.
  EXPECT_EQ(JsonNumber::fromText("-1e-999999999")->toDouble(), 0.0);
  EXPECT_EQ(JsonNumber::fromText("123.456")->toDouble(), 123.456);
  // parseJson skips white space around a value, but fromText takes the number alone.
  EXPECT_FALSE(JsonNumber::fromText(" 1"));
}

// Short coefficients sit in the number and long ones on the heap: copies and moves between the
// two forms keep every value (and, under the sanitizers, every block) intact.
TEST(JsonNumberTest, CopiesAndMovesKeepShortAndLongCoefficients) {
  const std::string_view texts[] = {"0", "-7", "1234567890123456", "12345678901234567",
                                    "-1.234567890123456789012345678901234567890e-300"};
  // All pairs are tried because assignment also has to deal with what the target held before: a
  // short value replacing a long one must release the old block.
  for (std::string_view from : texts) {
    for (std::string_view onto : texts) {
      const JsonNumber source = *JsonNumber::fromText(from);
      // The text is taken before anything is copied or moved, so later results are compared with a
      // string that shares no storage with the numbers.
      const std::string text = source.toText();
      JsonNumber copied = *JsonNumber::fromText(onto);
      copied = source;
      EXPECT_EQ(copied.toText(), text) << from << " onto " << onto;
      JsonNumber moved = *JsonNumber::fromText(onto);
      JsonNumber donor = source;
      moved = std::move(donor);
      EXPECT_EQ(moved, source) << from << " onto " << onto;
      JsonNumber constructed(std::move(moved));
      EXPECT_EQ(constructed.toText(), text) << from;
      const JsonNumber& alias = constructed;
      // This is a self-assignment through a reference. Releasing the target's block before reading
      // the source would lose the digits.
      constructed = alias;
      EXPECT_EQ(constructed.toText(), text) << from;
    }
  }
}

TEST(JsonNumberTest, OrdersNumerically) {
  // Comparing as doubles would make 1e-999 equal to 0, and comparing digits alone would put 9
  // after 10. Checking neighbours is enough to fix the order of the whole list.
  const std::string_view ascending[] = {"-1e999", "-12", "-1.25", "-1e-5", "0", "1e-999", "0.01",
                                        "0.1",    "1",   "1.05",  "1.5",   "9", "10",     "1e999"};
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    const auto a = *JsonNumber::fromText(ascending[i]);
    const auto b = *JsonNumber::fromText(ascending[i + 1]);
    EXPECT_TRUE(a < b) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_TRUE(b > a) << ascending[i + 1] << " > " << ascending[i];
  }
  EXPECT_EQ(*JsonNumber::fromText("1.50") <=> *JsonNumber::fromText("15e-1"),
            std::strong_ordering::equal);
}

TEST(JsonValueTest, ObjectsCompareWithoutOrderAndKindsAreNamed) {
  // Member order is ignored and numbers compare by value, so 1 equals 1.0. Array order does count.
  EXPECT_EQ(parseJson(R"({"a":1,"b":[2]})"), parseJson(R"({"b":[2],"a":1.0})"));
  EXPECT_NE(parseJson(R"({"a":1})"), parseJson(R"({"a":1,"b":2})"));
  EXPECT_NE(parseJson("[1,2]"), parseJson("[2,1]"));
  EXPECT_EQ(jsonKindName(parseJson("{}").kind()), "Object");
  EXPECT_EQ(jsonKindName(parseJson("[]").kind()), "Array");
  EXPECT_EQ(jsonKindName(parseJson("\"\"").kind()), "String");
  EXPECT_EQ(jsonKindName(parseJson("1").kind()), "Number");
  EXPECT_EQ(jsonKindName(parseJson("true").kind()), "Boolean");
  EXPECT_EQ(jsonKindName(parseJson("null").kind()), "Null");
  JsonObject o;
  o.set("x", 1);
  o.set("y", 2);
  // Setting a key that exists replaces its value in place, so x stays in front of y.
  o.set("x", 3);
  EXPECT_EQ(writeJson(Json(o)), R"({"x":3,"y":2})");
  // erase tells whether the key was there, so a second call for the same key returns false.
  EXPECT_TRUE(o.erase("x"));
  EXPECT_FALSE(o.erase("x"));
  EXPECT_EQ(writeJson(Json(o)), R"({"y":2})");
}

// The public JSON test suite, which is not part of the project: the test script names its folder.
std::filesystem::path jsonSuiteDir() {
  const char* env = std::getenv("LUMRA_TEST_JSON_SUITE");
  // A path must not be built from a null pointer, so this test comes first. The empty path stands
  // for a suite that was not found.
  if (env == nullptr) return {};
  const std::filesystem::path dir = std::filesystem::path(env) / "test_parsing";
  return std::filesystem::is_directory(dir) ? dir : std::filesystem::path{};
}

TEST(JsonParseTest, ConformsToJsonTestSuite) {
  const auto dir = jsonSuiteDir();
  if (dir.empty()) LUMRA_COMPONENT_ABSENT("JSON test suite not found (set LUMRA_TEST_JSON_SUITE)");
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    // In this suite a leading y_ marks texts a parser must accept and n_ those it must refuse. For
    // other letters, such as i_, either outcome passes.
    if (name.size() < 2 || name[1] != '_') continue;
    // Binary mode keeps the bytes as they are, which matters for files that hold invalid UTF-8.
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    bool accepted = true;
    try {
      // Only JsonSyntaxError counts as a refusal; any other exception ends the test as a failure,
      // whatever the file's letter.
      parseJson(text);
    } catch (const JsonSyntaxError&) {
      accepted = false;
    }
    if (name[0] == 'y') {
      EXPECT_TRUE(accepted) << name;
    } else if (name[0] == 'n') {
      EXPECT_FALSE(accepted) << name;
    }
    ++files;
  }
  // Without this check a folder with no matching files would pass unnoticed.
  EXPECT_GT(files, 0u) << dir;
}

}  // namespace
}  // namespace lumra::support
