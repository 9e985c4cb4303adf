#include "Sql/MySql/MySqlSessionRules.hpp"

#include <algorithm>
#include <array>
#include <variant>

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
constexpr std::string_view kSetNamesRefusal = "SQL command SET NAMES is not allowed";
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
  if (first.nativeError == 0 && stripBracketTags(first.message) == kSetNamesRefusal) {
    return std::string(kSetNamesMessage);
  }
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

}  // namespace

OdbcSessionRules mysqlSessionRules(const MySqlServer& server) {
  OdbcSessionRules rules;
  rules.prepareStatements = false;
  rules.diagnosticsSql = "SHOW WARNINGS";
  rules.failureBuried = failureBuried;
  rules.traitsOf = [server](std::string_view sql) { return mysqlStatementTraits(sql, server); };
  rules.endsSession = endsSession;
  rules.explain = explain;
  rules.answers = answers;
  rules.wholeResults = true;
  rules.capRows = mysqlCapRowsSql;
  rules.rowsRoadOf = mysqlRowsRoad;
  rules.roadFailure = roadFailure;
  rules.statementsOf = mysqlStatementPieces;
  return rules;
}

}  // namespace lumra::sql
