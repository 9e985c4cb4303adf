#pragma once
// The "table" resource: the front end's view of the open connection's schema.
//   GET table           the raw state of the background schema load (404 when there is none)
//   GET table/tables    the table list, from the columns stage on
//   GET table/schema    the schema tree, once the load has finished
//   GET table/sample    the first rows of the table named by ?namespace=&table=
//   GET table/metadata  the primary keys, foreign keys and indexes
// The first three only read the schema load and never wait; tables and schema answer the not-yet
// and failed cases as the Left side of the result envelope. Sample and metadata open a connection
// of their own (through the open connection's reconnect) for the request and close it before the
// answer is written; the shared connection is never used, taken or closed. On a driver that can
// stop the wait (a cancel of its query, or a cut of its connection: PostgreSQL, MySQL, SQL
// Server), each waits for the database at most its time limit (a table's sample
// kSampleTimeLimit, the metadata of a whole schema kMetadataTimeLimit, each replaced by its
// environment variable's milliseconds) and only while its client is there: then its query is
// cancelled (and its connection cut off when the server does not give the query up), its
// connection is closed, and the answer is 400 with the route's failure prefix and "the database
// did not answer within 30s; the query was stopped and its connection closed" (503
// kClientGoneText for a client that left). BigQuery can do neither, so its wait
// ends only with its one request: the metadata answers at once, but the sample is a single
// jobs.query call, bounded by the HTTP client's own total limit (BigQuerySettings::totalTimeout)
// and not by the route's. Aborting that call earlier would leave its job running on the service,
// out of any cancel's reach: only the call's answer names the job.
// Threads: handlers run on the server's request threads and take no lock of the client state.
#include <chrono>
#include <string>
#include <string_view>
#include <variant>

#include "Client/SchemaLoad.hpp"
#include "Http/ApiRouting.hpp"
#include "Sql/Core/RowStream.hpp"
#include "Support/Json/Json.hpp"

namespace lumra::client {

inline constexpr std::chrono::milliseconds kSampleTimeLimit{30'000};
inline constexpr std::chrono::milliseconds kMetadataTimeLimit{120'000};
inline constexpr std::string_view kSampleTimeLimitVariable = "LUMRA_TABLE_SAMPLE_TIME_LIMIT_MS";
inline constexpr std::string_view kMetadataTimeLimitVariable = "LUMRA_TABLE_METADATA_TIME_LIMIT_MS";

// Why there is no schema to show.
struct NoSchemaData {};
struct StillLoading {};
struct SchemaLoadingError {
  std::string errMsg;
};
using NoSchemaDataReason = std::variant<NoSchemaData, StillLoading, SchemaLoadingError>;

// {"tag":"NoSchemaData","contents":[]}, {"tag":"StillLoading","contents":[]},
// {"tag":"SchemaLoadingError","errMsg":m}.
support::Json noSchemaDataToJson(const NoSchemaDataReason& reason);
// {namespace: {table: [[column, type], ...]}}, columns in load order.
support::Json schemaTreeToJson(const SchemaTableMap& tables);
// [[namespace, table], ...], every table once, in no particular order.
support::Json tableListToJson(const SchemaTableMap& tables);
// {"type": "tables"|"columns"|"finished", "schema": tree} or {"type":"error","errmsg":m}.
support::Json schemaStateToJson(const SchemaLoadStatus& status);
// {"columns": [[name, type], ...], "rows": [[cell, ...], ...]}, cells in their result JSON form.
support::Json tableSampleToJson(const sql::QueryRows& preview);

// Adds the five GET routes under "table".
void addTableRoutes(http::RouteTable& table);

}  // namespace lumra::client
