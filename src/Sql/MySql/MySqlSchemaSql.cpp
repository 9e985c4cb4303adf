#include "Sql/MySql/MySqlSchemaSql.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <variant>

namespace lumra::sql {

namespace {

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

bool allText(const Row& row, std::size_t size) {
  return row.size() == size && std::all_of(row.begin(), row.end(), [](const SqlValue& v) {
           return std::holds_alternative<TextValue>(v);
         });
}

const std::string& textAt(const Row& row, std::size_t i) {
  return std::get<TextValue>(row[i]).text;
}

constexpr std::string_view kMetadataMalformed =
    "Querying the database for metadata yielded malformed data";

}  // namespace

// Both listings stay within the current database (all non-system schemas without one); "="
// rather than LIKE, so a database named with "_" or "%" pulls in no other schema.
const std::string& mysqlTablesSql() {
  static const std::string text = trimmed(R"(-- Take any schema/table pair where
-- the cumulative number of columns is less
-- than 100K
SELECT x.table_schema, x.table_name tot
FROM (
    SELECT
        table_schema,
        table_name,
        count(*) n_columns,
        @row_num := @row_num+1 AS row_n
    FROM information_schema.columns c1,
        (SELECT @row_num := 0) xx
    WHERE table_schema NOT IN
    ('information_schema', 'mysql', 'performance_schema', 'sys')
    AND (
        table_schema = (SELECT DATABASE())
        OR (SELECT DATABASE()) IS NULL
    )
    GROUP by 1, 2
    ORDER by 4
) x
JOIN (
    SELECT
        table_schema,
        table_name,
        count(*) n_columns,
        @row_numm := @row_numm + 1 AS row_n
    FROM information_schema.columns c1,
        (SELECT @row_numm := 0) yy
    WHERE table_schema NOT IN
    ('information_schema', 'mysql', 'performance_schema', 'sys')
    GROUP by 1, 2
    ORDER by 4
) y
ON y.row_n <= x.row_n
GROUP BY 1,2
HAVING SUM(y.n_columns) <= 100000
ORDER BY 1,2
;
)");
  return text;
}

const std::string& mysqlColumnsSql() {
  static const std::string text = trimmed(R"(-- Take up to the first 101K columns
-- with the assumption that they will provide
-- all of the columns for tables in the tables query
SELECT
    cols.table_schema,
    cols.table_name,
    cols.column_name,
    cols.column_type
FROM information_schema.columns cols
WHERE table_schema
    NOT IN ('information_schema', 'mysql', 'performance_schema', 'sys')
    AND (
        table_schema = (SELECT DATABASE())
        OR (SELECT DATABASE()) IS NULL
    )
ORDER BY 1, 2
limit 101000
;
)");
  return text;
}

const std::string& mysqlMetadataSql() {
  static const std::string text = trimmed(R"(select 'FOREIGN' as tag,
       constraint_schema, constraint_name,
       table_schema, table_name, column_name,
       referenced_table_schema, referenced_table_name, referenced_column_name,
       false as is_unique
  from information_schema.key_column_usage
  where table_schema not in ('information_schema', 'mysql', 'sys', 'performance_schema')
    and referenced_table_name IS NOT NULL
UNION ALL
select 'PRIMARY', table_schema, null,
        table_schema, table_name, column_name,
        null, null, null,
        true as is_unique
  from information_schema.key_column_usage
  where table_schema not in ('information_schema', 'mysql', 'sys', 'performance_schema')
    and constraint_name = 'PRIMARY'
UNION ALL
SELECT 'INDEX', index_schema, index_name,
       table_schema, table_name, column_name,
       null, null, null,
       (non_unique = 0)
FROM information_schema.statistics
WHERE TABLE_SCHEMA not in ('information_schema', 'mysql','sys', 'performance_schema')
and index_name <> 'PRIMARY';
)");
  return text;
}

Outcome<TableItem> parseMySqlTableRow(const Row& row) {
  if (!allText(row, 2)) {
    return Failure{"Querying the database's tables list yielded malformed data: " + showRow(row)};
  }
  return TableItem{textAt(row, 0), textAt(row, 1)};
}

Outcome<ColumnItem> parseMySqlColumnRow(const Row& row) {
  if (!allText(row, 4)) {
    return Failure{"Querying the database's column list yielded malformed data" + showRow(row)};
  }
  return ColumnItem{textAt(row, 0), textAt(row, 1), textAt(row, 2),
                    mysqlColumnType(textAt(row, 3))};
}

Outcome<Unit> foldMySqlMetadataRow(const Row& received, Metadata& metadata) {
  if (received.size() != 10 || !std::holds_alternative<IntValue>(received[9])) {
    return Failure{std::string(kMetadataMalformed) + showRow(received)};
  }
  Row row = received;
  row[9] = BoolValue{std::get<IntValue>(received[9]).value != 0};
  auto isText = [&](std::size_t i) { return std::holds_alternative<TextValue>(row[i]); };
  auto text = [&](std::size_t i) { return textAt(row, i); };
  auto rejected = [&] { return Failure{std::string(kMetadataMalformed) + showRow(row)}; };
  if (!isText(0)) return rejected();
  const std::string& tag = text(0);
  if (tag == "PRIMARY") {
    if (!isText(3) || !isText(4) || !isText(5)) return rejected();
    metadata.mPrimaryKeys[SchemaPath{text(3), text(4)}].pkColumnSet.insert(text(5));
    return Unit{};
  }
  if (tag == "INDEX") {
    for (std::size_t i = 1; i <= 5; ++i) {
      if (!isText(i)) return rejected();
    }
    Index& index = metadata.mIndexes[SchemaPath{text(1), text(2)}];
    index.iIndexedTable = SchemaPath{text(3), text(4)};
    index.iIndexedColumns.insert(text(5));
    index.iUniqueIdx = std::get<BoolValue>(row[9]).value;
    return Unit{};
  }
  if (tag == "FOREIGN") {
    for (std::size_t i = 1; i <= 8; ++i) {
      if (!isText(i)) return rejected();
    }
    ForeignKey& key = metadata.mForeignKeys[SchemaPath{text(1), text(2)}];
    key.fkTable = SchemaPath{text(3), text(4)};
    key.fkReferencedTable = SchemaPath{text(6), text(7)};
    key.fkColumnPairs.insert(FKColPair{text(5), text(8)});
    return Unit{};
  }
  return rejected();
}

ColumnType mysqlColumnType(std::string_view typeText) noexcept {
  using enum ColumnType;
  static constexpr std::array<std::pair<std::string_view, ColumnType>, 33> kTypes{{
      {"tinyint", IntType},       {"smallint", IntType},      {"mediumint", IntType},
      {"bigint", IntType},        {"int", IntType},           {"integer", IntType},
      {"decimal", DoubleType},    {"float", DoubleType},      {"double", DoubleType},
      {"real", DoubleType},       {"numeric", NumericType},   {"date", DateType},
      {"datetime", DateType},     {"timestamp", DateType},    {"time", TimeType},
      {"year", IntType},          {"bit", BinaryType},        {"tinyblob", BinaryType},
      {"mediumblob", BinaryType}, {"longblob", BinaryType},   {"blob", BinaryType},
      {"binary", BinaryType},     {"varbinary", BinaryType},  {"long varbinary", BinaryType},
      {"char", TextType},         {"set", TextType},          {"enum", TextType},
      {"varchar", TextType},      {"long varchar", TextType}, {"text", TextType},
      {"tinytext", TextType},     {"mediumtext", TextType},   {"longtext", TextType},
  }};
  const std::string_view name = typeText.substr(0, typeText.find('('));
  for (const auto& [typeName, type] : kTypes) {
    if (typeName == name) return type;
  }
  return OtherType;
}

std::string quoteMySqlIdentifier(std::string_view name) {
  // Byte-wise is code-point-wise here: no UTF-8 continuation byte equals the backquote.
  std::string out = "`";
  for (char c : name) {
    if (c == '`') out += '`';
    out += c;
  }
  out += '`';
  return out;
}

std::string mysqlPreviewSql(const SchemaPath& path) {
  return "select * from " + quoteMySqlIdentifier(path.spNamespace) + "." +
         quoteMySqlIdentifier(path.spPathedName) + " limit 1000;";
}

}  // namespace lumra::sql
