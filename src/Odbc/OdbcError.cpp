/*
 * Turns the binding's failure values and column descriptions into two forms: a constructor-style
 * display text and tagged JSON. Both forms are built bottom-up, a diagnostic record inside a raw
 * error inside the error value, and a visitor at the top picks the form by variant alternative.
 * The exception class takes its message from the display side, so what() and the display text
 * agree. Nothing here talks to a driver or keeps state beyond a constant name table.
 */
#include "Odbc/OdbcError.hpp"

#include <array>

#include "Support/Display/Display.hpp"

namespace lumra::odbc {
namespace {

using support::Json;
using support::JsonArray;
using support::JsonObject;

// Indexed by the enumerator's value, so the order must match OdbcRoutine exactly: SQLFetch has
// value 11 and is the twelfth name. A routine added in the middle of the enum needs its name at
// the same position here; a missing entry would still compile and leave an empty name at the end.
constexpr std::array<std::string_view, 20> kRoutineNames{
    "SQLAllocEnvHandle", "SQLAllocHandle",   "SQLAllocStmtHandle", "SQLBindCol",
    "SQLCancel",         "SQLCloseCursor",   "SQLDescribeCol",     "SQLDisconnect",
    "SQLDriverConnect",  "SQLExecDirect",    "SQLExecute",         "SQLFetch",
    "SQLFreeDBCHandle",  "SQLFreeEnvHandle", "SQLFreeStmtHandle",  "SQLGetData",
    "SQLMoreResults",    "SQLNumResultCols", "SQLPrepare",         "SQLSetEnvAttr",
};

// Only the two connection-state conditions are a Conflict. Both kinds of failed call, the user's
// included, and an unreadable number are External.
support::ErrorKind kindOf(const OdbcErrorValue& value) {
  if (std::holds_alternative<ConnectionInUse>(value) ||
      std::holds_alternative<ConnectionLost>(value)) {
    return support::ErrorKind::Conflict;
  }
  return support::ErrorKind::External;
}

Json taggedContents(std::string_view tag, Json contents) {
  return JsonObject{{"tag", Json(tag)}, {"contents", std::move(contents)}};
}

}  // namespace

// The value must be a declared enumerator, because the lookup checks no bounds. The view points at
// static text and stays valid for the whole run.
std::string_view odbcRoutineName(OdbcRoutine routine) noexcept {
  return kRoutineNames[static_cast<std::size_t>(routine)];
}

// The base class is initialised before value_, so the kind and the text are read from value while
// it is still whole; the move comes last.
OdbcError::OdbcError(OdbcErrorValue value)
    : support::Error(kindOf(value), displayOdbcError(value)), value_(std::move(value)) {}

// The pointer refers into the given error, so it is valid only while that error lives and keeps
// its value.
const RawOdbcError* rawOdbcErrorOf(const OdbcErrorValue& error) noexcept {
  if (const auto* e = std::get_if<OdbcSystemError>(&error)) return &e->raw;
  if (const auto* e = std::get_if<OdbcUserError>(&error)) return &e->raw;
  return nullptr;
}

std::string displayRawOdbcDiagRecord(const RawOdbcDiagRecord& r, int precedence) {
  return support::RecordDisplay("RawOdbcDiagRecord")
      .field("_rodrSqlState", support::displayText(r.sqlState))
      .field("_rodrNativeError", support::displayInt(r.nativeError))
      .field("_rodrMessage", support::displayText(r.message))
      .finish(precedence);
}

std::string displayRawOdbcError(const RawOdbcError& e, int precedence) {
  return support::RecordDisplay("RawOdbcError")
      .field("_roeRoutine", odbcRoutineName(e.routine))
      .field("_roeReturnCode", support::displayInt(e.returnCode))
      .field("_roeDiagRecords", support::displayList(e.diagRecords, displayRawOdbcDiagRecord))
      .finish(precedence);
}

// The precedence tells the surrounding context. A record shown as a constructor's argument gets
// kArgumentPrecedence, which puts it in parentheses, as in OdbcError (RawOdbcError {...}).
std::string displayOdbcError(const OdbcErrorValue& error, int precedence) {
  using support::kArgumentPrecedence;
  struct Visitor {
    int precedence;
    // The system failure is shown as OdbcError, not under its C++ type name; the JSON tag does the
    // same.
    std::string operator()(const OdbcSystemError& e) const {
      return support::displayConstructor(
          "OdbcError", {displayRawOdbcError(e.raw, kArgumentPrecedence)}, precedence);
    }
    std::string operator()(const OdbcUserError& e) const {
      return support::displayConstructor(
          "OdbcUserError", {displayRawOdbcError(e.raw, kArgumentPrecedence)}, precedence);
    }
    // A constructor without arguments never needs parentheses, so the precedence is ignored.
    std::string operator()(const ConnectionInUse&) const { return "ConnectionInUse"; }
    std::string operator()(const ConnectionLost&) const { return "ConnectionLost"; }
    std::string operator()(const InvalidRationalValue& e) const {
      return support::RecordDisplay("InvalidRationalValue")
          .field("_eVal", support::displayText(e.val))
          .field("_eErrMsg", support::displayText(e.errMsg))
          .finish(precedence);
    }
  };
  return std::visit(Visitor{precedence}, error);
}

Json odbcRoutineToJson(OdbcRoutine routine) { return Json(odbcRoutineName(routine)); }

Json rawOdbcDiagRecordToJson(const RawOdbcDiagRecord& r) {
  return JsonObject{{"sqlState", Json(r.sqlState)},
                    {"nativeError", Json(static_cast<long long>(r.nativeError))},
                    {"message", Json(r.message)}};
}

Json rawOdbcErrorToJson(const RawOdbcError& e) {
  JsonArray records;
  records.reserve(e.diagRecords.size());
  // Keeps the order of the records, record 1 first; no records give an empty array, not a missing
  // member.
  for (const auto& r : e.diagRecords) records.push_back(rawOdbcDiagRecordToJson(r));
  return JsonObject{{"routine", odbcRoutineToJson(e.routine)},
                    {"returnCode", Json(static_cast<long long>(e.returnCode))},
                    {"diagRecords", Json(std::move(records))}};
}

Json odbcErrorToJson(const OdbcErrorValue& error) {
  struct Visitor {
    Json operator()(const OdbcSystemError& e) const {
      return taggedContents("OdbcError", rawOdbcErrorToJson(e.raw));
    }
    Json operator()(const OdbcUserError& e) const {
      return taggedContents("OdbcUserError", rawOdbcErrorToJson(e.raw));
    }
    Json operator()(const ConnectionInUse&) const {
      return taggedContents("ConnectionInUse", JsonArray{});
    }
    Json operator()(const ConnectionLost&) const {
      return taggedContents("ConnectionLost", JsonArray{});
    }
    // Unlike the other alternatives this one has no contents member: val and errMsg stand beside
    // the tag.
    Json operator()(const InvalidRationalValue& e) const {
      return JsonObject{
          {"tag", Json("InvalidRationalValue")}, {"val", Json(e.val)}, {"errMsg", Json(e.errMsg)}};
    }
  };
  return std::visit(Visitor{}, error);
}

Json colDescrToJson(const ColDescr& c) {
  return JsonObject{{"name", Json(c.name)},
                    {"colIdx", Json(static_cast<int>(c.colIdx))},
                    {"dataType", odbcTypeToJson(c.dataType)}};
}

std::string displayColDescr(const ColDescr& c, int precedence) {
  return support::RecordDisplay("ColDescr")
      .field("_cdName", support::displayText(c.name))
      .field("_cdColIdx", support::displayInt(c.colIdx))
      .field("_cdDataType", "AnyOdbcType S" + std::string(odbcTypeName(c.dataType)))
      .finish(precedence);
}

}  // namespace lumra::odbc
