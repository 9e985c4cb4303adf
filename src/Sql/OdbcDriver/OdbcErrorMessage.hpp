#pragma once
// The one wording of ODBC failures that users see: the first diagnostic record's native error
// and message (with the driver manager's leading "[vendor][component]" tags removed), or a fixed
// message that sends the user to the Help menu when no ODBC driver or data source was found.
// Threads: pure functions.
#include <string>
#include <string_view>
#include <vector>

#include "Odbc/OdbcError.hpp"

namespace lumra::sql {

inline constexpr std::string_view kMissingOdbcDriversMessage =
    "Error: Missing database drivers. Click \"Install ODBC Drivers\" in the Help menu.";

// "ERROR <native>: <message without leading tags>" of the first record; the routine's name when
// there is no record.
std::string renderDriverError(odbc::OdbcRoutine routine,
                              const std::vector<odbc::RawOdbcDiagRecord>& records);

// The text after its leading "[...]" tags; a "[" without a closing "]" stays with the rest.
std::string stripBracketTags(std::string_view message);

std::string odbcErrorMessage(const odbc::OdbcErrorValue& error);

}  // namespace lumra::sql
