#pragma once
// The statement that caps a MySQL session's results: the driver reads a whole result into memory
// before it hands out the first row, so the cap is what bounds that memory. It works through
// sql_select_limit, which the server applies to the rows a top-level SELECT returns (a LIMIT of
// the statement's own takes precedence; subqueries, INSERT ... SELECT and the statements of
// stored routines are not affected). It is a setting of the session, sent once rather than around
// every statement, so that the session's ROW_COUNT(), FOUND_ROWS() and warnings stay the user's.
// Threads: pure.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Sql/MySql/MySqlStatementTraits.hpp"

namespace lumra::sql {

// Lowers the session's cap to rowLimit; a smaller cap the session already has stays.
// Requires: rowLimit > 0.
std::string mysqlCapRowsSql(std::int64_t rowLimit);

// The cap still reaches statements whose rows it does not need to bound, and changes what they
// return: the server plans EXPLAIN's statement for at most that many rows ("Using temporary" where
// the client's reads none), ANALYZE stops the statement it runs there, and SHOW returns no more.
// For a statement whose first word (as the server reads it) is EXPLAIN, DESC, DESCRIBE, ANALYZE or
// SHOW (but SHOW BINLOG EVENTS and SHOW RELAYLOG EVENTS, which may return millions of rows), on a
// MariaDB server (10.1.2 or later): the text that runs it with the server's default limit for
// itself alone, "/*M!100102 SET STATEMENT sql_select_limit=DEFAULT FOR*/ " before it (the driver
// passes over the comment); nullopt for any other statement and server.
std::optional<std::string> mysqlUncappedText(std::string_view sql, const MySqlServer& server);

}  // namespace lumra::sql
