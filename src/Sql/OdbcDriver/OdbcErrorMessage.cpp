/*
 * Turns an ODBC failure value into the one line a user sees. odbcErrorMessage picks the wording by
 * the kind of error; the two kinds that carry diagnostic records go through driverMessage, which
 * renders the first record and swaps in the fixed help text when a driver is missing.
 */
#include "Sql/OdbcDriver/OdbcErrorMessage.hpp"

#include <type_traits>
#include <variant>

namespace lumra::sql {

namespace {

std::string driverMessage(const odbc::RawOdbcError& raw) {
  std::string text = renderDriverError(raw.routine, raw.diagRecords);
  // Searches the rendered text, so just the first record can trigger the replacement, and the
  // whole line is then replaced.
  if (text.find("Data source name not found") != std::string::npos) {
    return std::string(kMissingOdbcDriversMessage);
  }
  return text;
}

}  // namespace

std::string renderDriverError(odbc::OdbcRoutine routine,
                              const std::vector<odbc::RawOdbcDiagRecord>& records) {
  if (records.empty()) return std::string(odbc::odbcRoutineName(routine));
  const odbc::RawOdbcDiagRecord& first = records.front();
  return "ERROR " + std::to_string(first.nativeError) + ": " + stripBracketTags(first.message);
}

std::string stripBracketTags(std::string_view message) {
  // Removes one tag per pass: "[a][b]Login failed" becomes "[b]Login failed", then "Login failed".
  // Brackets later in the message stay.
  while (!message.empty() && message.front() == '[') {
    const std::size_t close = message.find(']');
    if (close == std::string_view::npos) break;
    message.remove_prefix(close + 1);
  }
  return std::string(message);
}

std::string odbcErrorMessage(const odbc::OdbcErrorValue& error) {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, odbc::OdbcSystemError> ||
                      std::is_same_v<E, odbc::OdbcUserError>) {
          return driverMessage(e.raw);
        } else if constexpr (std::is_same_v<E, odbc::ConnectionInUse>) {
          return "Connection in use";
        } else if constexpr (std::is_same_v<E, odbc::ConnectionLost>) {
          return "Connection lost";
        } else {
          // Takes whatever alternative is left, so a type added to the variant without a branch of
          // its own must have val and errMsg to compile.
          return "Invalid rational value: \"" + e.val + "\" (" + e.errMsg + ")";
        }
      },
      error);
}

}  // namespace lumra::sql
