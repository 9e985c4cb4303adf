/*
 * Keeps the ten column kinds in one table and reads both their JSON text and their display name
 * from it. Going from a kind to a text is an index into the table. Going back is a search over it,
 * which the JSON reader uses and turns into a decode error when nothing matches.
 */
#include "Sql/Core/ColumnType.hpp"

#include <array>
#include <utility>

#include "Support/BoundedQuote.hpp"

namespace lumra::sql {
namespace {

struct ColumnTypeNames {
  ColumnType type;
  std::string_view text;
  std::string_view name;
};

constexpr std::array<ColumnTypeNames, 10> kColumnTypes{{
    {ColumnType::TextType, "text", "TextType"},
    {ColumnType::BinaryType, "binary", "BinaryType"},
    {ColumnType::IntType, "int", "IntType"},
    {ColumnType::DoubleType, "double", "DoubleType"},
    {ColumnType::NumericType, "numeric", "NumericType"},
    {ColumnType::BoolType, "bool", "BoolType"},
    {ColumnType::DateType, "date", "DateType"},
    {ColumnType::TimeType, "time", "TimeType"},
    {ColumnType::TimestampType, "timestamp", "TimestampType"},
    {ColumnType::OtherType, "other", "OtherType"},
}};

// The enumerator's value is the row index, so the rows must stay in enum order: TimestampType is 8
// and its row is at index 8. The index is unchecked, so type must be one of the ten enumerators.
const ColumnTypeNames& namesOf(ColumnType type) noexcept {
  return kColumnTypes[static_cast<std::size_t>(type)];
}

}  // namespace

std::string_view columnTypeText(ColumnType type) noexcept { return namesOf(type).text; }

std::optional<ColumnType> columnTypeFromText(std::string_view text) noexcept {
  for (const auto& entry : kColumnTypes) {
    if (entry.text == text) return entry.type;
  }
  return std::nullopt;
}

support::Json columnTypeToJson(ColumnType type) { return support::Json(columnTypeText(type)); }

void appendColumnTypeJson(std::string& out, ColumnType type) {
  support::appendJsonString(out, columnTypeText(type));
}

ColumnType columnTypeFromJson(const support::JsonIn& in) {
  const std::string& text = in.text("Text");
  if (auto type = columnTypeFromText(text)) return *type;
  // The fail call throws, so this path needs no return value.
  in.fail("Invalid value of type Lumra.Sql.type: " + support::boundedQuote(text));
}

std::string_view showColumnType(ColumnType type) noexcept { return namesOf(type).name; }

}  // namespace lumra::sql
