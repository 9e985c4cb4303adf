#pragma once
// The roads by which the rows of a statement that the MariaDB ODBC driver drops (the dropsRows of
// MySqlStatementTraits.hpp) are read with the session kept (their failures are read by the rules,
// MySqlSessionRules.hpp).
//
// The driver leaves unread the rows of a statement it sends as plain text, but reads every result
// of a compound statement it prepares: such a statement is sent inside BEGIN NOT ATOMIC ... END,
// where the server runs it as it stands in the same session (its current database, temporary
// tables, variables, settings and transaction), and its rows come as the compound statement's
// first result set. The server's sql_select_limit does not reach into a compound statement, so
// those rows are not capped on the server. HELP, which the server runs in no compound statement
// and which reads nothing of the session's, runs on a driver connection of its own that takes
// texts of several statements (MULTI_STATEMENTS): the driver prepares each statement of
// "HELP ...; SELECT 1" on the server and reads its rows. A block of sql_mode=ORACLE's (BEGIN ...
// END) goes as DECLARE BEGIN ... END, which the driver prepares and reads to its closing status.
// A road the server refuses as a statement it runs in no compound statement (1314) leaves the
// statement unrun; one it cannot parse (1064) leaves the statement to be sent itself, so that a
// syntax error of its own reads in the server's words.
// Threads: pure.
#include <optional>
#include <string_view>

#include "Sql/OdbcDriver/OdbcSessionRules.hpp"

namespace lumra::sql {

// Requires: sql is a statement whose rows the driver drops.
std::optional<RowsRoad> mysqlRowsRoad(std::string_view sql);

}  // namespace lumra::sql
