#pragma once
// The statements that cap a MySQL session's results for one statement: the driver reads a whole
// result into memory before it hands out the first row, so the cap is what bounds that memory.
// They work through sql_select_limit, which the server applies to the rows a top-level SELECT
// returns (a LIMIT of the statement's own takes precedence; subqueries, INSERT ... SELECT and the
// statements of stored routines are not affected). The session's own cap is kept in the user
// variable @lumra_select_limit in between.
// Threads: pure.
#include <cstdint>
#include <string>

namespace lumra::sql {

// Remembers the session's cap and lowers it to rowLimit; a smaller cap the session already has
// stays. Requires: rowLimit > 0.
std::string mysqlLimitRowsSql(std::int64_t rowLimit);

// Gives the session its remembered cap back, unless a statement since mysqlLimitRowsSql(rowLimit)
// set another one (that one then stays), and leaves the cap alone when nothing was remembered.
// Requires: rowLimit > 0.
std::string mysqlUnlimitRowsSql(std::int64_t rowLimit);

}  // namespace lumra::sql
