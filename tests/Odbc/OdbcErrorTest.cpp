/*
 * Pins down the observable behaviour of the ODBC layer with literal expected values: display
 * strings, JSON, log levels, the split between user and system errors, and column conversion. Most
 * tests walk a table of inputs beside their expected results and stream a case label into some
 * failures, so a broken row can be found. Errors are built by hand as raw records wrapped in a
 * user or system error, and no database connection is opened. The tests share no state and can run
 * in any order.
 */
#include <gtest/gtest.h>

#include "Odbc/OdbcColumnValue.hpp"
#include "Odbc/OdbcDiagnostics.hpp"
#include "Odbc/OdbcError.hpp"
#include "Odbc/OdbcEvent.hpp"
#include "Odbc/OdbcReturnCode.hpp"
#include "Odbc/OdbcText.hpp"
#include "Support/Json/Json.hpp"
#include "Support/Utf8.hpp"

namespace lumra::odbc {
namespace {

// Fixes the return code at -1, which the expected display and JSON texts spell out, so changing it
// here breaks those strings.
RawOdbcError raw(OdbcRoutine routine, std::vector<RawOdbcDiagRecord> records = {}) {
  return RawOdbcError{routine, -1, std::move(records)};
}

TEST(OdbcErrorTest, DisplaysAsTheExceptionMessage) {
  const OdbcError error(OdbcSystemError{raw(OdbcRoutine::SQLExecDirect, {{"HY000", 0, ""}})});
  EXPECT_STREQ(error.what(),
               "OdbcError (RawOdbcError {_roeRoutine = SQLExecDirect, _roeReturnCode = -1, "
               "_roeDiagRecords = [RawOdbcDiagRecord {_rodrSqlState = \"HY000\", "
               "_rodrNativeError = 0, _rodrMessage = \"\"}]})");
  // With the same second argument, 11, a value without fields prints bare while one with fields is
  // wrapped in parentheses.
  EXPECT_EQ(displayOdbcError(ConnectionInUse{}, 11), "ConnectionInUse");
  EXPECT_EQ(displayOdbcError(InvalidRationalValue{"1x", "endOfInput"}, 11),
            "(InvalidRationalValue {_eVal = \"1x\", _eErrMsg = \"endOfInput\"})");
  // The input literal is split before the 1 because a hex escape takes in all hex digits that
  // follow it. The two bytes C3 A9 are U+00E9, printed as decimal \233, and the \& keeps the
  // following digit from being read as \2331.
  EXPECT_EQ(displayRawOdbcDiagRecord({"42000", -1,
                                      "a\"\\\n\xC3\xA9"
                                      "1"}),
            "RawOdbcDiagRecord {_rodrSqlState = \"42000\", _rodrNativeError = -1, "
            "_rodrMessage = \"a\\\"\\\\\\n\\233\\&1\"}");
}

TEST(OdbcErrorTest, WritesTaggedJson) {
  // Three layouts are covered: an empty contents array when there are no fields, named fields
  // placed beside the tag, and a nested contents object for a raw error.
  const std::vector<std::pair<OdbcErrorValue, std::string>> cases = {
      {ConnectionLost{}, R"({"tag":"ConnectionLost","contents":[]})"},
      {ConnectionInUse{}, R"({"tag":"ConnectionInUse","contents":[]})"},
      {InvalidRationalValue{"x", "m"}, R"({"tag":"InvalidRationalValue","val":"x","errMsg":"m"})"},
      {OdbcUserError{RawOdbcError{OdbcRoutine::SQLFetch, -2, {{"22012", -5, "d\"v"}}}},
       R"({"tag":"OdbcUserError","contents":{"routine":"SQLFetch","returnCode":-2,)"
       R"("diagRecords":[{"sqlState":"22012","nativeError":-5,"message":"d\"v"}]}})"},
  };
  for (const auto& [error, json] : cases) {
    EXPECT_EQ(support::writeJson(odbcErrorToJson(error)), json) << json;
  }
  // The system error's tag is OdbcError, not its C++ type name, and the event nests the whole
  // error under err.
  const OdbcEvent reporting = event::Reporting{OdbcSystemError{raw(OdbcRoutine::SQLFetch)}};
  EXPECT_EQ(support::writeJson(odbcEventToJson(reporting)),
            R"({"tag":"Reporting","err":{"tag":"OdbcError","contents":{"routine":"SQLFetch",)"
            R"("returnCode":-1,"diagRecords":[]}}})");
}

