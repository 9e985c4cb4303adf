/*
 * Supplies the schema statements for SQL Server, a lookup from its type names to the shared column
 * types, and a pass that fills in missing result column names. Each statement is trimmed once, on
 * the first call of its function, and later calls return a reference to the same string. The
 * metadata statement's column order matters, since parseMetadataRow reads cells by position.
 */
#include "Sql/SqlServer/SqlServerSchemaSql.hpp"

#include <array>
#include <utility>

#include "Sql/OdbcDriver/OdbcSchemaRows.hpp"

namespace lumra::sql {

// The texts are stored as the server is meant to read them, each line ending in a line feed;
// trimming drops only the last one. The "top" limits bound what the schema view loads.
const std::string& sqlServerTablesSql() {
  // The inner select keeps the first 100000 column rows, and its ORDER BY decides which rows those
  // are. The join yields one row per kept column, so a table with three columns appears three
  // times until GROUP BY folds it to one.
  static const std::string text = trimmedSqlText(R"(SELECT
  t.table_schema,
  t.table_name
FROM information_schema.tables t
JOIN (
  SELECT top 100000
    table_schema,
    table_name
  FROM information_schema.columns
  ORDER BY 1, 2
) c
  ON
    t.table_schema = c.table_schema
    AND t.table_name = c.table_name
GROUP BY t.table_schema, t.table_name
ORDER BY 1, 2
;
)");
  return text;
}

const std::string& sqlServerColumnsSql() {
  // Sorted like the inner select of the tables statement but cut 1000 rows later, so the last
  // table listed there has room here for columns past that cut. Beyond the limit, the tables last
  // in order lose their columns.
  static const std::string text = trimmedSqlText(R"(SELECT TOP 101000
  cols.table_schema,
  cols.table_name,
  cols.column_name,
  cols.data_type
FROM information_schema.columns cols
ORDER BY 1, 2;
)");
  return text;
}

// Primary keys are found by the server's default constraint names ("PK__" and a suffix).
const std::string& sqlServerMetadataSql() {
  // The three selects must give the same ten columns in the same order, because UNION matches them
  // by position and takes the names from the first. A PRIMARY row may leave its constraint name
  // null, as the parser checks just its table and column cells. An index is given its table's
  // schema, so equal index names on two tables of one schema share a path, which MetadataFold then
  // tells apart.
  static const std::string text = trimmedSqlText(R"(select
    'PRIMARY'       as tag,
    pk.table_schema as constraint_schema,
    null            as constraint_name,
    pk.table_schema as table_schema,
    pk.table_name   as table_name,
    pk.column_name  as column_name,
    null            as referenced_table_schema,
    null            as referenced_table_name,
    null            as referenced_column_name,
    1               as is_unique
  from information_schema.key_column_usage pk
  where pk.constraint_name LIKE 'PK__%'
union
  select
    'FOREIGN'                  as tag,
    SCHEMA_NAME(ko.schema_id)  as constraint_schema,
    ko.name                    as constraint_name,
    SCHEMA_NAME(pto.schema_id) as table_schema,
    pto.name                   as table_name,
    COL_NAME(fk.parent_object_id,
             fk.parent_column_id)
                               as column_name,
    SCHEMA_NAME(fto.schema_id) as referenced_table_schema,
    fto.name                   as referenced_table_name,
    COL_NAME(fk.referenced_object_id,
             fk.referenced_column_id)
                               as referenced_column_name,
    0                          as is_unique
  from sys.foreign_key_columns fk
    join sys.objects ko
      on ko.object_id = fk.constraint_object_id
    join sys.objects pto
      on pto.object_id = fk.parent_object_id
    join sys.objects fto
      on fto.object_id = fk.referenced_object_id
    join sys.columns fc
      on fc.object_id = fk.referenced_object_id
      and fc.column_id = fk.referenced_column_id
union
  select distinct
      'INDEX' as tag,
      SCHEMA_NAME(o.schema_id) as constraint_schema,
      i.name as constraint_name,
      SCHEMA_NAME(o.schema_id) as table_schema,
      OBJECT_NAME(i.object_id) as table_name,
      COL_NAME(i.object_id, ic.column_id),
      null as referenced_table_schema,
      null as referenced_table_name,
      null as referenced_column_name,
      (case when i.is_unique = 1 then 1 else 0 end) as is_unique
    from sys.indexes i
      join sys.objects o
        on o.object_id = i.object_id
      join sys.index_columns ic
        on ic.object_id = i.object_id
        and ic.index_id = i.index_id;
)");
  return text;
}

ColumnType sqlServerColumnType(std::string_view typeName) noexcept {
  using enum ColumnType;
  // The size must match the list: a larger one would leave entries with an empty name, which an
  // empty typeName would then match.
  static constexpr std::array<std::pair<std::string_view, ColumnType>, 36> kTypes{{
      {"binary", BinaryType},
      {"image", BinaryType},
      {"varbinary", BinaryType},
      {"bit", BinaryType},
      {"date", DateType},
      {"timestamp", DateType},
      {"decimal", DoubleType},
      {"float", DoubleType},
      {"real", DoubleType},
      {"bigint", IntType},
      {"int", IntType},
      {"smallint", IntType},
      {"tinyint", IntType},
      {"numeric", NumericType},
      {"char", TextType},
      {"nchar", TextType},
      {"ntext", TextType},
      {"varchar", TextType},
      {"nvarchar", TextType},
      {"text", TextType},
      {"xml", TextType},
      {"datetime", TimeType},
      {"datetime2", TimeType},
      {"datetimeoffset", TimeType},
      {"smalldatetime", TimeType},
      {"time", TimeType},
      {"geography", OtherType},
      {"geometry", OtherType},
      {"hierarchyid", OtherType},
      {"money", OtherType},
      {"smallmoney", OtherType},
      {"sql_variant", OtherType},
      {"sysname", OtherType},
      {"uniqueidentifier", OtherType},
      {"cursor", OtherType},
      {"table", OtherType},
  }};
  // Without a "(" find gives npos and the whole name is kept: "varchar(20)" becomes "varchar",
  // "int" stays "int".
  const std::string_view name = typeName.substr(0, typeName.find('('));
  for (const auto& [known, type] : kTypes) {
    if (known == name) return type;
  }
  return OtherType;
}

QueryHeader nameUnnamedColumns(QueryHeader header) {
  for (std::size_t i = 0; i < header.size(); ++i) {
    // The number counts named columns too: "", "id", "" becomes "c1", "id", "c3".
    if (header[i].name.empty()) header[i].name = "c" + std::to_string(i + 1);
  }
  return header;
}

}  // namespace lumra::sql
