#pragma once
// What the MySQL and SQL Server drivers share in reading their schema listings: the form their
// fixed SQL texts are sent in, and the strict decoders of table, column and metadata rows, which
// fail with the same messages in both.
// Threads: pure functions.
#include <string>
#include <string_view>

#include "Sql/Core/ColumnType.hpp"
#include "Sql/Core/QueryContext.hpp"
#include "Sql/Core/RawConnection.hpp"
#include "Sql/Core/RowStream.hpp"
#include "Sql/Schema/MetadataRow.hpp"

namespace lumra::sql {

// A stored text as it is sent: white space (blanks, tabs, line and page breaks, carriage
// returns) removed from both ends; nothing inside is touched.
std::string trimmedSqlText(std::string_view stored);

// A row of exactly two texts as (schema, table); any other row fails with "Querying the
// database's tables list yielded malformed data: " and the row's display (showRow).
Outcome<TableItem> parseOdbcTableRow(const Row& row);

// Maps a database's own type name to the shared column type; never fails.
using ColumnTypeOfName = ColumnType (*)(std::string_view typeName) noexcept;

// A row of exactly four texts (schema, table, column, type name), the type name mapped by
// columnType; any other row fails with "Querying the database's column list yielded malformed
// data" directly followed by the row's display.
Outcome<ColumnItem> parseOdbcColumnRow(const Row& row, ColumnTypeOfName columnType);

// A metadata row (MetadataRow.hpp) whose tenth cell arrives as an integer, as both servers
// answer a truth value over ODBC: that cell becomes BoolValue (non-zero is true) and the row goes
// to parseMetadataRow. A row of another length, or whose tenth cell is no IntValue, fails with
// kMalformedMetadataText directly followed by the display of the row as received.
Outcome<MetadataRow> parseOdbcMetadataRow(const Row& row);

}  // namespace lumra::sql
