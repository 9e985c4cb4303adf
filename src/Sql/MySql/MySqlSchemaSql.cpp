/*
 * Supplies three fixed catalogue queries and turns a MySQL type text into a shared ColumnType.
 * Each query function builds its string once, on the first call, in a function-local static whose
 * initialisation C++ guards against concurrent callers, and then returns a reference to that same
 * object. The column listing's fourth column, column_type, holds the kind of text that
 * mysqlColumnType reads.
 */
#include "Sql/MySql/MySqlSchemaSql.hpp"

#include <array>
#include <utility>

#include "Sql/OdbcDriver/OdbcSchemaRows.hpp"

namespace lumra::sql {

// Both listings stay within the current database (all non-system schemas without one); "="
// rather than LIKE, so a database named with "_" or "%" pulls in no other schema.
const std::string& mysqlTablesSql() {
  // The self-join makes a running total: each table in x is joined to the tables in y numbered up
  // to it, and HAVING sums their column counts. With no current database, tables numbered 1, 2, 3
  // with 60000, 30000 and 20000 columns total 60000, 90000 and 110000, so the third is left out; a
  // total of exactly 100000 stays.
  static const std::string text = trimmedSqlText(R"(-- Take any schema/table pair where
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

// The limit applies after the sort, so rows beyond 101000 are lost from the end of the schema and
// table order.
const std::string& mysqlColumnsSql() {
  static const std::string text = trimmedSqlText(R"(-- Take up to the first 101K columns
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

// One result set carries three kinds of row, told apart by tag, with nulls padding the branches to
// the same ten columns. A key over two columns gives two rows. Unlike the two listings, this
// covers every non-system schema even when a database is selected. The INDEX branch skips PRIMARY,
// which the second branch already reports.
const std::string& mysqlMetadataSql() {
  static const std::string text = trimmedSqlText(R"(select 'FOREIGN' as tag,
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

ColumnType mysqlColumnType(std::string_view typeText) noexcept {
  using enum ColumnType;
  // The size must equal the number of entries: a larger one would add empty names that match an
  // empty text.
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
  // "varchar(255)" becomes "varchar"; without a "(", find gives npos and substr keeps the whole
  // text, as for "text".
  const std::string_view name = typeText.substr(0, typeText.find('('));
  for (const auto& [typeName, type] : kTypes) {
    if (typeName == name) return type;
  }
  // An empty text ends here, as does a name the table lacks, such as "json", or one in capitals.
  return OtherType;
}

}  // namespace lumra::sql
