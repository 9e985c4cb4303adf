#include "Odbc/OdbcQuery.hpp"

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "Odbc/OdbcCalls.hpp"
#include "Odbc/OdbcDiagnostics.hpp"
#include "Odbc/OdbcLoggedCall.hpp"
#include "Odbc/OdbcRowReader.hpp"

namespace lumra::odbc {
namespace {

OdbcHandle stmtHandle(void* stmt) { return {OdbcHandleKind::Stmt, stmt}; }

// The largest string storage a recycled batch keeps for the values read into it later.
constexpr std::size_t kKeptStringBytes = 64 * 1024;

// The storage a text or binary value holds; 0 for the other types.
std::size_t stringCapacity(const OdbcValue& value) noexcept {
  return std::visit(
      [](const auto& cell) -> std::size_t {
        if constexpr (std::is_same_v<std::decay_t<decltype(cell.value)>, std::string>) {
          return cell.value.capacity();
        } else {
          return 0;
        }
      },
      value);
}

// Invalid cursor state: what the driver manager answers SQLCloseCursor once a SQLCancel on a
// statement between fetches has closed its cursor already.
bool isCursorAlreadyClosed(const OdbcError& e) {
  const RawOdbcError* raw = e.raw();
  if (raw == nullptr) return false;
  for (const RawOdbcDiagRecord& record : raw->diagRecords) {
    if (record.sqlState == "24000") return true;
  }
  return false;
}

}  // namespace

OdbcQuery::OdbcQuery(Token, ConnectionCell& cell, OdbcCallThread& calls, void* dbc,
                     OdbcLogger logger, std::shared_ptr<OdbcCancel> cancel, DateColumns dates,
                     Execution execution, FurtherResults furtherResults, DoubleColumns doubles)
    : cell_(cell),
      calls_(calls),
      dbc_(dbc),
      logger_(std::move(logger)),
      cancel_(std::move(cancel)),
      dates_(dates),
      doubles_(doubles),
      execution_(execution),
      furtherResults_(furtherResults) {
  if (!cancel_) cancel_ = std::make_shared<OdbcCancel>();
}

OdbcQuery::~OdbcQuery() {
  std::exception_ptr failure;
  try {
    failure = calls_.run([this] { return release(); });
  } catch (...) {  // the call thread could not be reached; nothing is left to release with
  }
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const OdbcError& e) {
      try {
        emitOdbcEvent(logger_, event::IgnoredError{e.value()});
      } catch (...) {  // a logger that fails here has nowhere to report to
      }
    } catch (...) {
    }
  }
}

void OdbcQuery::start(std::string_view sql) {
  try {
    SQLHANDLE stmt = SQL_NULL_HSTMT;
    checkCall(loggedCall(logger_, OdbcRoutine::SQLAllocStmtHandle,
                         [&] { return calls::allocHandle(SQL_HANDLE_STMT, dbc_, &stmt); }),
              OdbcRoutine::SQLAllocStmtHandle, {OdbcHandleKind::Dbc, dbc_});
    stmt_ = stmt;
    cancel_->attach(stmt_, logger_);
    if (cancel_->requested()) {
      ended_ = true;
      return;
    }
    std::string text(sql);  // the driver manager wants a mutable, terminated buffer
    auto* chars = reinterpret_cast<SQLCHAR*>(text.data());
    const auto length = static_cast<SQLINTEGER>(text.size());
    OdbcRoutine routine = OdbcRoutine::SQLExecDirect;
    SQLRETURN rc = SQL_SUCCESS;
    if (execution_ == Execution::Prepared) {
      checkCall(loggedCall(logger_, OdbcRoutine::SQLPrepare,
                           [&] { return calls::prepare(stmt_, chars, length); }),
                OdbcRoutine::SQLPrepare, stmtHandle(stmt_));
      // A cancel that came while the text was prepared stops it before it runs.
      if (cancel_->requested()) {
        ended_ = true;
        return;
      }
      routine = OdbcRoutine::SQLExecute;
      rc = loggedCall(logger_, routine, [&] { return calls::execute(stmt_); });
    } else {
      rc = loggedCall(logger_, routine, [&] { return calls::execDirect(stmt_, chars, length); });
    }
    executed_ = true;
    // SQL_NO_DATA: a searched update or delete that matched no row.
    if (rc != SQL_NO_DATA) checkCall(rc, routine, stmtHandle(stmt_));
    reader_ = std::make_unique<RowReader>(static_cast<SQLHSTMT>(stmt_), logger_, dates_, doubles_);
    columns_ = reader_->columns();
    resultCame_ = true;
    // A statement without a result set is not asked for further results (see release()).
    if (columns_.empty()) ended_ = exhausted_ = true;
  } catch (...) {
    failAndRethrow();
  }
}

std::optional<OdbcRowBatch> OdbcQuery::next(std::size_t batchRows) {
  return calls_.run([this, batchRows] { return nextHere(batchRows); });
}

std::optional<OdbcRowBatch> OdbcQuery::nextHere(std::size_t batchRows) {
  if (failure_) std::rethrow_exception(failure_);
  if (ended_) {
    if (const auto failure = release()) std::rethrow_exception(failure);
    return std::nullopt;
  }
  try {
    // The rows of a recycled batch are read over, so that their strings keep their storage.
    OdbcRowBatch batch = std::exchange(spare_, {});
    const std::size_t limit = batchRows == 0 ? 1 : batchRows;
    batch.reserve(std::min<std::size_t>(limit, 1024));
    std::size_t rows = 0;
    while (rows < limit) {
      if (cancel_->requested()) {
        ended_ = true;
        break;
      }
      const SQLRETURN rc = reader_->fetch();
      if (rc == SQL_NO_DATA) {
        skipFurtherResults(FurtherFailure::FailsTheStatement);
        ended_ = exhausted_ = true;
        break;
      }
      checkCall(rc, OdbcRoutine::SQLFetch, stmtHandle(stmt_));
      if (rows == batch.size()) batch.emplace_back();
      reader_->readRow(batch[rows]);
      ++rows;
    }
    batch.resize(rows);
    if (ended_) {
      if (const auto failure = release()) std::rethrow_exception(failure);
    }
    if (batch.empty()) return std::nullopt;
    return batch;
  } catch (...) {
    failAndRethrow();
  }
}

