/*
 * Checks the shape of schema listing rows before taking them apart, so that an unexpected row
 * becomes a Failure showing the row instead of an exception. Table and column rows must be all
 * text; a metadata row has its last cell turned into a truth value and then goes to the shared
 * parser.
 */
#include "Sql/OdbcDriver/OdbcSchemaRows.hpp"

#include <algorithm>
#include <utility>
#include <variant>

namespace lumra::sql {

namespace {

constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

bool allText(const Row& row, std::size_t size) {
  // The size is compared first. A NULL cell is no TextValue, so one NULL makes the whole row
  // malformed.
  return row.size() == size && std::all_of(row.begin(), row.end(), [](const SqlValue& v) {
           return std::holds_alternative<TextValue>(v);
         });
}

// Requires that allText accepted the row; std::get throws on another kind of value.
const std::string& textAt(const Row& row, std::size_t i) {
  return std::get<TextValue>(row[i]).text;
}

}  // namespace

std::string trimmedSqlText(std::string_view stored) {
  const auto first = stored.find_first_not_of(kWhiteSpace);
  // A text of nothing but white space ends here, before npos could enter the length below.
  if (first == std::string_view::npos) return {};
  const auto last = stored.find_last_not_of(kWhiteSpace);
  return std::string(stored.substr(first, last - first + 1));
}

Outcome<TableItem> parseOdbcTableRow(const Row& row) {
  if (!allText(row, 2)) {
    return Failure{"Querying the database's tables list yielded malformed data: " + showRow(row)};
  }
  return TableItem{textAt(row, 0), textAt(row, 1)};
}

Outcome<ColumnItem> parseOdbcColumnRow(const Row& row, ColumnTypeOfName columnType) {
  if (!allText(row, 4)) {
    return Failure{"Querying the database's column list yielded malformed data" + showRow(row)};
  }
  return ColumnItem{textAt(row, 0), textAt(row, 1), textAt(row, 2), columnType(textAt(row, 3))};
}

Outcome<MetadataRow> parseOdbcMetadataRow(const Row& received) {
  constexpr std::size_t kUniqueCell = 9;
  if (received.size() != kUniqueCell + 1 ||
      !std::holds_alternative<IntValue>(received[kUniqueCell])) {
    return Failure{std::string(kMalformedMetadataText) + showRow(received)};
  }
  // Works on a copy, because the caller's row is const and just this one cell changes: 1 becomes
  // true, 0 false.
  Row row = received;
  row[kUniqueCell] = BoolValue{std::get<IntValue>(received[kUniqueCell]).value != 0};
  return parseMetadataRow(row);
}

}  // namespace lumra::sql
