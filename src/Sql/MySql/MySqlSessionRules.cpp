#include "Sql/MySql/MySqlSessionRules.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <variant>

#include "Sql/MySql/MySqlCharsetRule.hpp"
#include "Sql/MySql/MySqlDriverText.hpp"
#include "Sql/MySql/MySqlRowLimit.hpp"
#include "Sql/MySql/MySqlRowsRoad.hpp"
#include "Sql/MySql/MySqlStatementPieces.hpp"
#include "Sql/MySql/MySqlStatementTraits.hpp"
#include "Sql/OdbcDriver/OdbcErrorMessage.hpp"

namespace lumra::sql {

namespace {

constexpr std::array<std::int64_t, 5> kSessionEndingErrors{2006, 2013, 2014, 2027, 2055};
constexpr std::int64_t kNotInPreparedProtocol = 1295;
constexpr std::int64_t kNotInStoredProgram = 1314;
constexpr std::int64_t kTooManyPreparedStatements = 1461;
constexpr std::int64_t kParseError = 1064;
// The driver's answer to a statement whose parameter markers have no values bound.
constexpr std::string_view kUnboundParameters = "07002";

using odbc::rawOdbcErrorOf;

bool endsSession(const odbc::OdbcErrorValue& error) {
  const odbc::RawOdbcError* raw = rawOdbcErrorOf(error);
  if (raw == nullptr) return false;
  if (raw->diagRecords.empty()) return true;
  const odbc::RawOdbcDiagRecord& first = raw->diagRecords.front();
  if (first.nativeError == 0 && stripBracketTags(first.message).empty()) return true;
  return std::find(kSessionEndingErrors.begin(), kSessionEndingErrors.end(), first.nativeError) !=
         kSessionEndingErrors.end();
}

std::optional<std::string> explain(const odbc::OdbcErrorValue& error,
                                   const StatementTraits& traits) {
  const odbc::RawOdbcError* raw = rawOdbcErrorOf(error);
  if (raw == nullptr || raw->diagRecords.empty()) return std::nullopt;
  const odbc::RawOdbcDiagRecord& first = raw->diagRecords.front();
  if (first.nativeError == 0 && first.sqlState == kUnboundParameters) {
    return odbcErrorMessage(error) + std::string(kParameterMarkerNote);
  }
  if (first.nativeError == kNotInPreparedProtocol && traits.preparedAgainstTheServer) {
    return odbcErrorMessage(error) + std::string(kPreparedProtocolNote);
  }
  if (first.nativeError == kTooManyPreparedStatements) {
    return odbcErrorMessage(error) + std::string(kNoPreparedStatementNote);
  }
  return std::nullopt;
}

// Out of prepared statements, the server still takes those the driver sends as text.
bool answers(const odbc::OdbcErrorValue& error) {
  const odbc::RawOdbcError* raw = rawOdbcErrorOf(error);
  return raw != nullptr && !raw->diagRecords.empty() &&
         raw->diagRecords.front().nativeError == kTooManyPreparedStatements;
}

RoadFailure roadFailure(const odbc::OdbcErrorValue& error) {
  const odbc::RawOdbcError* raw = rawOdbcErrorOf(error);
  if (raw == nullptr || raw->diagRecords.empty()) return RoadFailure::OfTheStatement;
  const std::int64_t code = raw->diagRecords.front().nativeError;
  if (code == kNotInStoredProgram) return RoadFailure::Refused;
  if (code == kParseError) return RoadFailure::Unread;
  return RoadFailure::OfTheStatement;
}

// What the server answers the execute that SQLExecDirect sends after a prepare that failed.
constexpr std::int64_t kUnknownStatementHandler = 1243;

// SHOW WARNINGS' rows: Level, Code, Message.
bool failureBuried(const std::vector<std::vector<SqlValue>>& warnings) {
  return std::any_of(warnings.begin(), warnings.end(), [](const std::vector<SqlValue>& row) {
    const auto* code = row.size() > 1 ? std::get_if<IntValue>(&row[1]) : nullptr;
    return code != nullptr && code->value == kUnknownStatementHandler;
  });
}

// An error of the server's own, which a parsed statement's prepare may meet (an unknown table):
// the client library's are 2000 to 2999.
bool isServerError(std::int64_t code) noexcept {
  return code >= 1000 && (code < 2000 || code >= 3000);
}

// Where a syntax error stands in text, as the server's message places it ("... near '<the rest of
// the text from there, its first 77 characters and "..." when longer>' at line <its line>"):
// whether it is before pos; nullopt where the message does not tell.
std::optional<bool> syntaxErrorBefore(std::string_view text, std::string_view message,
                                      std::size_t pos) {
  constexpr std::string_view kNear = "near '";
  constexpr std::string_view kAtLine = "' at line ";
  const std::size_t near = message.find(kNear);
  const std::size_t atLine = message.rfind(kAtLine);
  if (near == std::string_view::npos || atLine == std::string_view::npos || atLine < near) {
    return std::nullopt;
  }
  const std::string_view excerpt =
      message.substr(near + kNear.size(), atLine - near - kNear.size());
  std::size_t line = 0;
  const std::string_view lineText = message.substr(atLine + kAtLine.size());
  const auto [end, ec] = std::from_chars(lineText.data(), lineText.data() + lineText.size(), line);
  if (ec != std::errc() || end != lineText.data() + lineText.size()) return std::nullopt;
  const auto lineAt = [text](std::size_t at) {
    return 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + at, '\n'));
  };
  std::vector<std::size_t> places;
  if (text.ends_with(excerpt)) places.push_back(text.size() - excerpt.size());
  if (excerpt.ends_with("...")) {
    const std::string_view start = excerpt.substr(0, excerpt.size() - 3);
    for (std::size_t at = text.find(start); at != std::string_view::npos;
         at = text.find(start, at + 1)) {
      places.push_back(at);
    }
  }
  bool found = false;
  for (const std::size_t at : places) {
    if (lineAt(at) != line) continue;
    if (at < pos) return true;
    found = true;
  }
  if (!found) return std::nullopt;
  return false;
}

