#pragma once
// The road of a read (a statement classified Async) on an idle connection or inside the user's
// healthy transaction. The statement goes to the server as it is, through the extended protocol,
// and its rows are read as they arrive (PgStreamedPipeline), decoded 1000 to a batch as the
// consumer pulls. On an idle connection it goes alone, and the server runs it in a transaction of
// its own that ends with it, at the session's own isolation level, as psql's would (so the
// server may also plan it in parallel, which it never does for a cursor). Inside the user's
// transaction it goes between "savepoint S" and "release savepoint S", so that a read the driver
// stops can be undone without failing the user's transaction. Either way the statement and its
// first batch cost one round trip, and nothing is sent after its rows.
//
// A consumer that stops before the end (the run's row cap, a value that does not decode, a
// failed cache) stops the server: unless the statement's end is already in hand, the server is
// asked to cancel the statement (stopStatement), and what it sent until then is read and
// dropped, a bounded amount (what the sockets' buffers held). A read so stopped inside the
// user's transaction is rolled back to its savepoint, so that transaction goes on; a cancel of the
// user's leaves it failed instead, as the failure of any of its statements does ("select 1/0" is
// sent when the read had already ended).
// Threads: as the driver's: the statement's thread; the flags' cancel from any thread.
#include <cstddef>
#include <memory>
#include <variant>

#include "Sql/Core/QueryContext.hpp"
#include "Sql/Core/RowStream.hpp"
#include "Sql/Postgres/PgConnection.hpp"

namespace lumra::sql {

// Rows decoded at a time, on both of the driver's roads.
inline constexpr std::size_t kPgBatchRows = 1000;

// The server refused the text as a syntax error before it ran (a text the extended protocol
// does not take as one statement among them): the caller runs it on the direct road instead,
// the user's transaction already restored to where it was.
struct ReadRunsDirectly {};

using ReadOpening = std::variant<QueryResult, Failure, ReadRunsDirectly>;

// Sends sql and reads its first batch: the result (columns and the row stream, which yields the
// first batch and then the rest), the statement's failure when it failed before its first batch
// was in, or ReadRunsDirectly. A first batch with a value that does not decode fails the row
// stream's first pull, not the statement. A transaction that ends with the statement and fails
// to commit fails the statement, or the pull that reached the end of its rows. The row stream's
// end (or the end of scope, whichever comes first) ends the read as said above, and marks the
// statement ended (endStatement); for the other outcomes the read has ended and the caller
// marks it. Throws PgError (LibpqError) when the user's transaction could not take the
// savepoint.
// Requires: flags->inProgress is set and flags->canceled is not; usersTransaction tells whether
// the connection is inside a healthy transaction of the user's (else it is idle); sql is a
// single statement, read while the call runs; the stream's consumer keeps scope and conn alive.
ReadOpening openRead(ResourceScope& scope, const std::shared_ptr<PgConnection>& conn,
                     const char* sql, const std::shared_ptr<PgStatementFlags>& flags,
                     bool usersTransaction);

}  // namespace lumra::sql
