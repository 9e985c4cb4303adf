#pragma once
// Result schemas and cells of the service's JSON answers, decoded into columns and BQValues.
//
// Every failure raises BigQueryError holding a malformed response: "Missing type!" for a field
// without a type, and "Error in $: " + a reason for a cell (a non-text value, a text its column's
// type does not read, any text in a RECORD column).
// Threads: pure functions.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Sql/BigQuery/BqTypes.hpp"
#include "Sql/Core/RowStream.hpp"
#include "Support/Json/Json.hpp"

namespace lumra::sql::bigquery {

// The column of the field at position index (from 0): named by its "name", or "c" + (index + 1)
// when the name is absent or equals "f" + index + "_"; typed by its "type" through readBQType,
// an unknown name giving a column of the other kind. Throws BigQueryError ("Missing type!").
BqColumn bqFieldToColumn(std::size_t index, const support::Json& field);
// The columns of a schema object's "fields" (absent: none), in order; the first failing field
// stops the conversion.
std::vector<BqColumn> bqSchemaColumns(const support::Json& schema);

// One cell value ("v"; absent is null) of a column of that type.
BQValue decodeCell(const std::optional<BQType>& type, const support::Json& value);
// One row object: its "f" cells paired with the columns up to the shorter list.
std::vector<BQValue> decodeRow(const std::vector<BqColumn>& columns, const support::Json& row);
// The rows of an answer's "rows" member (nullptr or absent: none), already converted to shared
// cell values.
std::vector<std::vector<SqlValue>> decodeRows(const std::vector<BqColumn>& columns,
                                              const support::Json* rows);

// The shared header of the columns: names kept, types through bqTypeToColumnType.
QueryHeader bqQueryHeader(const std::vector<BqColumn>& columns);

// Strict base64 of a BYTES cell: the decoded bytes or the reason ("invalid padding", "invalid
// padding near offset p", "invalid base64 encoding near offset p"). Decoding ends at the first
// padded group.
std::variant<std::string, std::string> decodeCellBase64(std::string_view text);

}  // namespace lumra::sql::bigquery
