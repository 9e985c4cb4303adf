#pragma once
// The roads by which the rows of a statement that the MariaDB ODBC driver drops (the dropsRows of
// MySqlStatementTraits.hpp) are read with the session kept (their failures are read by the rules,
// MySqlSessionRules.hpp).
//
// Where it can, the road makes the statement one the driver prepares on the server and reads
// whole, which the server runs as the session's own top-level statement, as it runs the
// statement from its client (the session's sql_select_limit, ROW_COUNT(), FOUND_ROWS() and
// warnings as there): a VALUES goes after "WITH `values road` AS (SELECT 1) ", and a SET STATEMENT
// ... FOR a statement the driver prepares (or a VALUES) has its SET STATEMENT ... FOR in an
// executable comment ("/*!SET STATEMENT ... FOR*/ SELECT ..."), which the driver passes over.
//
// Any other (OPTIMIZE, REPAIR, CACHE INDEX, LOAD INDEX, XA RECOVER, an executable comment holding
// one) is sent inside BEGIN NOT ATOMIC ... END, where the server runs it as it stands in the same
// session (its current database, temporary tables, variables, settings and transaction) and the
// driver reads every result of the compound statement it prepares; its rows come as the compound
// statement's first result set, and afterRows sets ROW_COUNT() to the -1 the statement alone
// leaves. An error raised inside the compound statement is followed in the warnings by the
// server's note of where it was raised ("At line 2 in anonymous block"). The server's
// sql_select_limit does not reach into a compound statement, nor does it cap these statements'
// rows from its client.
//
// HELP, which the server runs in no compound statement and which reads nothing of the session's,
// runs on a driver connection of its own that takes texts of several statements
// (MULTI_STATEMENTS): the driver prepares each statement of "HELP ...; SELECT 1" on the server and
// reads its rows. A block of sql_mode=ORACLE's (BEGIN ... END) goes as DECLARE BEGIN ... END,
// which the driver prepares and reads to its closing status.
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
