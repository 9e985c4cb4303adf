/*
 * Checks how a value from the database is displayed and how it is read as text, time, bool,
 * integer, list or map. Each reading accepts several variants and returns either a value or a
 * failure text, and many of those texts embed the display of the refused value, so a change to the
 * display also changes the failures. A second display hides text payloads. Expected times are
 * built with the helper at, apart from the leap second, which needs its own constructor.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Entity/Types/StoredValue.hpp"

namespace lumra::entity {
namespace {

using namespace std::chrono;

// The nanoseconds may be finer than the clock's tick, so floor brings the sum to the tick of
// UtcTime and drops what lies below it. The parts are simply added, so a second of 60 would give
// the next minute and not a leap second.
UtcTime at(int y, unsigned mo, unsigned d, int h, int mi, int s, std::int64_t nanos = 0) {
  return floor<UtcTime::duration>(sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} +
                                  seconds{s} + nanoseconds{nanos});
}

TEST(StoredValueTest, DisplaysEachVariantInArgumentForm) {
  // A payload is written as an argument, so negative numbers get parentheses. Text is escaped by
  // code point and bytes by byte: \xC3\xA9 is the one character 233, with \& before the digit 1,
  // while the byte \xFF is 255.
  const std::vector<std::pair<PersistValue, std::string>> cases{
      {PersistText{"abc"}, "PersistText \"abc\""},
      {PersistText{"a\"b\\\n\xC3\xA9"
                   "1"},
       "PersistText \"a\\\"b\\\\\\n\\233\\&1\""},
      {PersistByteString{"\xFF"}, "PersistByteString \"\\255\""},
      {PersistInt64{-5}, "PersistInt64 (-5)"},
      {PersistInt64{42}, "PersistInt64 42"},
      {PersistDouble{2.7}, "PersistDouble 2.7"},
      {PersistDouble{-0.5}, "PersistDouble (-0.5)"},
      {PersistDouble{1e21}, "PersistDouble 1.0e21"},
      {PersistBool{true}, "PersistBool True"},
      {PersistNull{}, "PersistNull"},
      {PersistUTCTime{at(2016, 1, 2, 3, 4, 5, 250'000'000)},
       "PersistUTCTime 2016-01-02 03:04:05.25 UTC"},
      {PersistList{{PersistText{"a"}, PersistInt64{1}}},
       "PersistList [PersistText \"a\",PersistInt64 1]"},
      {PersistMap{{{"k", PersistNull{}}}}, "PersistMap [(\"k\",PersistNull)]"},
      {PersistDbSpecific{"[]"}, "PersistDbSpecific \"[]\""},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(showPersistValue(value), text) << text;
  EXPECT_EQ(showPersistValues({}), "[]");
  EXPECT_EQ(showPersistValues({PersistText{"abc"}}), "[PersistText \"abc\"]");
}

TEST(StoredValueTest, HidingDisplayMasksEveryTextPayload) {
  // Masking goes down into lists and maps. Map keys stay readable, as "token" does here, and so do
  // numbers, null and bools, so nothing secret belongs in a key.
  const std::vector<PersistValue> row{PersistText{"xoxb-token"},
                                      PersistByteString{"key"},
                                      PersistDbSpecific{"{\"k\":1}"},
                                      PersistInt64{-5},
                                      PersistNull{},
                                      PersistList{{PersistText{"inner"}}},
                                      PersistMap{{{"token", PersistText{"t"}}}}};
  EXPECT_EQ(showPersistValuesHidingText(row),
            "[PersistText <hidden>,PersistByteString <hidden>,PersistDbSpecific <hidden>,"
            "PersistInt64 (-5),PersistNull,PersistList [PersistText <hidden>],"
            "PersistMap [(\"token\",PersistText <hidden>)]]");
  EXPECT_EQ(showPersistValueHidingText(PersistBool{true}), "PersistBool True");
}

TEST(StoredValueTest, TextReadingAcceptsScalarsAndRefusesContainers) {
  EXPECT_EQ(textFromStoredValue(PersistText{"x"}).value(), "x");
  EXPECT_EQ(textFromStoredValue(PersistInt64{42}).value(), "42");
  EXPECT_EQ(textFromStoredValue(PersistBool{false}).value(), "False");
  // The malformed byte becomes U+FFFD, which is EF BF BD in UTF-8, and the reading still succeeds.
  // The literal is split because b is a hex digit and would otherwise join the \xFF escape.
  EXPECT_EQ(textFromStoredValue(PersistByteString{"a\xFF"
                                                  "b"})
                .value(),
            "a\xEF\xBF\xBD"
            "b");
  // Null has a message of its own, while the other refused variants are named in the text.
  const std::vector<std::pair<PersistValue, std::string>> failures{
      {PersistNull{}, "Unexpected null"},
      {PersistList{}, "Cannot convert PersistList to Text"},
      {PersistMap{}, "Cannot convert PersistMap to Text"},
      {PersistObjectId{"x"}, "Cannot convert PersistObjectId to Text"},
      {PersistDbSpecific{"x"}, "Cannot convert PersistDbSpecific to Text"},
  };
  for (const auto& [value, text] : failures) {
    const auto read = textFromStoredValue(value);
    ASSERT_FALSE(read.ok()) << text;
    EXPECT_EQ(read.failureText(), text);
  }
}

TEST(StoredValueTest, TimeReadingTriesDisplayFormThenIsoForm) {
  // This form has no zone and is taken as UTC.
  EXPECT_EQ(timeFromStoredValue(PersistText{"2016-01-02T03:04:05"}).value(),
            at(2016, 1, 2, 3, 4, 5));
  EXPECT_EQ(timeFromStoredValue(PersistText{"2016-01-02T03:04:05.25"}).value(),
            at(2016, 1, 2, 3, 4, 5, 250'000'000));
  // Text after the display form does not spoil the reading, unless it is a zone offset, as further
  // down.
  EXPECT_EQ(timeFromStoredValue(PersistText{"2016-01-02 03:04:05 UTC trailing"}).value(),
            at(2016, 1, 2, 3, 4, 5));
  EXPECT_EQ(timeFromStoredValue(PersistByteString{"2016-01-02 03:04:05"}).value(),
            at(2016, 1, 2, 3, 4, 5));
  // The display of a leap second reads back as that leap second.
  const UtcTime leap = UtcTime::inLeapSecondOf(
      std::chrono::sys_days{std::chrono::year{2016} / 12 / 31}, std::chrono::milliseconds{500});
  // Second 60 exists just in a leap second. The parts summed by at could not express it, as they
  // would run on into midnight of the next day.
  EXPECT_EQ(showUtcTime(leap), "2016-12-31 23:59:60.5 UTC");
  EXPECT_EQ(timeFromStoredValue(PersistText{showUtcTime(leap)}).value(), leap);
  // A zone offset after the display form names another instant; text that is no offset is ignored.
  const std::vector<std::pair<std::string, UtcTime>> zoned{
      {"2016-01-02 03:04:05+01", at(2016, 1, 2, 2, 4, 5)},
      {"2016-01-02 03:04:05.5 -05:30", at(2016, 1, 2, 8, 34, 5, 500'000'000)},
      {"2016-01-02 00:30:00 +0100", at(2016, 1, 1, 23, 30, 0)},
      {"2016-01-02 03:04:05 UTC", at(2016, 1, 2, 3, 4, 5)},
      {"2016-01-02 03:04:05 - later", at(2016, 1, 2, 3, 4, 5)},
  };
  // The offset is subtracted: 03:04:05 at +01 is 02:04:05 UTC, -05:30 adds five and a half hours,
  // and 00:30 at +0100 falls on the day before. In "- later" the sign has no digits after it, so
  // it is no offset.
  for (const auto& [text, expected] : zoned) {
    EXPECT_EQ(timeFromStoredValue(PersistText{text}).value(), expected) << text;
  }
  EXPECT_EQ(timeFromStoredValue(PersistText{"soon"}).failureText(),
            "Expected UTCTime, received PersistText \"soon\"");
  // The ISO form is accepted from text but not from bytes, which must hold the display form.
  EXPECT_EQ(timeFromStoredValue(PersistByteString{"2016-01-02T03:04:05"}).failureText(),
            "Expected UTCTime, received PersistByteString \"2016-01-02T03:04:05\"");
  // Variants that cannot hold a time at all have a colon after "received"; text and bytes that
  // fail to parse do not.
  EXPECT_EQ(timeFromStoredValue(PersistInt64{1}).failureText(),
            "Expected UTCTime, received: PersistInt64 1");
}

TEST(StoredValueTest, BoolAndIntegerReadings) {
  // For an integer any value but zero is meant to be true, as 5 shows. Bytes are stricter, and "2"
  // and "10" are refused below.
  EXPECT_TRUE(boolFromStoredValue(PersistInt64{5}).value());
  EXPECT_FALSE(boolFromStoredValue(PersistInt64{0}).value());
  // Bytes read as a decimal integer: sign and leading zeros allowed, nothing after it.
  const std::vector<std::pair<std::string, bool>> bytes{
      {"1", true}, {"0", false}, {"01", true}, {"+1", true}, {"-0", false}, {"000", false}};
  for (const auto& [text, expected] : bytes) {
    const auto read = boolFromStoredValue(PersistByteString{text});
    ASSERT_TRUE(read.ok()) << text;
    EXPECT_EQ(read.value(), expected) << text;
  }
  // "-0" is accepted above because its value is zero, while "-1" is out of range. A blank after
  // the digit, a sign alone, a hex prefix and words are not decimal integers.
  for (const std::string text : {"", "-1", "2", "10", "1 ", "+", "0x1", "true"}) {
    EXPECT_FALSE(boolFromStoredValue(PersistByteString{text}).ok()) << text;
  }
  EXPECT_EQ(boolFromStoredValue(PersistText{"true"}).failureText(),
            "Expected Bool, received: PersistText \"true\"");
  EXPECT_EQ(boolFromStoredValue(PersistByteString{"01x"}).failureText(),
            "Expected Bool, received: PersistByteString \"01x\"");

  // The fraction is cut towards zero, so -2.7 gives -2 and not -3.
  EXPECT_EQ(int64FromStoredValue(PersistDouble{2.7}).value(), 2);
  EXPECT_EQ(int64FromStoredValue(PersistDouble{-2.7}).value(), -2);
  EXPECT_EQ(int64FromStoredValue(PersistText{"1"}).failureText(),
            "int Expected Integer, received: PersistText \"1\"");
  // Converting these to an integer would be undefined; they are refused like any non-integer.
  for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(), 9.3e18, -9.3e18}) {
    const auto read = int64FromStoredValue(PersistDouble{bad});
    ASSERT_FALSE(read.ok()) << bad;
    // The prefix is enough, as the display of NaN, infinities and large doubles is not the point
    // here.
    EXPECT_TRUE(read.failureText().starts_with("int Expected Integer, received: PersistDouble"));
  }
  // -2^63 is a double exactly and also the lowest int64, so the lower bound itself is accepted
  // while -9.3e18 is not.
  EXPECT_EQ(int64FromStoredValue(PersistDouble{-9223372036854775808.0}).value(),
            std::numeric_limits<std::int64_t>::min());
}

TEST(StoredValueTest, ListAndMapReadings) {
  // A null in place of the list reads as an empty list, but a null inside a list fails the whole
  // reading.
  EXPECT_TRUE(textListFromStoredValue(PersistNull{}).value().empty());
  // Elements go through the text reading, so the integer 2 becomes "2".
  EXPECT_EQ(textListFromStoredValue(PersistList{{PersistText{"a"}, PersistInt64{2}}}).value(),
            (std::vector<std::string>{"a", "2"}));
  // Text may also hold the list as a JSON array.
  EXPECT_EQ(textListFromStoredValue(PersistText{"[\"x\",\"y\"]"}).value(),
            (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(textListFromStoredValue(PersistList{{PersistNull{}}}).failureText(), "Unexpected null");
  EXPECT_EQ(textListFromStoredValue(PersistInt64{1}).failureText(),
            "Expected PersistList, received: PersistInt64 1");

  EXPECT_TRUE(mapFromStoredValue(PersistNull{}).value().empty());
  const auto fromJson = mapFromStoredValue(PersistByteString{"{\"a\":1,\"b\":\"t\"}"});
  ASSERT_TRUE(fromJson.ok());
  EXPECT_EQ(fromJson.value().size(), 2u);
  // The entries keep the order of the document here, so index 1 is "b", and its JSON string
  // becomes a text value.
  EXPECT_EQ(fromJson.value()[1].second, PersistValue(PersistText{"t"}));
  EXPECT_EQ(mapFromStoredValue(PersistInt64{3}).failureText(),
            "Expected PersistMap, received: PersistInt64 3");
  // Text that does not parse is reported as a value of the wrong kind, with no parser message.
  EXPECT_EQ(mapFromStoredValue(PersistText{"not json"}).failureText(),
            "Expected PersistMap, received: PersistText \"not json\"");
}

TEST(StoredValueTest, TimeJsonTextDropsZeroFraction) {
  EXPECT_EQ(utcTimeJsonText(at(2016, 1, 2, 3, 4, 5)), "2016-01-02T03:04:05Z");
  EXPECT_EQ(utcTimeJsonText(at(2016, 1, 2, 3, 4, 5, 500'000'000)), "2016-01-02T03:04:05.5Z");
  // 1'000 nanoseconds are one microsecond. Zeros before the digit are kept, and those after it are
  // dropped.
  EXPECT_EQ(utcTimeJsonText(at(2016, 1, 2, 3, 4, 5, 1'000)), "2016-01-02T03:04:05.000001Z");
}

}  // namespace
}  // namespace lumra::entity
