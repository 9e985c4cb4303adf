#pragma once
// One statement running on an ODBC connection: its result columns, then its rows pulled in
// batches, until the end or a failure.
//
// The statement holds its connection busy (QueryActive) from OdbcConnection::query() until it
// is released: when next() reaches the end or fails, when finish() is called, or when the
// object is destroyed. Releasing closes the cursor where one is open (a statement with a result set
// whose results the driver has not reported done; a failure is logged as IgnoredError), frees
// the statement handle and makes the connection Ready again; a statement released before its
// rows have ended is cancelled first (as by its cancel signal), so that no driver reads the rest
// of the result to close the cursor. Nothing reads ahead: one batch's rows are fetched while
// next() runs, into the batch handed back by recycle() when there is one.
// A text the driver runs as a batch (a CALL, or several statements) has several results: the
// statement's are the first one's columns and rows. Once its rows have ended the further results
// are taken and dropped (furtherResultSets() counts the result sets among them), up to the first
// that failed on the server (the user's error, or one carrying the server's native error code
// whatever its SQLSTATE), which the statement then failed with after its rows
// (failedAfterRows()); a statement that ends otherwise (cancelled, closed early, failed) drops
// them too, so that the handle is freed only once the driver holds no result for it. A first
// result without a result set (a row count) ends the statement, and closing its cursor drops the
// rest. With FurtherResults::UntilStatus no result is asked for after one without a result set
// (the text's closing status) or after a failure, and only once the rows have ended by
// themselves: freeing the handle drops the rest.
// Failures: a failure that is not the user's (see OdbcDiagnostics.hpp) is logged as a Reporting
// event before it is thrown; after a failure every later next() throws it again.
// Threads: one thread at a time calls next(), recycle(), finish() and the destructor; their driver
// calls run on the connection's call thread. Any thread may use the cancel signal. The object
// borrows its connection, which must outlive it.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "Odbc/OdbcCallThread.hpp"
#include "Odbc/OdbcCancel.hpp"
#include "Odbc/OdbcConnectionCell.hpp"
#include "Odbc/OdbcError.hpp"
#include "Odbc/OdbcEvent.hpp"
#include "Odbc/OdbcValue.hpp"

namespace lumra::odbc {

class RowReader;

using OdbcRowBatch = std::vector<OdbcRow>;

// How a statement's text reaches the driver: SQLExecDirect, or SQLPrepare and then SQLExecute.
// The second costs a round trip more with a driver that prepares on the server, but such a driver
// may send the two steps of SQLExecDirect as one exchange whose failed second half buries the
// statement's own error in the session (the MariaDB driver's SHOW WARNINGS then names a statement
// handle of its own, not the error).
enum class Execution : std::uint8_t { Direct, Prepared };

// How far the driver is asked for the results a text gives after its first (SQLMoreResults).
// UntilStatus is for a text the driver splits into statements of its own and then cannot walk
// past its end: the MariaDB driver crashes in SQLMoreResults once a compound statement such as
// IF ... END IF has handed over its closing status, and drops what is left when the statement's
// handle is freed.
enum class FurtherResults : std::uint8_t { Take, UntilStatus };

inline constexpr std::size_t kDefaultBatchRows = 1000;

class OdbcQuery {
 public:
  ~OdbcQuery();
  OdbcQuery(const OdbcQuery&) = delete;
  OdbcQuery& operator=(const OdbcQuery&) = delete;

  // The result columns in order; empty for a statement without a result set.
  const std::vector<ColDescr>& columns() const noexcept { return columns_; }

  // The next rows, at most batchRows (at least one); nullopt once the rows have ended, also
  // when a cancel request stopped the fetching. Throws OdbcError (a failed SQLFetch, a numeric
  // text that is not a number, HY008 when the driver aborted a cancelled fetch; a further result
  // that failed does not throw: see failedAfterRows()).
  std::optional<OdbcRowBatch> next(std::size_t batchRows = kDefaultBatchRows);

  // The failure of a further result of the batch (SQLMoreResults) that failed on the server once
  // the statement's rows had all been handed out: a later statement of the batch, or a CALL's
  // procedure after it selected, raised it. The rows stand; the statement failed with it. Known
  // once next() has returned nullopt; none after a statement that ended otherwise.
  const std::optional<OdbcError>& failedAfterRows() const noexcept { return failedAfterRows_; }

  // Hands back a batch that next() gave, once its rows have been read, for the next batch to be
  // read into: its rows and strings are made on the call thread and stay there, instead of being
  // made there for every batch and freed on the caller's thread, whose allocator cannot reuse
  // them. Optional; a batch that is not handed back is simply freed by its holder. Calls no
  // driver.
  void recycle(OdbcRowBatch batch) noexcept;

