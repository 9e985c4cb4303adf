SELECT TOP 101000
  cols.table_schema,
  cols.table_name,
  cols.column_name,
  cols.data_type
FROM information_schema.columns cols
ORDER BY 1, 2;
