/*
 * Checks log levels, event type names and the JSON form of a raw log event, comparing whole
 * strings and error texts so that a change of wording or key order fails a test. The level tests
 * call the parse, name and ordinal functions directly. The event tests turn typed events into a
 * RawLogEvent with emitLogEvent or toRawLogEvent, and take a raw event to text and back through
 * parseRawLogEvent. Times that must match exactly come from the fixed kNoon.
 */
#include <date/date.h>
#include <gtest/gtest.h>

#include <vector>

#include "Logging/LogEvent.hpp"
#include "Support/Json/JsonDecode.hpp"

namespace lumra::logging {
namespace {

using support::Json;
using support::parseJson;

TEST(LogLevelTest, NamesAndParsing) {
  EXPECT_EQ(std::get<Level>(parseLevel("WARN")), Level::WARN);
  // Matching is exact: another case, a leading blank or a longer word makes the parse fail. The
  // failure comes back as the string alternative of the variant, not as an exception.
  for (std::string_view text : {"warn", "Warn", " WARN", "WARNING", "TRACE"}) {
    ASSERT_TRUE(std::holds_alternative<std::string>(parseLevel(text))) << text;
  }
  EXPECT_EQ(std::get<std::string>(parseLevel("TRACE")), "unkown Level: \"TRACE\"");
  EXPECT_EQ(std::get<std::string>(parseLevel("")), "unkown Level: \"\"");
  // The rejected text is quoted in the message with its inner quotation mark escaped.
  EXPECT_EQ(std::get<std::string>(parseLevel("a\"b")), "unkown Level: \"a\\\"b\"");
  const Json number = parseJson("3");
  EXPECT_THROW(readLevel(support::JsonIn(number)), support::JsonDecodeError);
  // The handler alone would pass if nothing were thrown, so EXPECT_THROW comes first. text() is
  // the bare message, while what(), compared in ReadingFailures, puts the JSON path before it.
  try {
    readLevel(support::JsonIn(number));
  } catch (const support::JsonDecodeError& e) {
    EXPECT_EQ(e.text(), "expected Level, encountered Number");
  }
  EXPECT_TRUE(Level::DEBUG < Level::INFO && Level::WARN < Level::ERROR);
  EXPECT_EQ(levelToJson(Level::ERROR), Json("ERROR"));
}

TEST(LogLevelTest, KindNamesAreTheWireVocabulary) {
  struct Case {
    LogEventType type;
    std::string_view json;
  };
  // The JSON names follow no single rule from the enumerators, so they are spelled out: one CRUD
  // type ends in Crud and the other in CRUD, and AuthEventType becomes authorization.
  const Case cases[] = {
      {LogEventType::MessageEventType, "message"},
      {LogEventType::SharedResultCRUDEventType, "sharedResultCrud"},
      {LogEventType::SharedPivotCRUDEventType, "sharedPivotCRUD"},
      {LogEventType::ServerRunningEventType, "serverRunningEventType"},
      {LogEventType::ServerStartingEventType, "serverStartingEventType"},
      {LogEventType::AuthEventType, "authorization"},
      {LogEventType::TeamEventType, "teamEntity"},
      {LogEventType::TeamUserEventType, "teamUserList"},
      {LogEventType::UserEventType, "userEntity"},
      {LogEventType::ClientODBCEnter, "clientODBCEnter"},
      {LogEventType::ClientSystemErrorEventType, "clientSystemError"},
      {LogEventType::ClientBigQueryPollingForSlowQuery, "clientBigQueryPollingForSlowQuery"},
  };
  for (const auto& c : cases) EXPECT_EQ(logEventTypeName(c.type), c.json) << c.json;
  EXPECT_EQ(logEventTypeDisplay(LogEventType::ClientSshEventType), "ClientSshEventType");
  // Ordinals start at zero, so adding or moving an enumerator before these shifts them. 70 is the
  // last one, which agrees with the 71 types listed in the next test.
  EXPECT_EQ(ordinal(LogEventType::ClientBigQueryPollingForSlowQuery), 70);
  EXPECT_EQ(ordinal(LogEventType::ClientSshEventType), 60);
  EXPECT_EQ(ordinal(Level::ERROR), 3);
}

TEST(LogLevelTest, OrdinalOperationsAndTheirFailures) {
  EXPECT_EQ(succ(Level::WARN), Level::ERROR);
  EXPECT_EQ(pred(LogEventType::ErrorEventType), LogEventType::MessageEventType);
  EXPECT_EQ(levelsFrom(Level::WARN), (std::vector<Level>{Level::WARN, Level::ERROR}));
  // The second argument is the last level wanted; an end below the start gives an empty list, not
  // a reversed one.
  EXPECT_TRUE(levelsFrom(Level::ERROR, Level::INFO).empty());
  EXPECT_EQ(logEventTypesFrom(LogEventType::MessageEventType).size(), 71u);
  EXPECT_EQ(logEventTypeFromOrdinal(60), LogEventType::ClientSshEventType);
  // Returns the text of the support::Error thrown, or an empty string when nothing is thrown, so a
  // missing exception shows as a text mismatch.
  const auto messageOf = [](auto&& f) {
    try {
      f();
    } catch (const support::Error& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  EXPECT_EQ(messageOf([] { succ(Level::ERROR); }),
            "succ{Level}: tried to take `succ' of last tag in enumeration");
  EXPECT_EQ(messageOf([] { pred(LogEventType::MessageEventType); }),
            "pred{LogEventType}: tried to take `pred' of first tag in enumeration");
  // 71 and -1 are the nearest values outside the two ends of a range.
  EXPECT_EQ(messageOf([] { logEventTypeFromOrdinal(71); }),
            "toEnum{LogEventType}: tag (71) is outside of enumeration's range (0,70)");
  EXPECT_EQ(messageOf([] { levelFromOrdinal(-1); }),
            "toEnum{Level}: tag (-1) is outside of enumeration's range (0,3)");
}

const support::UtcTime kNoon = date::sys_days{date::year{2016} / 3 / 1} + std::chrono::hours{12};

TEST(LogEventTest, EmitFlattensTheEventOnce) {
  std::vector<RawLogEvent> seen;
  // Each call of the sink adds one element, so the size check below shows that an emit calls it
  // exactly once.
  const LogFn log = [&](RawLogEvent e) { seen.push_back(std::move(e)); };
  const auto before = support::utcNow();
  emitLogEvent(log, MessageEvent{Level::DEBUG, "hello"});
  emitLogEvent(log, ErrorEvent{"failed", Json(nullptr)});
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].rawLevel, Level::DEBUG);
  EXPECT_EQ(seen[0].rawEventType, "message");
  EXPECT_EQ(seen[0].rawEventData, parseJson(R"({"message":"hello"})"));
  // emitLogEvent is given no time, so the test can just bound the stamp from below with a reading
  // taken before the call.
  EXPECT_GE(seen[0].rawTimestamp, before);
  EXPECT_EQ(seen[1].rawLevel, Level::ERROR);
  // Compared as written text, which also fixes the key order and shows that a null payload keeps
  // its key.
  EXPECT_EQ(support::writeJson(seen[1].rawEventData), R"({"message":"failed","payload":null})");
  const auto notFound = toRawLogEvent(NotFoundEvent{"run", Json(5)}, kNoon);
  EXPECT_EQ(notFound.rawEventType, "notFound");
  EXPECT_EQ(notFound.rawLevel, Level::INFO);
  EXPECT_EQ(NotFoundEvent({"run", Json(5)}).display(),
            "NotFoundEvent {notFoundEventEntity = \"run\", notFoundEventPayload = 5}");
}

TEST(LogEventTest, JsonFormRoundTrips) {
  // The extra half second shows how a fraction is written: 500 ms becomes .5, without trailing
  // zeros.
  const RawLogEvent event{parseJson("[1,\"x\"]"), kNoon + std::chrono::milliseconds{500},
                          "clientSsh", Level::WARN};
  const std::string text = rawLogEventToText(event);
  EXPECT_EQ(text, R"({"level":"WARN","eventType":"clientSsh","timestamp":"2016-03-01T12:00:00.5Z",)"
                  R"("eventData":[1,"x"]})");
  EXPECT_EQ(parseJson(text), rawLogEventToJson(event));
  const Json value = parseJson(text);
  EXPECT_EQ(parseRawLogEvent(support::JsonIn(value)), event);
}

TEST(LogEventTest, ReadingFailures) {
  struct Case {
    std::string_view input;
    std::string_view message;
  };
  // The messages reveal the reading order: eventData, timestamp, eventType, level. Each object is
  // valid up to the field under test, so reading in another order would report another key.
  const Case cases[] = {
      {"[]", "Error in $: expected RawLogEvent, encountered Array"},
      {"{}", "Error in $: key \"eventData\" not present"},
      {R"({"eventData":1})", "Error in $: key \"timestamp\" not present"},
      {R"({"eventData":1,"timestamp":5})",
       "Error in $.timestamp: failed to parse field timestamp: expected UTCTime, encountered "
       "Number"},
      {R"({"eventData":1,"timestamp":"2016-02-30T00:00:00Z"})",
       "Error in $.timestamp: failed to parse field timestamp: could not parse date: Failed "
       "reading: invalid date"},
      {R"({"eventData":1,"timestamp":"2016-02-01T00:00:00Z","eventType":null})",
       "Error in $.eventType: failed to parse field eventType: expected Text, encountered Null"},
      {R"({"eventData":1,"timestamp":"2016-02-01T00:00:00Z","eventType":"x","level":"INFO "})",
       "Error in $.level: failed to parse field level: unkown Level: \"INFO \""},
  };
  for (const auto& c : cases) {
    // Stays empty when the input decodes, and the comparison then fails.
    std::string message;
    try {
      support::decodeJson(c.input, parseRawLogEvent);
    } catch (const support::JsonDecodeError& e) {
      message = e.what();
    }
    EXPECT_EQ(message, c.message) << c.input;
  }
  // An event type is kept as the text it came as, and the extra key is passed over. 13:00 at
  // +01:00 is the same instant as kNoon.
  const auto unknownKind = support::decodeJson(
      R"({"eventData":null,"timestamp":"2016-03-01T13:00:00+01:00","eventType":"nope",)"
      R"("level":"DEBUG","other":1})",
      parseRawLogEvent);
  EXPECT_EQ(unknownKind.rawEventType, "nope");
  EXPECT_EQ(unknownKind.rawTimestamp, kNoon);
}

TEST(LogEventTest, MillisecondsTruncate) {
  EXPECT_EQ(millisecondsBetween(kNoon, kNoon + std::chrono::microseconds{1999}), 1);
  // The negative side shows rounding toward zero: -1.999 ms gives -1, where rounding down would
  // give -2.
  EXPECT_EQ(millisecondsBetween(kNoon, kNoon - std::chrono::microseconds{1999}), -1);
  EXPECT_GE(millisecondsSince(0.0), 0);
}

}  // namespace
}  // namespace lumra::logging
