#pragma once
// The PostgreSQL driver (also serving the Redshift and Greenplum kinds): connects through libpq
// and fills the RawConnection record.
//
// Each statement is lexed and classified first (nothing is sent when the query starts), then goes
// the one road of every statement (PgStatementRoad.hpp): its rows read as they arrive and decoded
// 1000 at a time as the consumer pulls, one round trip to its first batch, alone through the
// simple query protocol, or, inside the user's healthy transaction, a statement that may return
// rows while it runs between a savepoint of its own and its release. Its rows are read in the
// session's DateStyle, TimeZone and client encoding as the user set them (PgSessionReading.hpp).
// The text goes from its first word on, the blanks and "--" comments before it left out, as psql
// sends a script's statements. What the database did with it is the query's end (QueryStart::end),
// which the run executor words. Threads: one statement at a time per connection; cancel actions and
// rcClose from any thread.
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
