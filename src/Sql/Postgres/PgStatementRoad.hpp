#pragma once
// The one road of every PostgreSQL statement. The statement goes to the server as it is, and
// whatever it returns (the rows of a SELECT, VALUES, WITH or TABLE, of an INSERT, UPDATE or DELETE
// with RETURNING, of FETCH, EXECUTE, SHOW and EXPLAIN, a CALL's OUT parameters) is read as it
// arrives, a row at a time, and decoded 1000 to a batch as the consumer pulls: no more than a
// batch of its rows is held, whatever the size of its result, and the statement and its first
// batch cost one round trip.
//
// Two forms, chosen by the caller (PgRoadForm):
//   - Alone: the text through the simple query protocol, as psql sends a script's statements
//     (PgSimpleQuery), so the server reads it, reports its errors and their positions and plans
//     it (in parallel, too) as psql's. On an idle connection the server runs it in a transaction
//     of its own that ends with it.
//   - In a savepoint: inside the user's healthy transaction, a statement that may return rows
//     while it runs goes between "savepoint S" and "release savepoint S" in one pipeline
//     (PgPipeline), so that a read the driver stops can be undone without failing the user's
//     transaction. (One whose rows the server sends once its work is done, a change with
//     RETURNING, a CALL, SHOW and EXPLAIN, needs no undo: the driver reads it to its end instead
//     of stopping it, PgStop::Drain, as psql would read it, and it goes alone, leaving no
//     subtransaction behind.) Only the pipeline
//     puts all three in one round trip, and it speaks the extended protocol: while the statement
//     runs, the server lists it in pg_cursors as its unnamed portal, which a statement of the
//     simple protocol never is. Its text is parsed in a step of its own first, so a refusal there
//     came before anything of it ran: one of SQLSTATE 42601 (a syntax error, or a text the server
//     takes as several statements, which the extended protocol refuses) is rolled back to the
//     savepoint and the text sent alone instead, as psql sends it; any other refusal is the
//     statement's failure. What fails once the statement runs, a syntax error of its dynamic SQL
//     too, is its failure: the statement is never sent again.
//
// The end of the statement is decided here, once, and reported as facts (StatementEnd), never as
// words:
//   - A consumer that stops before the end (the run's row cap, a value that does not decode, a
//     failed cache) stops the server: unless the statement's end is already in hand, the server is
//     asked once to cancel the statement, and what it sent until then is read and dropped (a
//     bounded amount: what the sockets' buffers held). A statement so stopped on an idle
//     connection is undone with the transaction the server ran it in; one stopped in its
//     savepoint is rolled back to it, and the user's transaction goes on; a statement the server
//     had finished first ran to its end.
//   - A cancel of the user's that lands before the statement's end leaves the user's transaction
//     failed, as a failure of any of its statements does, and "select 1/0" makes it so when the
//     cancel came before the statement was sent; a cancel that comes after the end stops nothing:
//     the statement ran to its end and the transaction stays healthy.
//   - A session that goes while the server has the statement (cut off, or lost) takes the user's
//     transaction with it, and so the statement inside one (undone); alone, or as the end of the
//     user's transaction, the server may have finished it first: its outcome is unknown.
//   - The server's notices and warnings of the statement, its savepoint and its release, bounded
//     (PgNotices), and the transaction's state once it is over; a COMMIT that the server answers
//     ROLLBACK says so, and a COPY through the client which end it would have needed.
// Threads: as the driver's: the statement's thread; the flags' cancel from any thread.
#include <cstddef>
#include <memory>

#include "Sql/Core/QueryContext.hpp"
#include "Sql/Core/RowStream.hpp"
#include "Sql/Core/StatementEnd.hpp"
#include "Sql/Postgres/PgConnection.hpp"
#include "Sql/Postgres/PgSessionReading.hpp"

namespace lumra::sql {

// Rows decoded at a time.
inline constexpr std::size_t kPgBatchRows = 1000;

enum class PgRoadForm { Alone, InSavepoint };

// How the driver ends a statement whose reader stops before its rows are over: the server is
// asked to cancel it (the rest of its work is not done), or what it sends is read to its end and
// dropped (it runs to its end, as it would have for psql).
enum class PgStop { Cancel, Drain };

// What the driver knows of the statement before it is sent.
struct PgStatementPlan {
  PgRoadForm form = PgRoadForm::Alone;
  PgStop stop = PgStop::Cancel;
  // The user's transaction as the statement finds it. InSavepoint requires Open.
  TransactionState before = TransactionState::Idle;
  // The statement's first word asks to commit the user's transaction (COMMIT, END).
  bool asksToCommit = false;
  // Its words say it may return rows (pgMayReturnRows).
  bool mayReturnRows = false;
};

struct PgRoadOpening {
  // The columns and the row stream, which yields the first batch and then the rest; or the
  // statement's failure when it failed before its first batch was in. A first batch with a value
  // that does not decode fails the row stream's first pull, not the statement.
  Outcome<QueryResult> result;
  // The savepoint's pipeline refused the text as a syntax error before any of it ran, and it was
  // sent alone instead.
  bool sentAgainAlone = false;
};

// Sends sql as plan says, in the session's client encoding, and reads its first batch, its rows
// read as the session writes them (PgSessionReading.hpp); a cancel that came first sends nothing
// but what the header says, and gives a result without columns or rows (its end says it unsent),
// and so does a statement that may return rows under a setting its results cannot be read in, or
// whose text the session's client encoding has no place for (its end says which, and the failure
// is a summary of it). A value that cannot be read fails the stream, its end naming it
// (StatementEnd::unreadValue), and so does a setting the statement changed while its rows came
// that what was read of them depended on. The
// row stream's end (or the end of scope, whichever comes first; for a failure, before this
// returns) ends the statement as the header says, marks it ended (endStatement) and completes
// *end. Throws PgError (LibpqError) when the savepoint could not be made (end then complete too).
// Requires: flags->inProgress is not set; sql is a single statement, NUL-terminated, read while
// the call runs; the stream's consumer keeps scope and conn alive; end is not null.
PgRoadOpening openStatement(ResourceScope& scope, const std::shared_ptr<PgConnection>& conn,
                            PgSessionReader& reader, const char* sql, const PgStatementPlan& plan,
                            const std::shared_ptr<PgStatementFlags>& flags,
                            const std::shared_ptr<StatementEnd>& end);

}  // namespace lumra::sql
