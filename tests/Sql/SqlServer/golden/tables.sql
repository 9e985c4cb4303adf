SELECT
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
