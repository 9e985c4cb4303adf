#include "Odbc/OdbcCancel.hpp"

#include "Odbc/OdbcCalls.hpp"
#include "Odbc/OdbcLoggedCall.hpp"

namespace lumra::odbc {

void OdbcCancel::request() {
  std::unique_lock lock(mutex_);
  if (requested_) return;
  requested_ = true;
  if (stmt_ == nullptr) return;
  if (serverCancel_) {
    // It does not touch the statement's handle, so the release need not wait for it.
    emitOdbcEvent(logger_, event::Canceling{});
    lock.unlock();
    serverCancel_();
    return;
  }
  // The lock is held across SQLCancel so that detach(), and with it the handle's release,
  // waits for the call to return.
  emitOdbcEvent(logger_, event::Canceling{});
  try {
    checkCall(loggedCall(logger_, OdbcRoutine::SQLCancel, [&] { return calls::cancel(stmt_); }),
              OdbcRoutine::SQLCancel, {OdbcHandleKind::Stmt, stmt_});
  } catch (const OdbcError& e) {
    emitOdbcEvent(logger_, event::ExnDuringCancel{e.value()});
  }
}

bool OdbcCancel::requested() const {
  std::lock_guard lock(mutex_);
  return requested_;
}

void OdbcCancel::attach(void* stmt, OdbcLogger logger) {
  std::lock_guard lock(mutex_);
  stmt_ = stmt;
  logger_ = std::move(logger);
}

void OdbcCancel::detach() noexcept {
  std::lock_guard lock(mutex_);
  stmt_ = nullptr;
  logger_ = nullptr;
}

}  // namespace lumra::odbc
