#include "Sql/MySql/MySqlSessionRules.hpp"

#include <algorithm>
#include <array>
#include <variant>

#include "Sql/MySql/MySqlRowLimit.hpp"
#include "Sql/MySql/MySqlStatementTraits.hpp"
#include "Sql/OdbcDriver/OdbcErrorMessage.hpp"

namespace lumra::sql {

namespace {

constexpr std::array<std::int64_t, 5> kSessionEndingErrors{2006, 2013, 2014, 2027, 2055};
constexpr std::int64_t kNotInPreparedProtocol = 1295;
constexpr std::string_view kSetNamesRefusal = "SQL command SET NAMES is not allowed";
// The driver's answer to a statement whose parameter markers have no values bound.
constexpr std::string_view kUnboundParameters = "07002";

// The driver's record of a failed call; nullptr for the binding's own conditions.
const odbc::RawOdbcError* rawOf(const odbc::OdbcErrorValue& error) {
  if (const auto* e = std::get_if<odbc::OdbcSystemError>(&error)) return &e->raw;
  if (const auto* e = std::get_if<odbc::OdbcUserError>(&error)) return &e->raw;
  return nullptr;
}

bool endsSession(const odbc::OdbcErrorValue& error) {
  const odbc::RawOdbcError* raw = rawOf(error);
  if (raw == nullptr) return false;
  if (raw->diagRecords.empty()) return true;
  const odbc::RawOdbcDiagRecord& first = raw->diagRecords.front();
  if (first.nativeError == 0 && stripBracketTags(first.message).empty()) return true;
  return std::find(kSessionEndingErrors.begin(), kSessionEndingErrors.end(), first.nativeError) !=
         kSessionEndingErrors.end();
}

std::optional<std::string> explain(const odbc::OdbcErrorValue& error,
                                   const StatementTraits& traits) {
  const odbc::RawOdbcError* raw = rawOf(error);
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
  return std::nullopt;
}

}  // namespace

OdbcSessionRules mysqlSessionRules() {
  OdbcSessionRules rules;
  rules.prepareStatements = true;
  rules.traitsOf = mysqlStatementTraits;
  rules.endsSession = endsSession;
  rules.explain = explain;
  rules.capRows = mysqlCapRowsSql;
  return rules;
}

}  // namespace lumra::sql
