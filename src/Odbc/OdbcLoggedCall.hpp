#pragma once
// The discipline every driver call of the binding follows: the once-per-connection and
// once-per-statement calls are logged (a Call record before, a Return record after), and a
// return code that fails the success test becomes an OdbcError built from the handle's records.
// Internal to the binding.
// Threads: each call runs on the thread that uses the handle at the time (ODBC allows one call on
// a handle at a time), and the logger is called on that thread.
#include <sql.h>

#include "Odbc/OdbcDiagnostics.hpp"
#include "Odbc/OdbcEvent.hpp"
#include "Odbc/OdbcReturnCode.hpp"

namespace lumra::odbc {

// Runs call() between a Call and a Return record for routine; returns its return code. A call
// or logger that throws leaves the remaining steps undone.
template <class F>
SQLRETURN loggedCall(const OdbcLogger& logger, OdbcRoutine routine, F&& call) {
  emitOdbcEvent(logger, event::Call{routine});
  const SQLRETURN rc = call();
  emitOdbcEvent(logger, event::Return{routine});
  return rc;
}

// Throws the OdbcError of a failed call. Call directly after the call, before any other call
// on the handle.
[[noreturn]] inline void throwOdbcError(OdbcRoutine routine, SQLRETURN rc, OdbcHandle handle) {
  throw OdbcError(toOdbcError(routine, rc, handle));
}

inline void checkCall(SQLRETURN rc, OdbcRoutine routine, OdbcHandle handle) {
  if (!sqlSucceeded(rc)) throwOdbcError(routine, rc, handle);
}

}  // namespace lumra::odbc
