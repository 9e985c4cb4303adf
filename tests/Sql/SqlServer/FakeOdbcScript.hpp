#pragma once
// The script of the fake ODBC driver (FakeOdbcDriver.cpp): a SQL Server stand-in loaded by the
// driver manager like any driver, in this process. A test reaches the one script the loaded
// driver reads through fakeOdbcScript(), and sets the answer to each statement text beforehand.
// The driver records every connection string and statement text it receives, in order.
// Threads: every field sits under mutex; the driver takes it in each call.
#include <sql.h>
#include <sqlext.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lumra::testfake {

struct FakeColumn {
  std::string name;  // as SQLDescribeCol reports it; SQL Server leaves expressions unnamed
  SQLSMALLINT sqlType = SQL_WVARCHAR;
  bool isUnsigned = false;  // SQL_DESC_UNSIGNED (SQL Server's tinyint is unsigned)
};

// A cell as text, converted to whatever C type the caller binds: integers and floats in decimal,
// dates as "YYYY-MM-DD", times as "HH:MM:SS", timestamps as "YYYY-MM-DD HH:MM:SS" with an
// optional fraction of up to nine digits, GUIDs in their 36-character form, binary as its bytes.
// nullopt is SQL NULL.
using FakeCell = std::optional<std::string>;

struct FakeDiag {
  std::string sqlState;
  SQLINTEGER native = 0;
  std::string message;
};

// The answer to one statement: a failed SQLExecDirect, or a result (an empty column list for a
// statement without one), which a batch may follow with further results: one more result set of
// furtherRows rows (when furtherRows is set), then furtherFailure as a later statement's error
// (when set). With fetchFailure set, the fetch after the last row fails with it instead of
// ending the rows (a connection lost while they were read).
struct FakeAnswer {
  std::optional<FakeDiag> failure;
  std::vector<FakeColumn> columns;
  std::vector<std::vector<FakeCell>> rows;
  std::optional<std::vector<std::vector<FakeCell>>> furtherRows = std::nullopt;
  std::optional<FakeDiag> furtherFailure = std::nullopt;
  std::optional<FakeDiag> fetchFailure = std::nullopt;
};

struct FakeOdbcScript {
  std::mutex mutex;
  // Guarded by mutex:
  std::map<std::string, FakeAnswer> answers;  // by exact statement text
  std::optional<FakeDiag> connectFailure;
  std::vector<std::string> connectionStrings;
  std::vector<std::string> statements;
  int openStatements = 0;  // allocated and not yet freed
};

}  // namespace lumra::testfake

// The symbol the test looks up in the loaded driver.
extern "C" lumra::testfake::FakeOdbcScript* lumraFakeOdbcScript();
