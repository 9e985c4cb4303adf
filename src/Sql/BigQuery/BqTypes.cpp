/*
 * Ties the seven field types to their names and to the shared column types and cell values. One
 * table serves both directions, so a name that bqTypeName writes is one that readBQType reads
 * back. A column and its cells go through separate mappings, bqTypeToColumnType and
 * bqValueToValue, which must change together so that a header's type keeps matching the values
 * under it.
 */
#include "Sql/BigQuery/BqTypes.hpp"

#include <array>
#include <utility>

#include "Sql/BigQuery/CellText.hpp"

namespace lumra::sql::bigquery {

namespace {

// The length is fixed, so a new BQType needs it raised along with the entry. A type without an
// entry gets an empty name from bqTypeName, and readBQType rejects its name.
constexpr std::array<std::pair<BQType, std::string_view>, 7> kTypeNames{{
    {BQType::STRING, "STRING"},
    {BQType::BYTES, "BYTES"},
    {BQType::INTEGER, "INTEGER"},
    {BQType::FLOAT, "FLOAT"},
    {BQType::BOOLEAN, "BOOLEAN"},
    {BQType::RECORD, "RECORD"},
    {BQType::TIMESTAMP, "TIMESTAMP"},
}};

}  // namespace

std::string_view bqTypeName(BQType type) noexcept {
  for (const auto& [candidate, name] : kTypeNames) {
    if (candidate == type) return name;
  }
  return "";
}

std::optional<BQType> readBQType(std::string_view text) {
  const std::optional<std::string_view> token = readWholeIdentifier(text);
  if (!token) return std::nullopt;
  for (const auto& [type, name] : kTypeNames) {
    if (name == *token) return type;
  }
  return std::nullopt;
}

ColumnType bqTypeToColumnType(std::optional<BQType> type) noexcept {
  if (!type) return ColumnType::OtherType;
  switch (*type) {
    case BQType::STRING:
      return ColumnType::TextType;
    case BQType::BYTES:
      return ColumnType::BinaryType;
    case BQType::INTEGER:
      return ColumnType::IntType;
    case BQType::FLOAT:
      return ColumnType::DoubleType;
    case BQType::BOOLEAN:
      return ColumnType::BoolType;
    case BQType::RECORD:
      return ColumnType::OtherType;
    case BQType::TIMESTAMP:
      return ColumnType::TimestampType;
  }
  // Reached only by a value outside the enumerators, since each of them returns above.
  return ColumnType::OtherType;
}

// The argument is taken by value so that Convert can move text and bytes out of it.
SqlValue bqValueToValue(BQValue value) {
  struct Convert {
    SqlValue operator()(BQString& v) const { return TextValue{std::move(v.text)}; }
    SqlValue operator()(BQBytes& v) const { return BinaryValue{std::move(v.bytes)}; }
    SqlValue operator()(BQInteger& v) const { return IntValue{v.value}; }
    SqlValue operator()(BQFloat& v) const { return DoubleValue{v.value}; }
    SqlValue operator()(BQBoolean& v) const { return BoolValue{v.value}; }
    // Unreachable: BQRecordPayload has no values.
    SqlValue operator()(BQRecord&) const { return NullValue{}; }
    SqlValue operator()(BQTimestamp& v) const { return v.time; }
    SqlValue operator()(BQNull&) const { return NullValue{}; }
    SqlValue operator()(BQOther& v) const { return OtherValue{std::move(v.text)}; }
  };
  return std::visit(Convert{}, value);
}

}  // namespace lumra::sql::bigquery
