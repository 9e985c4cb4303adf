/*
 * Reads the diagnostic records of a failed ODBC call from its handle and sorts the failure into a
 * user or a system error. toOdbcError() runs the whole path: readDiagRecords() copies the records,
 * then classifyOdbcError() weighs their SQLSTATEs against the table for the routine that failed.
 */
#include "Odbc/OdbcDiagnostics.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "Odbc/OdbcCalls.hpp"
#include "Odbc/OdbcReturnCode.hpp"
#include "Support/Utf8.hpp"

namespace lumra::odbc {
namespace {

constexpr std::size_t kMessageBufferSize = 1025;
// The last byte is the terminator's. A message reported as 3000 bytes long is kept to its first
// 1024.
constexpr std::size_t kMessageLimit = kMessageBufferSize - 1;
constexpr std::size_t kSqlStateLength = 5;

// States listed here mark a system error; a state missing from the table counts as the user's. The
// order of entries does not matter to the linear search.
constexpr std::array<std::string_view, 21> kExecDirectSystemStates{
    "01S02", "01S07", "07002", "07006", "07007", "07S01", "22001",
    "22002", "34000", "HY000", "HY009", "HY010", "HY013", "HY090",
    "HY105", "HY109", "HY117", "HYC00", "IM001", "IM017", "IM018"};
constexpr std::array<std::string_view, 17> kFetchSystemStates{
    "01S01", "01S07", "07006", "07009", "22002", "22015", "40003", "HY000", "HY010",
    "HY013", "HY090", "HY107", "HY117", "HYC00", "IM001", "IM017", "IM018"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& table, std::string_view state) {
  return std::find(table.begin(), table.end(), state) != table.end();
}

bool isUserRecord(OdbcRoutine routine, const RawOdbcDiagRecord& record) {
  switch (routine) {
    case OdbcRoutine::SQLExecDirect:
    case OdbcRoutine::SQLPrepare:  // the two steps of a prepared statement's execution
    case OdbcRoutine::SQLExecute:
    case OdbcRoutine::SQLMoreResults:  // a later statement of the batch failed
      return !contains(kExecDirectSystemStates, record.sqlState);
    case OdbcRoutine::SQLFetch:
      return !contains(kFetchSystemStates, record.sqlState);
    // For other routines, such as connecting or freeing a handle, a record never counts as the
    // user's.
    default:
      return false;
  }
}

SQLSMALLINT handleType(OdbcHandleKind kind) {
  switch (kind) {
    case OdbcHandleKind::Env:
      return SQL_HANDLE_ENV;
    case OdbcHandleKind::Dbc:
      return SQL_HANDLE_DBC;
    case OdbcHandleKind::Stmt:
      return SQL_HANDLE_STMT;
  }
  return SQL_HANDLE_ENV;
}

}  // namespace

std::vector<RawOdbcDiagRecord> readDiagRecords(OdbcHandle handle) {
  std::vector<RawOdbcDiagRecord> records;
  if (handle.handle == nullptr) return records;
  // Records are numbered from 1, and the first unsuccessful read ends the list. Past 32767 the
  // 16-bit n would turn negative, which stops the loop too.
  for (SQLSMALLINT n = 1; n > 0; ++n) {
    // Fresh zeroed buffers for each record, so a short text never shows remains of the one before.
    std::array<SQLCHAR, kSqlStateLength + 1> state{};
    std::array<SQLCHAR, kMessageBufferSize> message{};
    SQLINTEGER native = 0;
    SQLSMALLINT textLength = 0;
    const SQLRETURN rc =
        calls::getDiagRec(handleType(handle.kind), handle.handle, n, state.data(), &native,
                          message.data(), static_cast<SQLSMALLINT>(message.size()), &textLength);
    if (!sqlSucceeded(rc)) break;
    // The driver manager reports the full length even when it cut the text to the buffer.
    const std::size_t kept =
        textLength < 0 ? 0
                       : std::min<std::size_t>(static_cast<std::size_t>(textLength), kMessageLimit);
    const auto* messageChars = reinterpret_cast<const char*>(message.data());
    const auto* stateChars = reinterpret_cast<const char*>(state.data());
    // The cut at the buffer's end can split a multi-byte character, so the text is passed through
    // lossyUtf8.
    records.push_back({support::lossyUtf8(std::string_view(stateChars, kSqlStateLength)),
                       static_cast<std::int64_t>(native),
                       support::lossyUtf8(std::string_view(messageChars, kept))});
  }
  return records;
}

// One system record decides for the whole error: "42S02" together with "HY000" from SQLExecDirect
// is a system error. For an empty list all_of is true, so a failure without diagnostics is classed
// as a user error whatever the routine.
bool isOdbcUserError(OdbcRoutine routine, const std::vector<RawOdbcDiagRecord>& records) {
  return std::all_of(records.begin(), records.end(),
                     [&](const RawOdbcDiagRecord& r) { return isUserRecord(routine, r); });
}

// False for an empty list.
bool carriesNativeError(const std::vector<RawOdbcDiagRecord>& records) {
  return std::any_of(records.begin(), records.end(),
                     [](const RawOdbcDiagRecord& r) { return r.nativeError != 0; });
}

OdbcErrorValue classifyOdbcError(RawOdbcError raw) {
  if (isOdbcUserError(raw.routine, raw.diagRecords)) return OdbcUserError{std::move(raw)};
  return OdbcSystemError{std::move(raw)};
}

// Call this before any other ODBC call on the handle, since the next one discards the diagnostics
// left there.
OdbcErrorValue toOdbcError(OdbcRoutine routine, std::int16_t returnCode, OdbcHandle handle) {
  return classifyOdbcError(RawOdbcError{routine, returnCode, readDiagRecords(handle)});
}

}  // namespace lumra::odbc
