// A scripted ODBC driver that answers like SQL Server reached through its ODBC driver: the
// driver manager loads it from its path (LUMRA_SQLSERVER_ODBC_DRIVER names the file), so the
// whole road of a statement (our binding, the driver manager, a driver) runs for real and only
// the server is made up. It implements the narrow ODBC 3 calls the binding and the driver
// manager make, and answers each statement text as FakeOdbcScript.hpp says.
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Sql/SqlServer/FakeOdbcScript.hpp"

using lumra::testfake::FakeAnswer;
using lumra::testfake::FakeCell;
using lumra::testfake::FakeDiag;
using lumra::testfake::FakeOdbcScript;

namespace {

// Built on first use and shared by every handle in this library. The calls that touch it hold its
// mutex, so a test that changes it while statements run needs the same lock.
FakeOdbcScript& script() {
  static FakeOdbcScript instance;
  return instance;
}

// What all handle kinds share. The diagnostic calls turn an untyped handle straight into a
// Handle*, so this must stay the first base of each kind. The destructor is not virtual, which is
// why SQLFreeHandle casts to the exact type before deleting.
struct Handle {
  explicit Handle(SQLSMALLINT t) : type(t) {}
  SQLSMALLINT type;
  std::vector<FakeDiag> diags;
};

struct Env : Handle {
  Env() : Handle(SQL_HANDLE_ENV) {}
};
struct Dbc : Handle {
  Dbc() : Handle(SQL_HANDLE_DBC) {}
  bool connected = false;
};

// One column's target as given to SQLBindCol. The memory belongs to the caller and must outlive
// the fetches that write to it; a null buffer means the column is not bound.
struct Binding {
  SQLSMALLINT cType = 0;
  SQLPOINTER buffer = nullptr;
  SQLLEN length = 0;
  SQLLEN* indicator = nullptr;
};

// The result is the statement's own copy of a scripted answer, so walking through it or moving
// rows out of it leaves the script intact for the next execution.
struct Stmt : Handle {
  Stmt() : Handle(SQL_HANDLE_STMT) {}
  std::optional<FakeAnswer> result;
  // Index of the current row; -1 stands before the first, so a fetch always looks at row + 1.
  std::ptrdiff_t row = -1;
  std::vector<Binding> bindings;
  std::vector<std::size_t> readOffsets;  // SQLGetData's progress in each column of this row
  // Set by SQLCancel and looked at by SQLFetch; no call sets it back, so it lasts as long as the
  // handle.
  bool canceled = false;
};

// Adds a record without dropping earlier ones; a call that wants its own error to be record 1
// clears the diagnostics first.
SQLRETURN fail(Handle* handle, std::string state, std::string message) {
  handle->diags.push_back({std::move(state), 0, "[lumra][fake] " + std::move(message)});
  return SQL_ERROR;
}

// The length reported is that of the whole text even when it is cut, so a caller can see that its
// buffer was too small. With a capacity of 6, "HY008" fits exactly: five characters and the NUL.
void fillText(const std::string& text, SQLCHAR* out, SQLSMALLINT capacity, SQLSMALLINT* length) {
  if (length != nullptr) *length = static_cast<SQLSMALLINT>(text.size());
  if (out == nullptr || capacity <= 0) return;
  const std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(capacity) - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

int digits(const std::string& text, std::size_t at, std::size_t count) {
  return std::atoi(text.substr(at, count).c_str());
}

// Writes a fixed-size value; false when the C type is not one the fake converts to.
bool writeFixed(SQLSMALLINT cType, const std::string& text, SQLPOINTER out, SQLLEN* indicator) {
  // The type of the value passed in decides how many bytes are written and reported, hence the
  // casts to the exact ODBC types below. memcpy asks nothing of the buffer's alignment.
  auto put = [&](const auto& value) {
    std::memcpy(out, &value, sizeof value);
    if (indicator != nullptr) *indicator = sizeof value;
    return true;
  };
  switch (cType) {
    case SQL_C_SBIGINT:
      return put(static_cast<SQLBIGINT>(std::strtoll(text.c_str(), nullptr, 10)));
    case SQL_C_SLONG:
      return put(static_cast<SQLINTEGER>(std::strtol(text.c_str(), nullptr, 10)));
    case SQL_C_SSHORT:
      return put(static_cast<SQLSMALLINT>(std::strtol(text.c_str(), nullptr, 10)));
    case SQL_C_BIT:
      return put(static_cast<SQLCHAR>(std::strtol(text.c_str(), nullptr, 10)));
    case SQL_C_DOUBLE:
      return put(std::strtod(text.c_str(), nullptr));
    case SQL_C_FLOAT:
      return put(std::strtof(text.c_str(), nullptr));
    // Dates and times are cut at fixed positions, so scripted cells must be zero-padded:
    // "2024-05-06" gives year 2024 from 0, month 5 from 5 and day 6 from 8.
    case SQL_C_TYPE_DATE:
      return put(SQL_DATE_STRUCT{static_cast<SQLSMALLINT>(digits(text, 0, 4)),
                                 static_cast<SQLUSMALLINT>(digits(text, 5, 2)),
                                 static_cast<SQLUSMALLINT>(digits(text, 8, 2))});
    case SQL_C_TYPE_TIME:
      return put(SQL_TIME_STRUCT{static_cast<SQLUSMALLINT>(digits(text, 0, 2)),
                                 static_cast<SQLUSMALLINT>(digits(text, 3, 2)),
                                 static_cast<SQLUSMALLINT>(digits(text, 6, 2))});
    case SQL_C_TYPE_TIMESTAMP: {
      // ODBC counts the fraction in billionths of a second. For "2024-05-06 07:08:09.12" the text
      // from position 20 is "12", padded to "120000000"; without a fraction the padding alone
      // gives 0, and digits past the ninth are dropped.
      std::string fraction = text.size() > 20 ? text.substr(20) : "";
      fraction.resize(9, '0');
      return put(SQL_TIMESTAMP_STRUCT{static_cast<SQLSMALLINT>(digits(text, 0, 4)),
                                      static_cast<SQLUSMALLINT>(digits(text, 5, 2)),
                                      static_cast<SQLUSMALLINT>(digits(text, 8, 2)),
                                      static_cast<SQLUSMALLINT>(digits(text, 11, 2)),
                                      static_cast<SQLUSMALLINT>(digits(text, 14, 2)),
                                      static_cast<SQLUSMALLINT>(digits(text, 17, 2)),
                                      static_cast<SQLUINTEGER>(std::stoul(fraction))});
    }
    // Expects 36 characters with dashes and no braces. The last eight bytes are spread over two
    // groups, so these are joined without the dash at position 23 and then read two hex digits at
    // a time.
    case SQL_C_GUID: {
      SQLGUID guid{};
      guid.Data1 = static_cast<DWORD>(std::stoul(text.substr(0, 8), nullptr, 16));
      guid.Data2 = static_cast<WORD>(std::stoul(text.substr(9, 4), nullptr, 16));
      guid.Data3 = static_cast<WORD>(std::stoul(text.substr(14, 4), nullptr, 16));
      const std::string tail = text.substr(19, 4) + text.substr(24, 12);
      for (std::size_t i = 0; i < 8; ++i) {
        guid.Data4[i] = static_cast<BYTE>(std::stoul(tail.substr(2 * i, 2), nullptr, 16));
      }
      return put(guid);
    }
    // Not an error: the callers take false as the sign to write the cell as character or binary
    // data.
    default:
      return false;
  }
}

// Writes the part of a character or binary value from offset on, as SQLGetData and SQLFetch do:
// as much as fits (text NUL-terminated), the indicator counting every byte from offset on.
// Returns the number of bytes written.
std::size_t writeVariable(SQLSMALLINT cType, const std::string& value, std::size_t offset,
                          SQLPOINTER out, SQLLEN capacity, SQLLEN* indicator) {
  // The offset must not be past the end of the value, or this unsigned difference would wrap
  // around.
  const std::size_t rest = value.size() - offset;
  if (indicator != nullptr) *indicator = static_cast<SQLLEN>(rest);
  if (out == nullptr || capacity <= 0) return 0;
  const bool text = cType == SQL_C_CHAR;
  // Text gives up one byte for the NUL, binary data uses the whole buffer. Ten characters into a
  // 5-byte text buffer write 4 and report 10; going on from offset 4 reports 6.
  const std::size_t room = static_cast<std::size_t>(capacity) - (text ? 1 : 0);
  const std::size_t n = std::min(rest, room);
  std::memcpy(out, value.data() + offset, n);
  if (text) static_cast<char*>(out)[n] = '\0';
  return n;
}

// ODBC columns count from 1. The caller must have made sure that there is a result and a current
// row.
const FakeCell& cellAt(const Stmt& stmt, SQLUSMALLINT column) {
  return stmt.result->rows[static_cast<std::size_t>(stmt.row)][column - 1];
}

}  // namespace

extern "C" {

// C linkage keeps the symbol's name plain, so it can be looked up in the loaded library. It gives
// out the same object the calls below use.
lumra::testfake::FakeOdbcScript* lumraFakeOdbcScript() { return &script(); }

SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output) {
  switch (type) {
    case SQL_HANDLE_ENV:
      *output = new Env;
      return SQL_SUCCESS;
    case SQL_HANDLE_DBC:
      *output = new Dbc;
      return SQL_SUCCESS;
    case SQL_HANDLE_STMT: {
      (void)input;
      *output = new Stmt;
      // Goes up here and down in SQLFreeHandle, so the count is that of the statement handles now
      // alive.
      std::lock_guard<std::mutex> lock(script().mutex);
      ++script().openStatements;
      return SQL_SUCCESS;
    }
    default:
      return SQL_ERROR;
  }
}

SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT type, SQLHANDLE handle) {
  switch (type) {
    case SQL_HANDLE_ENV:
      delete static_cast<Env*>(handle);
      return SQL_SUCCESS;
    case SQL_HANDLE_DBC:
      delete static_cast<Dbc*>(handle);
      return SQL_SUCCESS;
    case SQL_HANDLE_STMT: {
      delete static_cast<Stmt*>(handle);
      std::lock_guard<std::mutex> lock(script().mutex);
      --script().openStatements;
      return SQL_SUCCESS;
    }
    default:
      return SQL_ERROR;
  }
}

SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT handle, SQLUSMALLINT option) {
  auto* stmt = static_cast<Stmt*>(handle);
  // Dropping goes through SQLFreeHandle to keep the count of open statements right; the statement
  // is gone afterwards and must not be touched.
  if (option == SQL_DROP) return SQLFreeHandle(SQL_HANDLE_STMT, handle);
  // Closing keeps the bindings and unbinding keeps the result, so a statement can be run again
  // into the same buffers. Other options succeed without doing anything.
  if (option == SQL_CLOSE) stmt->result.reset();
  if (option == SQL_UNBIND) stmt->bindings.clear();
  return SQL_SUCCESS;
}

// Environment and connection attributes are accepted and forgotten; none of them changes how the
// fake behaves.
SQLRETURN SQL_API SQLSetEnvAttr(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER) { return SQL_SUCCESS; }

SQLRETURN SQL_API SQLSetConnectAttr(SQLHDBC, SQLINTEGER, SQLPOINTER, SQLINTEGER) {
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLGetInfo(SQLHDBC handle, SQLUSMALLINT info, SQLPOINTER value,
                             SQLSMALLINT capacity, SQLSMALLINT* length) {
  auto text = [&](const std::string& answer) {
    fillText(answer, static_cast<SQLCHAR*>(value), capacity, length);
    return SQL_SUCCESS;
  };
  switch (info) {
    case SQL_DRIVER_ODBC_VER:
      return text("03.80");
    case SQL_DRIVER_NAME:
      return text("libfakeodbc.so");
    case SQL_DBMS_NAME:
      return text("Microsoft SQL Server");
    // Tells the driver manager that open cursors outlive a commit or a rollback.
    case SQL_CURSOR_COMMIT_BEHAVIOR:
    case SQL_CURSOR_ROLLBACK_BEHAVIOR:
      if (value != nullptr) *static_cast<SQLUSMALLINT*>(value) = SQL_CB_PRESERVE;
      return SQL_SUCCESS;
    // Promises that SQLGetData works on columns in whatever position, bound ones included.
    // SQLGetData below keeps to it: it checks neither the order of columns nor their bindings.
    case SQL_GETDATA_EXTENSIONS:
      if (value != nullptr) *static_cast<SQLUINTEGER*>(value) = SQL_GD_ANY_COLUMN | SQL_GD_BOUND;
      return SQL_SUCCESS;
    default:
      return fail(static_cast<Dbc*>(handle), "HY096", "information type not answered");
  }
}

SQLRETURN SQL_API SQLDriverConnect(SQLHDBC handle, SQLHWND, SQLCHAR* in, SQLSMALLINT inLength,
                                   SQLCHAR* out, SQLSMALLINT outCapacity, SQLSMALLINT* outLength,
                                   SQLUSMALLINT) {
  auto* dbc = static_cast<Dbc*>(handle);
  dbc->diags.clear();
  // SQL_NTS marks a NUL-terminated string; otherwise the length counts the bytes and there may be
  // no NUL to stop at.
  const std::string text = inLength == SQL_NTS ? std::string(reinterpret_cast<char*>(in))
                                               : std::string(reinterpret_cast<char*>(in),
                                                             static_cast<std::size_t>(inLength));
  std::lock_guard<std::mutex> lock(script().mutex);
  // Noted before the scripted failure is looked at, so refused attempts are recorded too.
  script().connectionStrings.push_back(text);
  if (script().connectFailure) {
    dbc->diags.push_back(*script().connectFailure);
    return SQL_ERROR;
  }
  fillText(text, out, outCapacity, outLength);
  dbc->connected = true;
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLDisconnect(SQLHDBC handle) {
  static_cast<Dbc*>(handle)->connected = false;
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLExecDirect(SQLHSTMT handle, SQLCHAR* text, SQLINTEGER length) {
  auto* stmt = static_cast<Stmt*>(handle);
  stmt->diags.clear();
  const std::string sql = length == SQL_NTS ? std::string(reinterpret_cast<char*>(text))
                                            : std::string(reinterpret_cast<char*>(text),
                                                          static_cast<std::size_t>(length));
  std::lock_guard<std::mutex> lock(script().mutex);
  // Recorded before the lookup, so a statement without an answer shows up in the list as well.
  script().statements.push_back(sql);
  // The text must match a scripted one byte for byte; another blank or a trailing semicolon makes
  // it an unscripted statement.
  auto found = script().answers.find(sql);
  if (found == script().answers.end()) {
    stmt->diags.push_back({"42000", 102, "[lumra][fake]Unscripted statement."});
    return SQL_ERROR;
  }
  if (found->second.failure) {
    stmt->diags.push_back(*found->second.failure);
    return SQL_ERROR;
  }
  // A copy, with the cursor put back before the first row, so running the same text again starts
  // from the full answer.
  stmt->result = found->second;
  stmt->row = -1;
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT handle, SQLSMALLINT* count) {
  // Zero columns is how ODBC says that a statement has no result set.
  auto* stmt = static_cast<Stmt*>(handle);
  *count = stmt->result ? static_cast<SQLSMALLINT>(stmt->result->columns.size()) : 0;
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLDescribeCol(SQLHSTMT handle, SQLUSMALLINT column, SQLCHAR* name,
                                 SQLSMALLINT capacity, SQLSMALLINT* nameLength,
                                 SQLSMALLINT* dataType, SQLULEN* size, SQLSMALLINT* decimals,
                                 SQLSMALLINT* nullable) {
  auto* stmt = static_cast<Stmt*>(handle);
  if (!stmt->result || column < 1 || column > stmt->result->columns.size()) {
    return fail(stmt, "07009", "no such column");
  }
  const auto& described = stmt->result->columns[column - 1];
  fillText(described.name, name, capacity, nameLength);
  if (dataType != nullptr) *dataType = described.sqlType;
  // The same size for each column, whatever its cells hold, so it says nothing about how long a
  // value really is.
  if (size != nullptr) *size = 256;
  if (decimals != nullptr) *decimals = 0;
  if (nullable != nullptr) *nullable = SQL_NULLABLE;
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLColAttribute(SQLHSTMT handle, SQLUSMALLINT column, SQLUSMALLINT field,
                                  SQLPOINTER, SQLSMALLINT, SQLSMALLINT*, SQLLEN* numeric) {
  auto* stmt = static_cast<Stmt*>(handle);
  if (!stmt->result || column < 1 || column > stmt->result->columns.size()) {
    return fail(stmt, "07009", "no such column");
  }
  if (field != SQL_DESC_UNSIGNED) return fail(stmt, "HY091", "field not answered");
  if (numeric != nullptr) {
    *numeric = stmt->result->columns[column - 1].isUnsigned ? SQL_TRUE : SQL_FALSE;
  }
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLBindCol(SQLHSTMT handle, SQLUSMALLINT column, SQLSMALLINT cType,
                             SQLPOINTER buffer, SQLLEN length, SQLLEN* indicator) {
  auto* stmt = static_cast<Stmt*>(handle);
  if (column < 1) return fail(stmt, "07009", "no such column");
  // Columns may be bound in any order: binding column 3 first makes three entries, and the first
  // two keep null buffers that SQLFetch skips. The number is not held against a result, since
  // binding may come before execution.
  if (stmt->bindings.size() < column) stmt->bindings.resize(column);
  stmt->bindings[column - 1] = Binding{cType, buffer, length, indicator};
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLFetch(SQLHSTMT handle) {
  auto* stmt = static_cast<Stmt*>(handle);
  stmt->diags.clear();
  if (!stmt->result) return fail(stmt, "24000", "no open cursor");
  if (stmt->canceled) return fail(stmt, "HY008", "Operation canceled");
  // With two rows and row at 1, 2 >= 2 ends the set. A scripted fetch failure comes only after the
  // last row has been delivered. The row does not move here, so another fetch gives the same
  // answer.
  if (static_cast<std::size_t>(stmt->row + 1) >= stmt->result->rows.size()) {
    if (!stmt->result->fetchFailure) return SQL_NO_DATA;
    stmt->diags.push_back(*stmt->result->fetchFailure);
    return SQL_ERROR;
  }
  ++stmt->row;
  // A new row is read from the start of each column.
  stmt->readOffsets.assign(stmt->result->columns.size(), 0);
  SQLRETURN rc = SQL_SUCCESS;
  for (std::size_t i = 0; i < stmt->bindings.size(); ++i) {
    const Binding& b = stmt->bindings[i];
    if (b.buffer == nullptr) continue;
    const FakeCell& cell = cellAt(*stmt, static_cast<SQLUSMALLINT>(i + 1));
    // A cell without a value is SQL NULL: only the indicator says so, and the buffer keeps what it
    // held.
    if (!cell) {
      if (b.indicator != nullptr) *b.indicator = SQL_NULL_DATA;
      continue;
    }
    if (writeFixed(b.cType, *cell, b.buffer, b.indicator)) continue;
    // Starts at 0 and leaves readOffsets alone, so a value cut here can still be read in full with
    // SQLGetData.
    const std::size_t written = writeVariable(b.cType, *cell, 0, b.buffer, b.length, b.indicator);
    if (written < cell->size()) {
      stmt->diags.push_back({"01004", 0, "[lumra][fake]String data, right truncated"});
      // Truncation is a warning: the remaining columns are still filled, and the return code stays
      // this way for the whole row.
      rc = SQL_SUCCESS_WITH_INFO;
    }
  }
  return rc;
}

SQLRETURN SQL_API SQLGetData(SQLHSTMT handle, SQLUSMALLINT column, SQLSMALLINT cType,
                             SQLPOINTER buffer, SQLLEN length, SQLLEN* indicator) {
  auto* stmt = static_cast<Stmt*>(handle);
  stmt->diags.clear();
  if (!stmt->result || stmt->row < 0) return fail(stmt, "24000", "no current row");
  if (column < 1 || column > stmt->result->columns.size()) {
    return fail(stmt, "07009", "no such column");
  }
  const FakeCell& cell = cellAt(*stmt, column);
  // A reference, so that the progress made below is kept for the next call on this column.
  std::size_t& offset = stmt->readOffsets[column - 1];
  if (!cell) {
    if (indicator != nullptr) *indicator = SQL_NULL_DATA;
    return SQL_SUCCESS;
  }
  if (writeFixed(cType, *cell, buffer, indicator)) return SQL_SUCCESS;
  // The first test lets an empty value through: its offset is 0, and it is reported as a success
  // of length 0 instead of as no data.
  if (offset > 0 && offset >= cell->size()) return SQL_NO_DATA;
  // "abcdef" read as text into 4 bytes gives "abc" with indicator 6 and a truncation warning, then
  // "def" with indicator 3 and success, then SQL_NO_DATA.
  offset += writeVariable(cType, *cell, offset, buffer, length, indicator);
  if (offset < cell->size()) {
    stmt->diags.push_back({"01004", 0, "[lumra][fake]String data, right truncated"});
    return SQL_SUCCESS_WITH_INFO;
  }
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLCloseCursor(SQLHSTMT handle) {
  static_cast<Stmt*>(handle)->result.reset();
  return SQL_SUCCESS;
}

// Interrupts nothing by itself; the next SQLFetch on the statement sees the flag and fails with
// HY008.
SQLRETURN SQL_API SQLCancel(SQLHSTMT handle) {
  static_cast<Stmt*>(handle)->canceled = true;
  return SQL_SUCCESS;
}

// -1 is ODBC's answer for a row count that is not known.
SQLRETURN SQL_API SQLRowCount(SQLHSTMT, SQLLEN* count) {
  *count = -1;
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLMoreResults(SQLHSTMT handle) {
  auto* stmt = static_cast<Stmt*>(handle);
  stmt->diags.clear();
  if (!stmt->result) return SQL_NO_DATA;
  FakeAnswer& answer = *stmt->result;
  stmt->row = -1;
  // Further rows come first, then a scripted failure, then the end. Resetting furtherRows is what
  // takes the next call on to the later steps. The new rows are read under the columns of the
  // first result.
  if (answer.furtherRows) {
    answer.rows = std::move(*answer.furtherRows);
    answer.furtherRows.reset();
    return SQL_SUCCESS;
  }
  if (answer.furtherFailure) {
    // Copied before the reset, because answer refers into the result that the reset destroys.
    stmt->diags.push_back(*answer.furtherFailure);
    stmt->result.reset();
    return SQL_ERROR;
  }
  stmt->result.reset();
  return SQL_NO_DATA;
}

// Records count from 1, and SQL_NO_DATA ends the caller's loop. Reading leaves the records in
// place, so they can be read again until a later call clears them.
SQLRETURN SQL_API SQLGetDiagRec(SQLSMALLINT, SQLHANDLE handle, SQLSMALLINT record, SQLCHAR* state,
                                SQLINTEGER* native, SQLCHAR* message, SQLSMALLINT capacity,
                                SQLSMALLINT* length) {
  const auto* h = static_cast<Handle*>(handle);
  if (record < 1 || static_cast<std::size_t>(record) > h->diags.size()) return SQL_NO_DATA;
  const FakeDiag& diag = h->diags[static_cast<std::size_t>(record) - 1];
  // Room for the five characters of an SQLSTATE and the NUL.
  fillText(diag.sqlState, state, 6, nullptr);
  if (native != nullptr) *native = diag.native;
  fillText(diag.message, message, capacity, length);
  return SQL_SUCCESS;
}

// The driver manager reads a statement's diagnostics field by field.
SQLRETURN SQL_API SQLGetDiagField(SQLSMALLINT, SQLHANDLE handle, SQLSMALLINT record,
                                  SQLSMALLINT field, SQLPOINTER value, SQLSMALLINT capacity,
                                  SQLSMALLINT* length) {
  const auto* h = static_cast<Handle*>(handle);
  auto text = [&](const std::string& answer) {
    fillText(answer, static_cast<SQLCHAR*>(value), capacity, length);
    return SQL_SUCCESS;
  };
  // Record 0 is the header, which belongs to no single diagnostic; the number of records is the
  // one header field answered.
  if (record == 0) {
    if (field != SQL_DIAG_NUMBER) return SQL_ERROR;
    *static_cast<SQLINTEGER*>(value) = static_cast<SQLINTEGER>(h->diags.size());
    return SQL_SUCCESS;
  }
  if (record < 1 || static_cast<std::size_t>(record) > h->diags.size()) return SQL_NO_DATA;
  const FakeDiag& diag = h->diags[static_cast<std::size_t>(record) - 1];
  switch (field) {
    case SQL_DIAG_SQLSTATE:
      return text(diag.sqlState);
    case SQL_DIAG_NATIVE:
      *static_cast<SQLINTEGER*>(value) = diag.native;
      return SQL_SUCCESS;
    case SQL_DIAG_MESSAGE_TEXT:
      return text(diag.message);
    case SQL_DIAG_CLASS_ORIGIN:
    case SQL_DIAG_SUBCLASS_ORIGIN:
      return text("ISO 9075");
    case SQL_DIAG_CONNECTION_NAME:
    case SQL_DIAG_SERVER_NAME:
      return text("");
    // The scripted diagnostics carry no position, so row and column are given as ODBC's values for
    // "no number".
    case SQL_DIAG_ROW_NUMBER:
      *static_cast<SQLLEN*>(value) = SQL_NO_ROW_NUMBER;
      return SQL_SUCCESS;
    case SQL_DIAG_COLUMN_NUMBER:
      *static_cast<SQLINTEGER*>(value) = SQL_NO_COLUMN_NUMBER;
      return SQL_SUCCESS;
    default:
      return SQL_ERROR;
  }
}

}  // extern "C"
