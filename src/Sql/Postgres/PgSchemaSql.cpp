/*
 * Three PostgreSQL catalog queries that list a database's tables, their columns, and their keys
 * and indexes, with the system schemas left out. The first two work as a pair: they walk the
 * columns in the same schema and table order under different caps, so a table near the cut keeps
 * its columns. The "--" lines inside the literals are part of the text sent.
 */
#include "Sql/Postgres/PgSchemaSql.hpp"
namespace lumra::sql {

// The join yields one row per column, which GROUP BY folds to one per table; a table without
// columns drops out.
const char* const kPgTablesSql = R"sql(-- take any schema/tablename pair which appears in the list
-- of the first 100K columns
SELECT
  t.table_schema,
  t.table_name
FROM information_schema.tables t
JOIN (
  SELECT
    table_schema,
    table_name
  FROM information_schema.columns
  WHERE table_schema NOT IN ('information_schema', 'pg_catalog')
  ORDER BY 1, 2
  LIMIT 100000
) c
  ON
    t.table_schema = c.table_schema
    AND t.table_name = c.table_name
GROUP BY 1, 2
ORDER BY 1, 2
;)sql";

// The extra 1000 rows cover the last table listed: one whose 300 columns start at row 99990 ends
// at 100289, within this limit.
const char* const kPgColumnsSql = R"sql(-- Take up to the first 101K columns
-- with the assumption that they will provide
-- all of the columns for tables in the tables query
SELECT
    cols.table_schema,
    cols.table_name,
    cols.column_name,
    cols.data_type
FROM information_schema.columns cols
WHERE table_schema NOT IN ('information_schema', 'pg_catalog')
ORDER BY 1, 2, cols.ordinal_position
limit 101000
;)sql";

// One row per key column, so an index on (a, b) gives two rows. An indkey of "2 5" becomes {2,5}
// to match attnum; an expression's entry is 0, matches no column and gives no row. For foreign
// keys, the shared subscript i pairs conkey[i] with confkey[i].
const char* const kPgMetadataSql = R"sql(select
    case when
        ix.indisprimary = true then 'PRIMARY'
        else 'INDEX'
    end as constraint_type,
    (n.nspname :: text) as constraint_schema,
    (i.relname :: text) as constraint_name,
    (n.nspname :: text) as schema_name,
    (t.relname :: text) as table_name,
    (a.attname :: text) as col_name,
    null as ref_schema_name,
    null as ref_table_name,
    null as ref_col_name,
    indisunique as is_unique
from pg_class t
join pg_namespace n
    on t.relnamespace = n.oid
join pg_index ix
    on t.oid = ix.indrelid
join pg_class i
    on i.oid = ix.indexrelid
join pg_attribute a
    on a.attrelid = t.oid
    and (a.attnum :: text) = ANY(string_to_array(textin(int2vectorout(ix.indkey)), ' '))
where
    t.relkind = 'r' and n.nspname not in ('pg_catalog', 'information_schema')

union all

select
    'FOREIGN' as constraint_type,
    (n1.nspname :: text) as constraint_schema,
    (r.conname :: text) as constraint_name,
    (n1.nspname :: text) as schema_name,
    (c1.relname :: text) as table_name,
    (a1.attname :: text) as col_name,
    (n2.nspname :: text) as ref_schema_name,
    (c2.relname :: text) as ref_table_name,
    (a2.attname :: text) as ref_col_name,
    false as is_unique
from (
    select
        connamespace,
        conname,
        conrelid,
        confrelid,
        conkey[i] AS conkey,
        confkey[i] as confkey
    from (
        select
            connamespace,
            conname,
            conrelid,
            confrelid,
            conkey,
            confkey,
            generate_series(1, array_upper(conkey, 1)) AS i
        from pg_constraint
        where contype = 'f'
    ) as ss
) as r
join pg_namespace n1
    on r.connamespace = n1.oid
join pg_class c1
    on r.conrelid = c1.oid
join pg_class c2
    on r.confrelid = c2.oid
join pg_namespace n2
    on c2.relnamespace = n2.oid
join pg_attribute a1
    on a1.attnum = r.conkey
    and a1.attrelid = r.conrelid
join pg_attribute a2
    on a2.attnum = r.confkey
    and a2.attrelid = r.confrelid
where n1.nspname not in ('pg_catalog', 'information_schema')
;)sql";

}  // namespace lumra::sql
