#pragma once
// Result columns (a name and one of three kinds) and the outcome of a chart computation.
//
// The kind decides how a column's cells are cached, summarised and charted; which Field
// alternative its cells use follows it (TextT: TextF, NumberT: NumberF, DateT: DateF; NullF in
// any column). A result's schema is a list of columns.
// Threads: ordinary value types; all functions are pure.
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Entity/Types/StoredValue.hpp"
#include "Support/Json/Json.hpp"
#include "Support/Json/JsonDecode.hpp"

namespace lumra::entity {

enum class ColumnKind { TextT, NumberT, DateT };

struct Column {
  std::string name;
  ColumnKind type = ColumnKind::TextT;

  // Names first (code unit by code unit), then kinds.
  friend bool operator==(const Column&, const Column&) = default;
};

using Schema = std::vector<Column>;

// "TextT", "NumberT" or "DateT" at any precedence.
std::string_view showColumnKind(ColumnKind kind) noexcept;
// The JSON name of a kind: "text", "number" or "date".
std::string_view columnKindJsonName(ColumnKind kind) noexcept;
// "Column " + the quoted name + " " + the kind, in parentheses at precedence 11 or more.
std::string showsPrecColumn(int precedence, const Column& column);
std::string showColumn(const Column& column);
// "[" + displays joined by "," + "]".
std::string showColumns(std::span<const Column> columns);

struct ChartComputeSuccess {
  friend bool operator==(const ChartComputeSuccess&, const ChartComputeSuccess&) = default;
};
struct ChartComputeFailure {
  std::string message;
  friend bool operator==(const ChartComputeFailure&, const ChartComputeFailure&) = default;
};
// Equal when both succeed, or both fail with the same message (case-sensitive). No order.
using ChartComputeStatus = std::variant<ChartComputeSuccess, ChartComputeFailure>;

// "ChartComputeSuccess" (never parenthesised) or "ChartComputeFailure " + the quoted message,
// in parentheses at precedence 11 or more.
std::string showsPrecChartComputeStatus(int precedence, const ChartComputeStatus& status);

// {"name": ..., "type": "text" | "number" | "date"}.
support::Json columnToJSON(const Column& column);
// Reads "name" then "type"; throws support::JsonDecodeError ("expected Column, encountered ...",
// "key \"name\" not present", "unknown Column type: Text" with no member step added).
Column columnFromJSON(const support::JsonIn& in);
support::Json schemaToJSON(std::span<const Column> columns);
Schema schemaFromJSON(const support::JsonIn& in);

// {"tag":"success"} or {"tag":"failure","status": message}.
support::Json chartComputeStatusToJSON(const ChartComputeStatus& status);
// An unknown or non-text "tag" fails with "unrecognized ChartComputeStatus tag" like any other
// reading failure. Throws support::JsonDecodeError.
ChartComputeStatus chartComputeStatusFromJSON(const support::JsonIn& in);

// The stored forms: the compact JSON text in a database-specific value (column type "json"), read
// back from bytes or text ("Error in $[1]: ..." and the like on failure).
PersistValue schemaToPersistValue(std::span<const Column> columns);
Read<Schema> schemaFromPersistValue(const PersistValue& value);
PersistValue chartComputeStatusToPersistValue(const ChartComputeStatus& status);
Read<ChartComputeStatus> chartComputeStatusFromPersistValue(const PersistValue& value);

}  // namespace lumra::entity
