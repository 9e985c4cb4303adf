#pragma once
// What a BigQuery connection shows as its schema: datasets in the place of schemas, their tables
// and columns, and the preview of a table's first rows.
//
// The listings are lazy: nothing is sent before the first pull, and each pull fetches one
// dataset's table list or one table's definition. They visit at most the first 10,000 datasets of
// the first datasets.list page and the first 100 tables of each dataset's first tables.list page.
// A BigQueryError is logged and ends a listing with its message; other failures propagate.
// Threads: the caller's thread, one request at a time.
#include <string>
#include <vector>

#include "Sql/BigQuery/LoggedRequest.hpp"
#include "Sql/Core/RawConnection.hpp"

namespace lumra::sql::bigquery {

inline constexpr std::size_t kMaxListedDatasets = 10'000;
inline constexpr std::size_t kMaxListedTables = 100;

// datasets.list (logged): the part of each item's "id" after its last ":", items without "id"
// left out.
std::vector<std::string> listDatasetIds(const BigQueryContext& context);
// tables.list (not logged): each item's tableReference.tableId, items without one left out.
std::vector<std::string> listTableIds(const BigQueryContext& context, const std::string& dataset);

Listing<TableItem> bigQueryTables(BigQueryContext context);
Listing<ColumnItem> bigQueryColumns(BigQueryContext context);

// "select * from [" + project + ":" + dataset + "." + table + "] limit 1000;"; nullopt when an id
// holds "]" or a control character, which would let a table name change the statement.
std::optional<std::string> previewStatement(const std::string& projectId, const SchemaPath& table);
// One jobs.query of the preview statement; the columns and rows of its one answer. An id that
// previewStatement refuses gives a failure value; BigQueryErrors and other failures propagate.
std::function<SqlM<QueryRows>(const SchemaPath&)> bigQueryPreview(BigQueryContext context);

}  // namespace lumra::sql::bigquery