void OdbcQuery::recycle(OdbcRowBatch batch) noexcept {
  if (released_) return;
  // A value of megabytes keeps its storage no longer than its own row.
  for (OdbcRow& row : batch) {
    for (std::optional<OdbcValue>& cell : row) {
      if (cell && stringCapacity(*cell) > kKeptStringBytes) cell.reset();
    }
  }
  spare_ = std::move(batch);
}

void OdbcQuery::finish() {
  calls_.run([this] {
    ended_ = true;
    if (const auto failure = release()) std::rethrow_exception(failure);
  });
}

void OdbcQuery::skipFurtherResults(FurtherFailure onFailure) {
  const bool failsStatement = onFailure == FurtherFailure::FailsTheStatement;
  const bool untilStatus = furtherResults_ == FurtherResults::UntilStatus;
  for (;;) {
    const SQLRETURN rc = calls::moreResults(stmt_);
    if (rc == SQL_NO_DATA) break;
    if (!sqlSucceeded(rc)) {
      furtherFailed_ = true;
      // Nothing is asked after it of a driver that cannot walk past a failure.
      if (untilStatus) resultsTaken_ = true;
      // After a cancel a driver may report the results it dropped as cancelled.
      if (!failsStatement && cancel_->requested()) return;
      OdbcError error(toOdbcError(OdbcRoutine::SQLMoreResults, rc, stmtHandle(stmt_)));
      // A later statement of the batch failed on the server: the statement fails with it, after
      // its rows, whatever SQLSTATE the driver gave it. A driver that cannot take the further
      // results fails nothing the server answered; the handle's release drops what it still holds.
      const RawOdbcError* raw = error.raw();
      if (failsStatement &&
          (error.isUserError() || (raw != nullptr && carriesNativeError(raw->diagRecords)))) {
        failedAfterRows_ = std::move(error);
        return;
      }
      try {
        emitOdbcEvent(logger_, event::IgnoredError{error.value()});
      } catch (...) {  // a logger that fails here has nowhere to report to
      }
      return;
    }
    // A row count (a CALL's own status, an UPDATE of the batch) is no result set.
    SQLSMALLINT columns = 0;
    if (sqlSucceeded(calls::numResultCols(stmt_, &columns)) && columns > 0) {
      ++furtherResultSets_;
    } else if (untilStatus) {
      break;  // the text's closing status: the driver must not be asked past it
    }
  }
  resultsTaken_ = true;
}

void OdbcQuery::failAndRethrow() {
  failure_ = std::current_exception();
  try {
    throw;
  } catch (const OdbcError& e) {
    if (!e.isUserError()) {
      try {
        emitOdbcEvent(logger_, event::Reporting{e.value()});
      } catch (...) {
        release();
        throw;
      }
    }
  } catch (...) {
  }
  ended_ = true;
  release();
  std::rethrow_exception(failure_);
}

std::exception_ptr OdbcQuery::release() noexcept {
  if (released_) return nullptr;
  released_ = true;
  std::exception_ptr failure;
  // Whatever ended the statement, its handle goes only once the driver holds no result for it
  // (a batch's further results, as a CALL gives): a driver may keep its connection waiting for
  // them otherwise. Not after a statement that succeeded without a result set, whose cursor close
  // drops them: the MariaDB driver crashes in SQLMoreResults after a CREATE PROCEDURE whose body
  // holds several statements.
  const bool dropResults = furtherResults_ == FurtherResults::Take && executed_ && !resultsTaken_ &&
                           (reader_ == nullptr || !columns_.empty());
  // No cursor is open for a statement without a result set, nor once the driver has reported that
  // no result is left: the driver manager would refuse the close (24000, invalid cursor state).
  if (reader_ && !resultsTaken_ && !columns_.empty()) {
    try {
      // Rows left unread: closing the cursor of a driver that streams its rows would read all of
      // them first, so the statement is cancelled before (once: an earlier cancel counts).
      if (!exhausted_) cancel_->request();
      checkCall(loggedCall(logger_, OdbcRoutine::SQLCloseCursor,
                           [&] { return calls::closeCursor(stmt_); }),
                OdbcRoutine::SQLCloseCursor, stmtHandle(stmt_));
    } catch (const OdbcError& e) {
      try {
        if (!(cancel_->requested() && isCursorAlreadyClosed(e))) {
          emitOdbcEvent(logger_, event::IgnoredError{e.value()});
        }
      } catch (...) {
        failure = std::current_exception();
      }
    } catch (...) {
      failure = std::current_exception();
    }
  }
  reader_.reset();
  spare_ = {};
  if (dropResults) skipFurtherResults(FurtherFailure::OnlyLogged);
  cancel_->detach();
  if (stmt_ != nullptr) {
    try {
      checkCall(loggedCall(logger_, OdbcRoutine::SQLFreeStmtHandle,
                           [&] { return calls::freeHandle(SQL_HANDLE_STMT, stmt_); }),
                OdbcRoutine::SQLFreeStmtHandle, stmtHandle(stmt_));
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
    stmt_ = nullptr;
  }
  cell_.endQuery();
  return failure;
}

}  // namespace lumra::odbc