TEST(OdbcEventTest, FixesLevelsAndEventTypes) {
  // The event type is the JSON tag prefixed with OdbcEvent_. The key for a nested error differs by
  // event: ignoredErr for IgnoredError, err for ExnDuringCancel.
  const std::vector<std::tuple<OdbcEvent, OdbcLogLevel, std::string, std::string>> cases = {
      {event::Call{OdbcRoutine::SQLFreeDBCHandle}, OdbcLogLevel::DEBUG, "OdbcEvent_Call",
       R"({"tag":"Call","fn":"SQLFreeDBCHandle"})"},
      {event::Return{OdbcRoutine::SQLFetch}, OdbcLogLevel::DEBUG, "OdbcEvent_Return",
       R"({"tag":"Return","fn":"SQLFetch"})"},
      {event::Canceling{}, OdbcLogLevel::DEBUG, "OdbcEvent_Canceling",
       R"({"tag":"Canceling","contents":[]})"},
      {event::ColDescrs{{{"a", OdbcType::VARCHAR}, {"b", OdbcType::INTEGER}}}, OdbcLogLevel::DEBUG,
       "OdbcEvent_ColDescrs", R"({"tag":"ColDescrs","cols":[["a","VARCHAR"],["b","INTEGER"]]})"},
      {event::IgnoredError{ConnectionLost{}}, OdbcLogLevel::WARN, "OdbcEvent_IgnoredError",
       R"({"tag":"IgnoredError","ignoredErr":{"tag":"ConnectionLost","contents":[]}})"},
      {event::ExnDuringCancel{ConnectionLost{}}, OdbcLogLevel::ERROR, "OdbcEvent_ExnDuringCancel",
       R"({"tag":"ExnDuringCancel","err":{"tag":"ConnectionLost","contents":[]}})"},
  };
  for (const auto& [e, level, type, json] : cases) {
    EXPECT_EQ(odbcEventLevel(e), level) << type;
    EXPECT_EQ(odbcEventType(e), type);
    EXPECT_EQ(support::writeJson(odbcEventToJson(e)), json);
  }
}

TEST(OdbcDiagnosticsTest, ClassifiesBySqlStateTables) {
  using R = OdbcRoutine;
  auto rec = [](std::string state) { return RawOdbcDiagRecord{std::move(state), 0, ""}; };
  // True means the error counts as the user's. The verdict depends on routine and state together:
  // 01S02 is the user's on SQLFetch but not on SQLExecDirect, and 01S01 is the reverse. One record
  // can also turn the whole list: 42S02 alone gives true, but adding HY000 gives false.
  const std::vector<std::tuple<R, std::vector<RawOdbcDiagRecord>, bool>> cases = {
      {R::SQLDriverConnect, {}, true},
      {R::SQLDriverConnect, {rec("08001")}, false},
      {R::SQLExecDirect, {rec("42S02")}, true},
      {R::SQLExecDirect, {rec("42S02"), rec("HY000")}, false},
      {R::SQLExecDirect, {rec("01S02")}, false},
      {R::SQLFetch, {rec("01S02")}, true},
      {R::SQLFetch, {rec("01S01")}, false},
      {R::SQLExecDirect, {rec("01S01")}, true},
      {R::SQLFetch, {rec("22012")}, true},
      {R::SQLFetch, {rec("07009")}, false},
      {R::SQLExecDirect, {rec("HY008")}, true},
      {R::SQLFetch, {rec("HY001")}, true},
      {R::SQLExecDirect, {rec("24000")}, true},
      {R::SQLExecDirect, {rec("hy000")}, true},
      {R::SQLCloseCursor, {rec("24000")}, false},
      // A prepared statement's two steps are the one execution SQLExecDirect makes.
      {R::SQLPrepare, {rec("42000")}, true},
      {R::SQLExecute, {rec("23000")}, true},
      {R::SQLExecute, {rec("07002")}, false},
  };
  for (const auto& [routine, records, user] : cases) {
    // The label checks for an empty list first, since indexing records[0] there would be undefined
    // behaviour.
    EXPECT_EQ(isOdbcUserError(routine, records), user)
        << odbcRoutineName(routine) << " " << (records.empty() ? "-" : records[0].sqlState);
  }
  // No handle, no records: the user's, whatever the routine.
  EXPECT_TRUE(std::holds_alternative<OdbcUserError>(
      toOdbcError(R::SQLAllocEnvHandle, -1, {OdbcHandleKind::Env, nullptr})));
}

