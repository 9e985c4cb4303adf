select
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
