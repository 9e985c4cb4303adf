#include "Sql/BigQuery/SchemaListing.hpp"

#include <memory>

#include "Sql/BigQuery/BqEvents.hpp"
#include "Sql/BigQuery/CellDecode.hpp"
#include "Sql/BigQuery/JobCalls.hpp"

namespace lumra::sql::bigquery {

namespace {

const support::JsonArray* arrayMember(const support::Json& answer, std::string_view name) {
  const support::Json* member = memberOf(answer, name);
  return member != nullptr ? member->asArray() : nullptr;
}

// Runs one step of a listing; a BigQueryError is logged and becomes the listing's failure.
template <class T, class Step>
Outcome<std::optional<std::vector<T>>> guarded(const logging::LogFn& log, Step&& step) {
  try {
    return step();
  } catch (const BigQueryError& e) {
    logBigQueryError(log, e.error());
    return Failure{bqErrorMessage(e.error())};
  }
}

// The walk over datasets and their tables that both listings share. Each advance() fetches what
// the next table needs; nullopt once the walk is over.
class TableWalk {
 public:
  explicit TableWalk(BigQueryContext context) : context_(std::move(context)) {}

  // The next (dataset, tables of it) batch, fetching the dataset listing on first use.
  std::optional<std::pair<std::string, std::vector<std::string>>> nextDataset() {
    if (!datasets_) {
      datasets_ = listDatasetIds(context_);
      if (datasets_->size() > kMaxListedDatasets) datasets_->resize(kMaxListedDatasets);
    }
    if (nextDataset_ >= datasets_->size()) return std::nullopt;
    const std::string& dataset = (*datasets_)[nextDataset_++];
    std::vector<std::string> tables = listTableIds(context_, dataset);
    if (tables.size() > kMaxListedTables) tables.resize(kMaxListedTables);
    return std::make_pair(dataset, std::move(tables));
  }

  const BigQueryContext& context() const { return context_; }

 private:
  BigQueryContext context_;
  std::optional<std::vector<std::string>> datasets_;
  std::size_t nextDataset_ = 0;
};

bool isSafeId(const std::string& id) {
  for (char c : id) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == ']' || byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> listDatasetIds(const BigQueryContext& context) {
  const support::Json answer = sendLoggedRequest(context, datasetsListCall(context.projectId));
  std::vector<std::string> ids;
  if (const support::JsonArray* items = arrayMember(answer, "datasets")) {
    for (const support::Json& item : *items) {
      const support::Json* id = memberOf(item, "id");
      if (id == nullptr || !id->isString()) continue;
      const std::string& text = *id->asString();
      const std::size_t colon = text.rfind(':');
      ids.push_back(colon == std::string::npos ? text : text.substr(colon + 1));
    }
  }
  return ids;
}

std::vector<std::string> listTableIds(const BigQueryContext& context, const std::string& dataset) {
  const support::Json answer = context.api->send(tablesListCall(context.projectId, dataset));
  std::vector<std::string> ids;
  if (const support::JsonArray* items = arrayMember(answer, "tables")) {
    for (const support::Json& item : *items) {
      const support::Json* reference = memberOf(item, "tableReference");
      const support::Json* id = reference != nullptr ? memberOf(*reference, "tableId") : nullptr;
      if (id != nullptr && id->isString()) ids.push_back(*id->asString());
    }
  }
  return ids;
}

Listing<TableItem> bigQueryTables(BigQueryContext context) {
  return [context = std::move(context)](ResourceScope&) {
    auto walk = std::make_shared<TableWalk>(context);
    return makeStream<TableItem>([walk]() -> Outcome<std::optional<std::vector<TableItem>>> {
      return guarded<TableItem>(walk->context().log, [&]() {
        auto next = walk->nextDataset();
        if (!next) return std::optional<std::vector<TableItem>>{};
        std::vector<TableItem> items;
        for (std::string& table : next->second) items.push_back(TableItem{next->first, table});
        return std::optional<std::vector<TableItem>>(std::move(items));
      });
    });
  };
}

Listing<ColumnItem> bigQueryColumns(BigQueryContext context) {
  return [context = std::move(context)](ResourceScope&) {
    struct State {
      explicit State(BigQueryContext c) : walk(std::move(c)) {}
      TableWalk walk;
      std::string dataset;
      std::vector<std::string> tables;
      std::size_t nextTable = 0;
    };
    auto state = std::make_shared<State>(context);
    return makeStream<ColumnItem>([state]() -> Outcome<std::optional<std::vector<ColumnItem>>> {
      const BigQueryContext& ctx = state->walk.context();
      return guarded<ColumnItem>(ctx.log, [&]() {
        while (state->nextTable >= state->tables.size()) {
          auto next = state->walk.nextDataset();
          if (!next) return std::optional<std::vector<ColumnItem>>{};
          state->dataset = std::move(next->first);
          state->tables = std::move(next->second);
          state->nextTable = 0;
        }
        const std::string& table = state->tables[state->nextTable++];
        const support::Json answer =
            sendLoggedRequest(ctx, tablesGetCall(ctx.projectId, state->dataset, table));
        const support::Json* schema = memberOf(answer, "schema");
        if (schema == nullptr) throwMalformedResponse("No schema on table: " + table);
        std::vector<ColumnItem> items;
        for (const BqColumn& column : bqSchemaColumns(*schema)) {
          items.push_back(
              ColumnItem{state->dataset, table, column.name, bqTypeToColumnType(column.type)});
        }
        // A table without fields gives an empty batch, which the stream skips.
        return std::optional<std::vector<ColumnItem>>(std::move(items));
      });
    });
  };
}

std::optional<std::string> previewStatement(const std::string& projectId, const SchemaPath& table) {
  if (!isSafeId(projectId) || !isSafeId(table.spNamespace) || !isSafeId(table.spPathedName)) {
    return std::nullopt;
  }
  return "select * from [" + projectId + ":" + table.spNamespace + "." + table.spPathedName +
         "] limit 1000;";
}

std::function<SqlM<QueryRows>(const SchemaPath&)> bigQueryPreview(BigQueryContext context) {
  return [context = std::move(context)](const SchemaPath& table) -> SqlM<QueryRows> {
    return [context, table](ResourceScope&) -> Outcome<QueryRows> {
      const std::optional<std::string> statement = previewStatement(context.projectId, table);
      if (!statement) {
        return Failure{
            "Invalid BigQuery table name: a project, dataset or table id holds \"]\" "
            "or a control character."};
      }
      const support::Json answer =
          sendLoggedRequest(context, jobsQueryCall(context.projectId, *statement));
      const std::vector<BqColumn> columns = bqSchemaColumns(schemaOf(answer));
      QueryRows result;
      result.rows = decodeRows(columns, memberOf(answer, "rows"));
      const JobRef job = jobReferenceOf(answer);
      logging::emitLogEvent(
          context.log, BQReceivedRows{job.jobId, static_cast<std::int64_t>(result.rows.size())});
      result.header = bqQueryHeader(columns);
      return result;
    };
  };
}

}  // namespace lumra::sql::bigquery
