#include "Odbc/OdbcQuery.hpp"

#include <string>

#include "Odbc/OdbcCalls.hpp"
#include "Odbc/OdbcLoggedCall.hpp"
#include "Odbc/OdbcRowReader.hpp"

namespace lumra::odbc {
namespace {

OdbcHandle stmtHandle(void* stmt) { return {OdbcHandleKind::Stmt, stmt}; }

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

OdbcQuery::OdbcQuery(Token, ConnectionCell& cell, void* dbc, OdbcLogger logger,
                     std::shared_ptr<OdbcCancel> cancel)
    : cell_(cell), dbc_(dbc), logger_(std::move(logger)), cancel_(std::move(cancel)) {
  if (!cancel_) cancel_ = std::make_shared<OdbcCancel>();
}

OdbcQuery::~OdbcQuery() {
  if (const auto failure = release()) {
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
    const SQLRETURN rc = loggedCall(logger_, OdbcRoutine::SQLExecDirect, [&] {
      return calls::execDirect(stmt_, reinterpret_cast<SQLCHAR*>(text.data()),
                               static_cast<SQLINTEGER>(text.size()));
    });
    // SQL_NO_DATA: a searched update or delete that matched no row.
    if (rc != SQL_NO_DATA) checkCall(rc, OdbcRoutine::SQLExecDirect, stmtHandle(stmt_));
    reader_ = std::make_unique<RowReader>(static_cast<SQLHSTMT>(stmt_), logger_);
    columns_ = reader_->columns();
    if (columns_.empty()) ended_ = exhausted_ = true;
  } catch (...) {
    failAndRethrow();
  }
}

std::optional<OdbcRowBatch> OdbcQuery::next(std::size_t batchRows) {
  if (failure_) std::rethrow_exception(failure_);
  if (ended_) {
    if (const auto failure = release()) std::rethrow_exception(failure);
    return std::nullopt;
  }
  try {
    OdbcRowBatch batch;
    const std::size_t limit = batchRows == 0 ? 1 : batchRows;
    batch.reserve(std::min<std::size_t>(limit, 1024));
    while (batch.size() < limit) {
      if (cancel_->requested()) {
        ended_ = true;
        break;
      }
      const SQLRETURN rc = reader_->fetch();
      if (rc == SQL_NO_DATA) {
        ended_ = exhausted_ = true;
        break;
      }
      checkCall(rc, OdbcRoutine::SQLFetch, stmtHandle(stmt_));
      batch.push_back(reader_->readRow());
    }
    if (ended_) {
      if (const auto failure = release()) std::rethrow_exception(failure);
    }
    if (batch.empty()) return std::nullopt;
    return batch;
  } catch (...) {
    failAndRethrow();
  }
}

void OdbcQuery::finish() {
  ended_ = true;
  if (const auto failure = release()) std::rethrow_exception(failure);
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
  if (reader_) {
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
    reader_.reset();
  }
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
