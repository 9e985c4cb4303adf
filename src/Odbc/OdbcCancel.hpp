#pragma once
// The cancel request of one statement, shared between the thread that runs the statement and
// any thread that may want to stop it.
//
// request() marks the statement cancelled. While the statement is in the driver (executing or
// fetching), request() also calls SQLCancel on its handle, logging Canceling and the SQLCancel
// Call and Return to the statement's logger, and ExnDuringCancel when SQLCancel fails (the
// statement then simply goes on). Whether a running call ends early is the driver's decision;
// the statement itself stops fetching at its next row and ends without an error.
// Under unixODBC, SQLCancel only overtakes a running call when the driver's Threading level in
// odbcinst.ini is below 3; at level 3 it waits for that call to return.
//
// A signal made with a server cancel calls that instead of SQLCancel (for a driver whose SQLCancel
// waits on the server without any time limit).
//
// Threads: request() and requested() from any thread, any number of times. request() blocks
// only for the driver's SQLCancel (or the server cancel), never for the statement. One signal
// serves one statement.
#include <functional>
#include <mutex>

#include "Odbc/OdbcEvent.hpp"

namespace lumra::odbc {

class OdbcQuery;

class OdbcCancel {
 public:
  OdbcCancel() = default;
  explicit OdbcCancel(std::function<void()> serverCancel)
      : serverCancel_(std::move(serverCancel)) {}
  OdbcCancel(const OdbcCancel&) = delete;
  OdbcCancel& operator=(const OdbcCancel&) = delete;

  // Idempotent: at most one SQLCancel per statement.
  void request();
  bool requested() const;

 private:
  friend class OdbcQuery;
  // The statement is in the driver from attach() until detach(); detach() waits for a SQLCancel
  // in progress, so the handle is never freed under it.
  void attach(void* stmt, OdbcLogger logger);
  void detach() noexcept;

  const std::function<void()> serverCancel_;  // empty: SQLCancel
  // Guarded by mutex_:
  mutable std::mutex mutex_;
  bool requested_ = false;
  void* stmt_ = nullptr;
  OdbcLogger logger_;
};

}  // namespace lumra::odbc