TEST(OdbcReturnCodeTest, SucceedsOnlyForSuccessAndInfo) {
  for (const int rc : {0, 1}) EXPECT_TRUE(sqlSucceeded(static_cast<std::int16_t>(rc))) << rc;
  // The range reaches -32768, the lowest std::int16_t, so each cast keeps its value.
  for (const int rc : {100, 2, 99, -1, -2, -32768}) {
    EXPECT_FALSE(sqlSucceeded(static_cast<std::int16_t>(rc))) << rc;
  }
}

TEST(OdbcColumnValueTest, ConvertsDriverBytes) {
  // CHAR and WCHAR lose the spaces a server pads them with at the end, and nothing else.
  const std::string padded = "  abc  ";
  EXPECT_EQ(readColumnValue(OdbcType::CHAR, nullptr, padded),
            OdbcValue(OdbcCell<OdbcType::CHAR>{"  abc"}));
  // Trimming stops at the first character from the end that is not a space, so the tab survives
  // and so does the space before it.
  EXPECT_EQ(readColumnValue(OdbcType::WCHAR, nullptr, "\tx \t  "),
            OdbcValue(OdbcCell<OdbcType::WCHAR>{"\tx \t"}));
  EXPECT_EQ(readColumnValue(OdbcType::VARCHAR, nullptr, padded),
            OdbcValue(OdbcCell<OdbcType::VARCHAR>{padded}));
  // Only the final ASCII space goes; the Unicode spaces stay, so trimming must not use a general
  // whitespace test.
  EXPECT_EQ(trimCharPadding("\xC2\xA0x\xE3\x80\x80 "), "\xC2\xA0x\xE3\x80\x80");  // U+00A0, U+3000
  EXPECT_EQ(trimCharPadding("x\n"), "x\n");
  EXPECT_EQ(trimCharPadding("   "), "");
  // FF is never valid in UTF-8, so text columns get U+FFFD (EF BF BD) in its place. The literals
  // are split because B is itself a hex digit.
  EXPECT_EQ(readColumnValue(OdbcType::VARCHAR, nullptr,
                            "A\xFF"
                            "B"),
            OdbcValue(OdbcCell<OdbcType::VARCHAR>{"A\xEF\xBF\xBD"
                                                  "B"}));
  // Trailing zeros are dropped: 123.4500 becomes digits 12345 with exponent -2, that is 12345 ×
  // 10^-2 = 123.45.
  EXPECT_EQ(readColumnValue(OdbcType::NUMERIC, nullptr, "123.4500"),
            OdbcValue(OdbcCell<OdbcType::NUMERIC>{OdbcDecimal(false, "12345", -2)}));
  // The explicit length 2 is needed because a plain C string would end at the leading NUL. Unlike
  // text, binary keeps FF unchanged.
  EXPECT_EQ(readColumnValue(OdbcType::BINARY, nullptr, std::string("\0\xFF", 2)),
            OdbcValue(OdbcCell<OdbcType::BINARY>{std::string("\0\xFF", 2)}));
  const std::int64_t big = -7;
  // The integer comes through the pointer, and the text argument has no effect on the result.
  EXPECT_EQ(readColumnValue(OdbcType::INTEGER, &big, "ignored"),
            OdbcValue(OdbcCell<OdbcType::INTEGER>{-7}));
  // Each malformed number has its own expected message. In "1 " the number itself parses, but the
  // trailing space is left over, so decimals are not trimmed the way CHAR is.
  for (const auto& [text, message] :
       std::vector<std::pair<std::string, std::string>>{{"", "not enough input"},
                                                        {"-", "Failed reading: takeWhile1"},
                                                        {"1 ", "endOfInput"},
                                                        {"\xFF", "Failed reading: takeWhile1"}}) {
    try {
      readColumnValue(OdbcType::DECIMAL, nullptr, text);
      // Reached only if nothing was thrown; it records a failure and lets the remaining cases run.
      ADD_FAILURE() << text;
    } catch (const OdbcError& e) {
      const auto* invalid = std::get_if<InvalidRationalValue>(&e.value());
      // A fatal assertion, because the pointer is null for any other kind of error and is
      // dereferenced just below.
      ASSERT_NE(invalid, nullptr);
      // The error carries the text after lossy decoding, so the FF case is compared with its
      // replacement character, not the raw byte.
      EXPECT_EQ(invalid->val, support::lossyUtf8(text));
      EXPECT_EQ(invalid->errMsg, message);
    }
  }
}

}  // namespace
}  // namespace lumra::odbc
