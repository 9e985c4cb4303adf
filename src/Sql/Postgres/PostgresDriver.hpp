#pragma once
// The PostgreSQL driver (also serving the Redshift and Greenplum kinds): connects through libpq
// and fills the RawConnection record.
//
// Each statement is lexed and classified first (nothing is sent when the query starts). A read
// statement (Async) on an idle connection or in a healthy transaction runs through a cursor
// inside a savepoint, inside a transaction of the driver's own when the connection is idle, and
// its rows are fetched 1000 at a time as the consumer pulls: the transaction, the savepoint, the
// declaration and the first fetch go to the server together, and so do the closing statements,
// so a read that fits in one batch costs two round trips. Every other statement, and a read
// the server rejects with a syntax error as a cursor, runs as one direct query.
// Threads: one statement at a time per connection; cancel actions and rcClose from any thread.
#include <string>
#include <string_view>

#include "Logging/LogEvent.hpp"
#include "Sql/Core/ConnectionInfo.hpp"
#include "Sql/Core/RawConnection.hpp"

namespace lumra::sql {

// Opens the connection of info (host, port, database, user, password). Blocks until libpq has
// connected or given up. Throws PgConnectError with libpq's message when no session could be
// established (wrong password, unreachable server).
// log receives the driver's events ("clientPostgresClassification" and "clientQueryLexError", at
// INFO, stamped with the time they were built) from the thread that runs the statement; an
// empty log drops them. libpq gives up on a server that accepts and never answers after 20 s.
RawConnection connectPostgres(logging::LogFn log, const ConnectionInfo& info);
// The same with libpq's connect time-out in whole seconds (2 at the least; tests shorten it).
RawConnection connectPostgres(logging::LogFn log, const ConnectionInfo& info,
                              int connectTimeoutSeconds);

// A double quote, the name with each double quote doubled, a double quote.
std::string quoteIdentifier(std::string_view name);

// The column type of an information_schema data_type name (exact, case-sensitive).
ColumnType columnTypeFromName(std::string_view name);

}  // namespace lumra::sql
