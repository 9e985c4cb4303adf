#pragma once
// The binding's failure type: a failed driver call with the diagnostic records the driver
// manager held for it, or one of three conditions of the binding itself.
//
// A failed call is OdbcSystemError (displayed and tagged "OdbcError": the driver, the connection
// or the system failed) or OdbcUserError (what the user asked for failed, above all the SQL
// text); which of the two is decided from the SQLSTATEs (OdbcDiagnostics.hpp).
// Every binding operation throws OdbcError, and only OdbcError, for the failures it reports.
// Threads: plain values.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Odbc/OdbcType.hpp"
#include "Support/Error.hpp"
#include "Support/Json/Json.hpp"

namespace lumra::odbc {

// The step that failed. Alphabetical; the order is the type's order.
enum class OdbcRoutine : std::uint8_t {
  SQLAllocEnvHandle,
  SQLAllocHandle,  // the connection handle
  SQLAllocStmtHandle,
  SQLBindCol,
  SQLCancel,
  SQLCloseCursor,
  SQLDescribeCol,
  SQLDisconnect,
  SQLDriverConnect,
  SQLExecDirect,
  SQLExecute,  // running a statement SQLPrepare prepared
  SQLFetch,
  SQLFreeDBCHandle,
  SQLFreeEnvHandle,
  SQLFreeStmtHandle,
  SQLGetData,      // reading the rest of a value longer than its bind buffer
  SQLMoreResults,  // taking the further results of a batch
  SQLNumResultCols,
  SQLPrepare,
  SQLSetEnvAttr,
};

std::string_view odbcRoutineName(OdbcRoutine routine) noexcept;

struct RawOdbcDiagRecord {
  std::string sqlState;  // five characters
  std::int64_t nativeError = 0;
  std::string message;
  friend auto operator<=>(const RawOdbcDiagRecord&, const RawOdbcDiagRecord&) = default;
};

struct RawOdbcError {
  OdbcRoutine routine = OdbcRoutine::SQLAllocEnvHandle;
  std::int64_t returnCode = 0;                 // sign-extended SQLRETURN: SQL_ERROR is -1
  std::vector<RawOdbcDiagRecord> diagRecords;  // record 1 first; may be empty
  friend auto operator<=>(const RawOdbcError&, const RawOdbcError&) = default;
};

struct OdbcSystemError {
  RawOdbcError raw;
};
struct OdbcUserError {
  RawOdbcError raw;
};
// A statement was started, or a close asked for, while a statement runs on the connection.
struct ConnectionInUse {};
// A statement was started on a connection already closed.
struct ConnectionLost {};
// A DECIMAL or NUMERIC cell's text is not a number: the text as decoded, and why.
struct InvalidRationalValue {
  std::string val;
  std::string errMsg;
};

using OdbcErrorValue = std::variant<OdbcSystemError, OdbcUserError, ConnectionInUse, ConnectionLost,
                                    InvalidRationalValue>;

// The failed call's record of an error, or nullptr for the three conditions of the binding.
const RawOdbcError* rawOdbcErrorOf(const OdbcErrorValue& error) noexcept;

// The exception carrying an OdbcErrorValue; what() is its display text.
class OdbcError : public support::Error {
 public:
  explicit OdbcError(OdbcErrorValue value);
  const OdbcErrorValue& value() const noexcept { return value_; }
  // rawOdbcErrorOf(value()).
  const RawOdbcError* raw() const noexcept { return rawOdbcErrorOf(value_); }
  bool isUserError() const noexcept { return std::holds_alternative<OdbcUserError>(value_); }

 private:
  OdbcErrorValue value_;
};

// Display texts: "OdbcError (RawOdbcError {_roeRoutine = SQLFetch, _roeReturnCode = -1,
// _roeDiagRecords = []})", "ConnectionInUse", "InvalidRationalValue {_eVal = \"x\", ...}".
std::string displayRawOdbcDiagRecord(const RawOdbcDiagRecord& record, int precedence = 0);
std::string displayRawOdbcError(const RawOdbcError& error, int precedence = 0);
std::string displayOdbcError(const OdbcErrorValue& error, int precedence = 0);

// JSON forms, with members in the documented order: {"tag":"OdbcError","contents":{"routine":
// "SQLFetch","returnCode":-1,"diagRecords":[]}}, {"tag":"ConnectionLost","contents":[]}, ...
support::Json odbcRoutineToJson(OdbcRoutine routine);
support::Json rawOdbcDiagRecordToJson(const RawOdbcDiagRecord& record);
support::Json rawOdbcErrorToJson(const RawOdbcError& error);
support::Json odbcErrorToJson(const OdbcErrorValue& error);

// The description of one result column.
struct ColDescr {
  std::string name;         // valid UTF-8
  std::int16_t colIdx = 0;  // 1 for the first column
  OdbcType dataType = OdbcType::UNKNOWN;
  friend bool operator==(const ColDescr&, const ColDescr&) = default;
};

// {"name":..., "colIdx":..., "dataType":"VARCHAR"}
support::Json colDescrToJson(const ColDescr& column);
std::string displayColDescr(const ColDescr& column, int precedence = 0);

}  // namespace lumra::odbc
