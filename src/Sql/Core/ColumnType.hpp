#pragma once
// ColumnType: the kind of a result or table column, as every driver reports it.
//
// The ten kinds travel in JSON as fixed texts ("text" ... "other") in the column listings sent to
// the front end, and display by their enumerator names in diagnostics.
// Threads: all functions are pure.
#include <optional>
#include <string>
#include <string_view>

#include "Support/Json/Json.hpp"
#include "Support/Json/JsonDecode.hpp"

namespace lumra::sql {

enum class ColumnType {
  TextType,
  BinaryType,
  IntType,
  DoubleType,
  NumericType,
  BoolType,
  DateType,
  TimeType,
  TimestampType,
  OtherType,
};

// "text", "binary", "int", "double", "numeric", "bool", "date", "time", "timestamp", "other".
std::string_view columnTypeText(ColumnType type) noexcept;
// The kind whose JSON text is exactly text (case-sensitive); nullopt otherwise.
std::optional<ColumnType> columnTypeFromText(std::string_view text) noexcept;

support::Json columnTypeToJson(ColumnType type);
// Appends the JSON string of the kind to out.
void appendColumnTypeJson(std::string& out, ColumnType type);

// The kind of a JSON string. Throws support::JsonDecodeError: "expected Text, encountered
// Number" for a value that is not a string, "Invalid value of type Lumra.Sql.type: " followed by
// the string (unquoted) for an unknown text.
ColumnType columnTypeFromJson(const support::JsonIn& in);

// The enumerator name ("TimestampType"), never in parentheses.
std::string_view showColumnType(ColumnType type) noexcept;

}  // namespace lumra::sql
