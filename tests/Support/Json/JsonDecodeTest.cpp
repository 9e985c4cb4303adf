/*
 * Pins the wording and the path of decoding failures, and the rules for turning JSON numbers into
 * integers. Small readers for a record, a tagged sum and a list of pairs take a JsonIn and pull
 * typed values out of it. decodeJson parses a text and hands it to such a reader, and failureOf
 * turns the exception into the message that the tables compare character by character. Changing a
 * word or a path step in the decoder therefore shows up here.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "Support/Json/JsonDecode.hpp"

namespace lumra::support {
namespace {

// The message a reader throws for a text, or "" when it succeeds.
template <class F>
std::string failureOf(std::string_view text, F&& read) {
  // Only JsonDecodeError is caught; an exception of another type reaches the test itself and fails
  // it.
  try {
    decodeJson(text, read);
  } catch (const JsonDecodeError& e) {
    return e.what();
  }
  return "";
}

TEST(JsonPathTest, RendersMembersAndIndexes) {
  EXPECT_EQ(JsonPath().toText(), "$");
  EXPECT_EQ(JsonPath().key("a").index(0).key("b").toText(), "$.a[0].b");
  EXPECT_EQ(JsonPath().index(3).index(0).toText(), "$[3][0]");
  // A key that starts with a digit or holds a space, quote or backslash is written in brackets,
  // with quotes and backslashes escaped. x1 keeps the dotted form, as its digit does not come
  // first.
  EXPECT_EQ(JsonPath().key("x1").key("1x").key("a b").key("it's\\").toText(),
            "$.x1['1x']['a b']['it\\'s\\\\']");
  // A letter outside ASCII may start a dotted key, but an underscore may not, so _x goes into
  // brackets.
  EXPECT_EQ(JsonPath().key("").key("\xC3\xA9t\xC3\xA9").key("_x").toText(),
            "$['']"
            ".\xC3\xA9t\xC3\xA9['_x']");
}

// A record read the way generic record readers do, with optional members.
struct Settings {
  std::string type;
  std::optional<std::string> port;
  std::optional<bool> useSsh;
};

Settings readSettings(const JsonIn& in) {
  const auto f = JsonFields::record(in, "ConnectionInfo", "Lumra.Sql.Types.ConnectionInfo");
  Settings s;
  // The first member that fails ends the reading, so the order of these lines decides which fault
  // is named when a text has several.
  s.port = f.optionalField("port", [](const JsonIn& v) { return v.text(); });
  s.useSsh = f.optionalField("useSsh", [](const JsonIn& v) { return v.boolean(); });
  // required hands back the member and text() then fails with its bare message, while
  // optionalField runs the reader itself and puts "failed to parse field port:" in front. The
  // table below holds both forms.
  s.type = f.required("type").text();
  return s;
}

TEST(JsonDecodeTest, RecordFailureTexts) {
  struct Case {
    std::string_view input;
    std::string_view message;
  };
  // The type in {"type":3} is reported under $.type, but a missing type under $, since there is no
  // member to point at. Optional members that are null and members the record does not know are
  // both accepted.
  const Case cases[] = {
      {"[]",
       "Error in $: When parsing the constructor ConnectionInfo of type "
       "Lumra.Sql.Types.ConnectionInfo expected Object but got Array."},
      {"null",
       "Error in $: When parsing the constructor ConnectionInfo of type "
       "Lumra.Sql.Types.ConnectionInfo expected Object but got Null."},
      {R"({"port":"5432"})",
       "Error in $: When parsing the record ConnectionInfo of type "
       "Lumra.Sql.Types.ConnectionInfo the key type was not present."},
      {R"({"port":5432,"type":"postgres"})",
       "Error in $.port: failed to parse field port: expected Text, encountered Number"},
      {R"({"type":"x","useSsh":"true"})",
       "Error in $.useSsh: failed to parse field useSsh: expected Bool, encountered String"},
      {R"({"type":3})", "Error in $.type: expected Text, encountered Number"},
      {R"({"type":"postgres","port":null,"useSsh":null,"other":1})", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failureOf(c.input, readSettings), c.message) << c.input;
  }
  const Settings s = decodeJson(R"({"type":"mysql","port":"","useSsh":false})", readSettings);
  EXPECT_EQ(s.type, "mysql");
  EXPECT_EQ(s.port, "");
  // An empty optional would not equal false, so this also shows that the member was found.
  EXPECT_EQ(s.useSsh, false);
}

// A tagged sum in the "tag"/"contents" style with record alternatives.
std::string readEither(const JsonIn& in) {
  const auto f = JsonFields::sum(in, "ApiEither.ApiEither");
  const std::string tag = f.tag();
  // The name given to variant appears in the failure text, as in "the record Left of type
  // ApiEither.ApiEither", so it has to match the tag just compared.
  if (tag == "Left") return "L:" + f.variant("Left", "ApiEither.ApiEither").required("left").text();
  if (tag == "Right") {
    return "R:" + f.variant("Right", "ApiEither.ApiEither").required("right").text();
  }
  // This call always throws, which is why no return follows it. The names are printed in the order
  // given here: [Left, Right].
  f.failUnknownTag({"Left", "Right"}, tag);
}

TEST(JsonDecodeTest, TaggedSumFailureTexts) {
  struct Case {
    std::string_view input;
    std::string_view message;
  };
  // What was expected is named after the reader (Text, Bool, Int), and what was found after its
  // JSON kind (String, Boolean, Number).
  const Case cases[] = {
      {"5", "Error in $: When parsing ApiEither.ApiEither expected Object but got Number."},
      {"{}", "Error in $: key \"tag\" not present"},
      {R"({"tag":true})",
       "Error in $.tag: failed to parse field tag: expected Text, encountered "
       "Boolean"},
      {R"({"tag":"Left"})",
       "Error in $: When parsing the record Left of type ApiEither.ApiEither the key left was not "
       "present."},
      {R"({"tag":"Up"})",
       "Error in $: When parsing ApiEither.ApiEither expected an Object with a tag field where the "
       "value is one of [Left, Right], but got Up."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failureOf(c.input, readEither), c.message) << c.input;
  }
  EXPECT_EQ(decodeJson(R"({"tag":"Right","right":"ok"})", readEither), "R:ok");
}

// An array of pairs whose inner readers add no path step, as in the known-hosts file.
std::vector<std::pair<std::int64_t, std::string>> readEntries(const JsonIn& in) {
  return in.list([](const JsonIn& entry) {
    const auto [server, key] = entry.pair();
    // Without path steps a port of the wrong kind in the first entry is reported at $[0][0] and
    // not at $[0][0].port. The two indexes come from list and pair.
    const auto serverFields = JsonFields::plain(server, "HostPort").withoutPathSteps();
    // The two arguments may be evaluated in either order, so the cases below never put a fault in
    // both halves of one pair.
    return std::pair(serverFields.required("port").integer<std::int64_t>(), key.text());
  });
}

TEST(JsonDecodeTest, ArrayAndPairFailureTexts) {
  struct Case {
    std::string_view input;
    std::string_view message;
  };
  const Case cases[] = {
      {"{}", "Error in $: expected [a], encountered Object"},
      {"[5]", "Error in $[0]: expected (a,b), encountered Number"},
      {"[[1]]", "Error in $[0]: cannot unpack array of length 1 into a pair"},
      {R"([[{"port":1},"k"],[{},"k"]])", "Error in $[1][0]: key \"port\" not present"},
      {R"([[{"port":"1"},"k"]])", "Error in $[0][0]: expected Int, encountered String"},
      {R"([[{"port":1},2]])", "Error in $[0][1]: expected Text, encountered Number"},
      {"[] x", ""},
  };
  for (const auto& c : cases) {
    const std::string message = failureOf(c.input, readEntries);
    // A case without a message must still fail, but only the start of the text is compared: the
    // parser words the rest, here for characters left over after the array.
    if (c.message.empty()) {
      EXPECT_EQ(message.rfind("Error in $: ", 0), 0u) << c.input << " gave " << message;
    } else {
      EXPECT_EQ(message, c.message) << c.input;
    }
  }
  EXPECT_EQ(decodeJson(R"([[{"port":22},"k"]])", readEntries).at(0).first, 22);
}

// integer() truncates what a peer or a file may write with a fraction; wholeNumber(), for the
// members a client is told are integers, refuses a fraction. Both refuse what T cannot hold.
TEST(JsonDecodeTest, IntegersTruncateOrRefuseFractionsAndCheckTheirRange) {
  struct Case {
    std::string_view input;
    std::optional<std::int64_t> truncated;
    std::optional<std::int64_t> whole;
  };
  // Truncation goes toward zero, so -2.9 gives -2 and -0.5 gives 0. The value decides and not its
  // spelling: 2.2e1 is the whole number 22, while 25e-1 is 2.5. 32767 and -32768 are the ends of
  // std::int16_t, and one step beyond either is refused.
  const Case cases[] = {
      {"2.9", 2, std::nullopt},
      {"-2.9", -2, std::nullopt},
      {"1e2", 100, 100},
      {"22.0", 22, 22},
      {"2.2e1", 22, 22},
      {"25e-1", 2, std::nullopt},
      {"5e-400", 0, std::nullopt},
      {"-0.5", 0, std::nullopt},
      {"32767", 32767, 32767},
      {"-32768", -32768, -32768},
      {"32768", std::nullopt, std::nullopt},
      {"-32769", std::nullopt, std::nullopt},
      {"1e999999999", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const Json value = parseJson(c.input);
    if (c.truncated) {
      EXPECT_EQ(JsonIn(value).integer<std::int16_t>(), *c.truncated) << c.input;
    } else {
      EXPECT_THROW(JsonIn(value).integer<std::int16_t>("Int16"), JsonDecodeError) << c.input;
    }
    if (c.whole) {
      EXPECT_EQ(JsonIn(value).wholeNumber<std::int16_t>(), *c.whole) << c.input;
    } else {
      EXPECT_THROW(JsonIn(value).wholeNumber<std::int16_t>("Int16"), JsonDecodeError) << c.input;
    }
  }
  const Json fraction = parseJson("22.5");
  try {
    JsonIn(fraction).wholeNumber<std::int64_t>();
    // Reached only when nothing was thrown. FAIL returns from the test, so the part below does not
    // run then.
    FAIL();
  } catch (const JsonDecodeError& e) {
    // text() is the message without the "Error in $:" that what() puts before it. No type name is
    // passed here, and the message says Int.
    EXPECT_EQ(e.text(), "expected Int, a whole number, encountered 22.5");
    EXPECT_EQ(e.kind(), ErrorKind::BadRequest);
  }
  // 2^64 - 1 fits std::uint64_t but not std::int64_t. A detour through double would round it up to
  // 2^64, so the exact result shows that the digits are kept.
  const Json big = parseJson("18446744073709551615");
  EXPECT_EQ(JsonIn(big).integer<std::uint64_t>(), UINT64_MAX);
  try {
    JsonIn(big).integer<std::int64_t>();
    FAIL();
  } catch (const JsonDecodeError& e) {
    EXPECT_EQ(e.text(), "18446744073709551615 is out of range for Int");
    EXPECT_EQ(e.kind(), ErrorKind::BadRequest);
  }
}

}  // namespace
}  // namespace lumra::support
