#pragma once
// One statement running on an ODBC connection: its result columns, then its rows pulled in
// batches, until the end or a failure.
//
// The statement holds its connection busy (QueryActive) from OdbcConnection::query() until it
// is released: when next() reaches the end or fails, when finish() is called, or when the
// object is destroyed. Releasing closes the cursor (a failure is logged as IgnoredError), frees
// the statement handle and makes the connection Ready again; a statement released before its
// rows have ended is cancelled first (as by its cancel signal), so that no driver reads the rest
// of the result to close the cursor. Nothing reads ahead: one batch's rows are fetched while
// next() runs.
// Failures: a failure that is not the user's (see OdbcDiagnostics.hpp) is logged as a Reporting
// event before it is thrown; after a failure every later next() throws it again.
// Threads: one thread calls next() and finish(); any thread may use the cancel signal. The
// object borrows its connection, which must outlive it.
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "Odbc/OdbcCancel.hpp"
#include "Odbc/OdbcConnectionCell.hpp"
#include "Odbc/OdbcError.hpp"
#include "Odbc/OdbcEvent.hpp"
#include "Odbc/OdbcValue.hpp"

namespace lumra::odbc {

class RowReader;

using OdbcRowBatch = std::vector<OdbcRow>;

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
  // text that is not a number, HY008 when the driver aborted a cancelled fetch).
  std::optional<OdbcRowBatch> next(std::size_t batchRows = kDefaultBatchRows);

  // Drops any rows not read yet (cancelling the statement) and releases it now. Throws OdbcError
  // when freeing the statement handle fails (the connection is Ready all the same). Idempotent.
  void finish();

  // The statement's cancel signal, for another thread.
  const std::shared_ptr<OdbcCancel>& cancelSignal() const noexcept { return cancel_; }

 private:
  friend class OdbcConnection;
  struct Token {};

 public:
  // Use OdbcConnection::query(). Requires: cell->beginQuery() succeeded for this statement.
  OdbcQuery(Token, ConnectionCell& cell, void* dbc, OdbcLogger logger,
            std::shared_ptr<OdbcCancel> cancel);

 private:
  // Allocates the statement, executes it and describes its result. Throws like next().
  void start(std::string_view sql);
  // Logs a failure that is not the user's, releases, records it for later next() calls and
  // rethrows it. Requires: called from a catch block.
  [[noreturn]] void failAndRethrow();
  // Closes the cursor, frees the statement handle and ends the query on the connection.
  // Returns the failure of freeing the handle, if any.
  std::exception_ptr release() noexcept;

  ConnectionCell& cell_;
  void* dbc_;
  OdbcLogger logger_;
  std::shared_ptr<OdbcCancel> cancel_;
  void* stmt_ = nullptr;
  std::unique_ptr<RowReader> reader_;
  std::vector<ColDescr> columns_;
  bool released_ = false;
  bool ended_ = false;
  bool exhausted_ = false;  // the driver reported the end of the rows, or there is no result set
  std::exception_ptr failure_;
};

}  // namespace lumra::odbc