  // Runs task on the connection's call thread and returns what it returns, or throws what it
  // threw: for a caller that turns each batch into values of its own, so that they are made on
  // the thread that reads the batch (next() and recycle() inside task run there at once).
  template <class F>
  std::invoke_result_t<F&> onCallThread(F&& task) {
    return calls_.run(std::forward<F>(task));
  }

  // Drops any rows not read yet (cancelling the statement) and releases it now. Throws OdbcError
  // when freeing the statement handle fails (the connection is Ready all the same). Idempotent.
  void finish();

  // How many further result sets the batch gave after the statement's own (a CALL whose
  // procedure selects twice gives one), which the statement left out; row counts are not
  // counted. Complete once next() has returned nullopt or finish() has returned; a statement
  // cancelled or closed early counts those its driver still handed over.
  std::size_t furtherResultSets() const noexcept { return furtherResultSets_; }

  // The statement's cancel signal, for another thread.
  const std::shared_ptr<OdbcCancel>& cancelSignal() const noexcept { return cancel_; }

  // Whether the driver handed over the statement's end: it reported the end of the rows (or the
  // statement has no result set), or wholeResult (a driver that holds a result whole once its
  // first row comes) and its result came; and it took every further result of the batch without
  // one failing (up to the text's closing status, with FurtherResults::UntilStatus). Complete
  // once next() has returned nullopt or finish() has returned.
  bool handedOverItsEnd(bool wholeResult) const noexcept {
    const bool rowsEnded = exhausted_ || wholeResult;
    const bool furtherTaken = columns_.empty() || (resultsTaken_ && !furtherFailed_);
    // A further result that failed the statement (failedAfterRows()) failed among them.
    return resultCame_ && failure_ == nullptr && rowsEnded && furtherTaken;
  }

  // Whether the driver was asked to run the text (SQLExecDirect or SQLExecute). False for a
  // statement whose cancel came before that: the database never saw it run, although the
  // statement reads as one without rows.
  bool executed() const noexcept { return executed_; }

 private:
  friend class OdbcConnection;
  struct Token {};

 public:
  // Use OdbcConnection::query(). Requires: cell->beginQuery() succeeded for this statement.
  OdbcQuery(Token, ConnectionCell& cell, OdbcCallThread& calls, void* dbc, OdbcLogger logger,
            std::shared_ptr<OdbcCancel> cancel, DateColumns dates = DateColumns::Records,
            Execution execution = Execution::Direct,
            FurtherResults furtherResults = FurtherResults::Take,
            DoubleColumns doubles = DoubleColumns::Values);

 private:
  // Allocates the statement, executes it and describes its result. Throws like next().
  // Requires: on the call thread, as every function below.
  void start(std::string_view sql);
  std::optional<OdbcRowBatch> nextHere(std::size_t batchRows);
  // How skipFurtherResults meets a further result that failed.
  enum class FurtherFailure {
    // The OdbcError of one that failed as the user's (a later statement of the batch) becomes
    // failedAfterRows_; a failure of the driver's own is logged as IgnoredError. Either ends the
    // skipping.
    FailsTheStatement,
    // Every failure is only logged as IgnoredError, after a cancel not even that: for a
    // statement that ends otherwise (cancelled, closed early, failed).
    OnlyLogged,
  };
  // Takes the batch's further results after the first (SQLMoreResults until SQL_NO_DATA),
  // dropping their rows and counting those with a result set into furtherResultSets_.
  void skipFurtherResults(FurtherFailure onFailure);
  // Logs a failure that is not the user's, releases, records it for later next() calls and
  // rethrows it. Requires: called from a catch block.
  [[noreturn]] void failAndRethrow();
  // Closes the cursor, frees the statement handle and ends the query on the connection.
  // Returns the failure of freeing the handle, if any.
  std::exception_ptr release() noexcept;

  ConnectionCell& cell_;
  OdbcCallThread& calls_;
  void* dbc_;
  OdbcLogger logger_;
  std::shared_ptr<OdbcCancel> cancel_;
  const DateColumns dates_;
  const DoubleColumns doubles_;
  const Execution execution_;
  const FurtherResults furtherResults_;
  void* stmt_ = nullptr;
  std::unique_ptr<RowReader> reader_;
  std::vector<ColDescr> columns_;
  OdbcRowBatch spare_;  // handed back by recycle(), read into by the next batch
  bool released_ = false;
  bool ended_ = false;
  bool exhausted_ = false;     // the driver reported the end of the rows, or there is no result set
  bool executed_ = false;      // SQLExecDirect or SQLExecute was called
  bool resultsTaken_ = false;  // SQLMoreResults reported SQL_NO_DATA: no result is left
  bool furtherFailed_ = false;  // a further result failed (or was cancelled)
  bool resultCame_ = false;     // the execution succeeded and its result was described
  // Written on the call thread; read by the caller after the call that wrote it has returned.
  std::size_t furtherResultSets_ = 0;
  std::optional<OdbcError> failedAfterRows_;
  std::exception_ptr failure_;
};

}  // namespace lumra::odbc