// The server refuses a statement sent as plain text at its first parameter marker, unless it
// refuses an earlier word: where the prepare the driver made of it was refused at the marker or
// after it (or not at all), "SELECT 0" before the text from its marker on, on the same line, is
// refused at the marker as the statement would be.
std::optional<std::string> plainTextRefusal(std::string_view text,
                                            const odbc::OdbcErrorValue& error) {
  const odbc::RawOdbcError* raw = rawOdbcErrorOf(error);
  if (raw == nullptr || raw->diagRecords.empty()) return std::nullopt;
  // What the driver sends of the text, whose lines and end the server's message counts from: the
  // text without the white space before it and the white space and semicolons after it.
  std::string_view sql = text;
  sql.remove_prefix(std::min(sql.size(), sql.find_first_not_of(" \t\r\n")));
  sql.remove_suffix(sql.size() - std::min(sql.size(), sql.find_last_not_of(" \t\r\n;") + 1));
  const std::optional<std::size_t> marker = mysqlParameterMarkerAt(sql);
  if (!marker) return std::nullopt;
  const odbc::RawOdbcDiagRecord& first = raw->diagRecords.front();
  if (first.nativeError == kParseError) {
    const std::string message = stripBracketTags(first.message);
    if (syntaxErrorBefore(sql, message, *marker).value_or(true)) return std::nullopt;
  } else if (!(first.nativeError == 0 && first.sqlState == kUnboundParameters) &&
             !isServerError(first.nativeError)) {
    // Not the server's reading of the statement (the client library's loss of the connection).
    return std::nullopt;
  }
  std::string refused = "SELECT 0";
  refused.append(static_cast<std::size_t>(std::count(sql.begin(), sql.begin() + *marker, '\n')),
                 '\n');
  refused += ' ';
  refused += sql.substr(*marker);
  return refused;
}

}  // namespace

OdbcSessionRules mysqlSessionRules(const MySqlServer& server) {
  OdbcSessionRules rules;
  rules.prepareStatements = false;
  rules.doublesAsDriverText = true;
  rules.diagnosticsSql = "SHOW WARNINGS";
  rules.failureBuried = failureBuried;
  rules.traitsOf = [server](std::string_view sql) { return mysqlStatementTraits(sql, server); };
  rules.refusal = [server](std::string_view sql) { return mysqlCharsetRefusal(sql, server); };
  rules.driverText = mysqlDriverText;
  rules.uncappedText = [server](std::string_view sql) { return mysqlUncappedText(sql, server); };
  rules.endsSession = endsSession;
  rules.explain = explain;
  rules.answers = answers;
  rules.wholeResults = true;
  rules.capRows = mysqlCapRowsSql;
  rules.rowsRoadOf = mysqlRowsRoad;
  rules.roadFailure = roadFailure;
  rules.statementsOf = mysqlStatementPieces;
  rules.plainTextRefusal = plainTextRefusal;
  return rules;
}

}  // namespace lumra::sql
