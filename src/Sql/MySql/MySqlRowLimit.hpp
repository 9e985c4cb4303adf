#pragma once
// The statement that caps a MySQL session's results: the driver reads a whole result into memory
// before it hands out the first row, so the cap is what bounds that memory. It works through
// sql_select_limit, which the server applies to the rows a top-level SELECT returns (a LIMIT of
// the statement's own takes precedence; subqueries, INSERT ... SELECT and the statements of
// stored routines are not affected). It is a setting of the session, sent once rather than around
// every statement, so that the session's ROW_COUNT(), FOUND_ROWS() and warnings stay the user's.
// Threads: pure.
#include <cstdint>
#include <string>

namespace lumra::sql {

// Lowers the session's cap to rowLimit; a smaller cap the session already has stays.
// Requires: rowLimit > 0.
std::string mysqlCapRowsSql(std::int64_t rowLimit);

}  // namespace lumra::sql
