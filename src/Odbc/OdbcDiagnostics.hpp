#pragma once
// Reading the diagnostic records of a failed driver call, and deciding whether the failure is
// the user's (their SQL, their rows) or the system's (the driver, the connection, the binding).
// Threads: call on the thread that made the failed call, before any other call on the handle.
#include <cstdint>
#include <vector>

#include "Odbc/OdbcError.hpp"

namespace lumra::odbc {

enum class OdbcHandleKind : std::uint8_t { Env, Dbc, Stmt };

// A raw driver-manager handle and its kind; it borrows the handle and frees nothing.
struct OdbcHandle {
  OdbcHandleKind kind = OdbcHandleKind::Env;
  void* handle = nullptr;  // may be null: then there are no records
};

// Every record the handle holds, record 1 first. A message is cut to its first 1024 bytes;
// the texts are decoded leniently (U+FFFD per malformed byte). Stops at the first record
// number the driver manager does not answer with success; a negative text length reads as
// an empty message. Never throws for a driver's answer.
std::vector<RawOdbcDiagRecord> readDiagRecords(OdbcHandle handle);

// True for an empty list; otherwise true exactly when every record's SQLSTATE is outside the
// routine's system table. Only SQLExecDirect and SQLFetch have a table; SQLPrepare and SQLExecute
// (the same execution in two steps) and SQLMoreResults (a later statement of a batch) share
// SQLExecDirect's; for every other routine any record makes the failure the system's. SQLSTATEs
// compare case-sensitively.
bool isOdbcUserError(OdbcRoutine routine, const std::vector<RawOdbcDiagRecord>& records);

// Whether some record carries a native error code: the error of the server (or of the client
// library under the driver) beside the SQLSTATE the driver gives it, which may be one of a
// routine's system states (MariaDB raises many server errors, a SIGNAL SQLSTATE 'HY000' among
// them, as HY000).
bool carriesNativeError(const std::vector<RawOdbcDiagRecord>& records);

// The error value of these records, classified by isOdbcUserError.
OdbcErrorValue classifyOdbcError(RawOdbcError raw);
// The error value of a failed call: its records, classified by isOdbcUserError.
OdbcErrorValue toOdbcError(OdbcRoutine routine, std::int16_t returnCode, OdbcHandle handle);

}  // namespace lumra::odbc
