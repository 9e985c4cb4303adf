#include "Client/Routes/DatasetRoutes.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "Cache/NoRoom.hpp"
#include "Client/Client.hpp"
#include "Client/Routes/BidRoute.hpp"
#include "Client/Routes/CsvExport.hpp"
#include "Client/Routes/DatasetParams.hpp"
#include "Client/Routes/DatasetTypes.hpp"
#include "Client/Routes/DelimitedText.hpp"
#include "Client/Routes/ResultsBody.hpp"
#include "Client/Routes/ShareUpload.hpp"
#include "Client/Routes/StatsReduction.hpp"
#include "Entity/Model/EntityJson.hpp"
#include "Run/DatasetTexts.hpp"
#include "Run/Progress.hpp"
#include "Stats/ResultStatsFile.hpp"
#include "Support/Utf8.hpp"

namespace lumra::client {

namespace {

using Columns = std::vector<entity::Column>;
using RunSnapshot = std::vector<std::shared_ptr<const run::RunState>>;

RunSnapshot snapshotRuns(Client& client) {
  return client.runs().transact([](run::RunRegistry::Map& runs) {
    RunSnapshot states;
    states.reserve(runs.size());
    for (const auto& [id, cell] : runs) states.push_back(cell->readLocked());
    return states;
  });
}

void logErrorEvent(const logging::LogFn& log, std::string_view message, support::Json payload) {
  log(logging::RawLogEvent{
      support::JsonObject{{"message", std::string(message)}, {"payload", std::move(payload)}},
      support::utcNow(),
      std::string(logging::logEventTypeName(logging::LogEventType::ErrorEventType)),
      logging::Level::ERROR});
}

template <class Rows>
http::Response resultsAnswer(Client& client, const entity::Bid& id, const Columns& columns,
                             const Rows& rows) {
  logging::emitLogEvent(client.logger(), ClientResultEvent{id});
  return http::jsonOk(resultsResponseToJSON(id, columns, rows));
}

// Whether the result's file does not hold all its rows, and nothing may read it as the result. A
// run that holds the result says so by its state; the file's own mark tells for a result no run
// holds (a run forgotten while it stores goes on storing, and no state says how far it got; a
// result of an earlier start) and for one whose run ended otherwise (a store that stopped keeps
// an empty table until the run removes it). A result whose run succeeded costs no read.
bool notAllStored(Client& client, const entity::Bid& id) {
  const std::optional<entity::Dataset> held = findRunDataset(client, id);
  if (held && held->state == entity::DatasetState::DSSuccess) return false;
  if (held && (held->state == entity::DatasetState::DSWaiting ||
               held->state == entity::DatasetState::DSStreaming)) {
    return true;
  }
  return !client.resultCache().holdsAllRows(id);
}

// How long a sorted page waits for its sort index while another connection holds the file.
constexpr std::chrono::seconds kSortIndexWait{15};

// The page of the cache, refused while its rows are not all stored (notAllStored). The first batch
// is read before the status is chosen, so a page that cannot be read at all (rows that do not fit
// the columns, a sort column the result does not have) is answered 404 with its error event, and
// one whose sort index could not be made in time 503; a failure after that ends the streamed body
// early, after the same event. The wait for the index ends when the request's client has gone.
http::Response readResultPage(Client& client, const http::Request& request, const entity::Bid& id,
                              const Columns& columns, std::optional<std::int64_t> totalRows,
                              const cache::CacheQuery& query) {
  if (notAllStored(client, id)) return http::notFoundResponse();
  std::unique_ptr<cache::CacheRowStream> page = client.resultCache().readResultPage(
      id, columns, totalRows, query, cache::BusyWait{kSortIndexWait, request.clientGone});
  if (!page) return http::notFoundResponse();
  support::Outcome<std::optional<cache::CacheRowStream::Batch>> first{std::nullopt};
  try {
    first = page->next();
  } catch (const cache::CacheBusyError& e) {
    return http::errorResponse(http::kStatusServiceUnavailable, e.what());
  }
  if (first.isFailure()) {
    logErrorEvent(client.logger(), kResultsNotReadText, ResultError{id}.toJson());
    return http::notFoundResponse();
  }
  std::vector<cache::CacheRow> firstRows;
  if (first.result()) firstRows = std::move(*first.result());
  const logging::LogFn log = client.logger();
  ResultsBodyEvents events{
      [log, id] { logging::emitLogEvent(log, ClientResultEvent{id}); },
      [log, id] { logErrorEvent(log, kResultsNotReadText, ResultError{id}.toJson()); }};
  return http::streamResponse(http::kStatusOk, {},
                              resultsStreamingResponse(id, columns, std::move(firstRows),
                                                       std::move(page), std::move(events)));
}

http::Response getDataset(http::RequestContext& context, const entity::Bid& id) {
  const std::optional<entity::Dataset> dataset = findRunDataset(context.client, id);
  if (!dataset) return http::notFoundResponse();
  return http::jsonOk(entity::recordToJSON(*dataset));
}

http::Response listDatasets(http::RequestContext& context) {
  const RunSnapshot states = snapshotRuns(context.client);
  std::set<std::string> ids;
  // Of the runs, only the results that can be read: not those still on their way, failed,
  // cancelled or removed.
  for (const auto& state : states) {
    for (const auto& [key, dataset] : state->rsDatasets) {
      if (dataset.state == entity::DatasetState::DSSuccess &&
          !context.client.resultCache().wasPruned(dataset.bid)) {
        ids.insert(dataset.bid.text());
      }
    }
  }
  for (const entity::Bid& bid : context.client.resultCache().listReadableResults()) {
    ids.insert(bid.text());
  }
  support::JsonArray list;
  list.reserve(ids.size());
  for (const std::string& id : ids) list.emplace_back(id);
  return http::jsonOk(list);
}

http::Response getResultPage(http::RequestContext& context, const entity::Bid& id) {
  http::HandlerStep<PageParams> params = pageParams(context.request);
  if (params.isEarly()) return params.takeEarly();
  const PageParams& page = params.get();
  return readResultPage(context.client, context.request, id, page.columns, page.totalRows,
                        page.query);
}

http::Response getResultHead(http::RequestContext& context, const entity::Bid& id) {
  http::HandlerStep<Columns> columns = schemaParam(context.request);
  if (columns.isEarly()) return columns.takeEarly();
  for (const auto& state : snapshotRuns(context.client)) {
    const auto held = state->rsComputing.find(id.text());
    if (held != state->rsComputing.end() && held->second) {
      const auto dataset = state->rsDatasets.find(id.text());
      if (dataset != state->rsDatasets.end() && dataset->second.schema) {
        if (auto misfit = schemaMisfit(columns.get(), *dataset->second.schema)) {
          return std::move(*misfit);
        }
      }
      return resultsAnswer(context.client, id, columns.get(), *held->second);
    }
  }
  const cache::CacheQuery firstRows{cache::RowID{}, cache::SortOrder::SortAsc,
                                    cache::NullOrder::NullsLast, kHeadRows, 0};
  return readResultPage(context.client, context.request, id, columns.get(), std::nullopt,
                        firstRows);
}

http::Response exportResult(http::RequestContext& context, const entity::Bid& id) {
  http::HandlerStep<Columns> columns = schemaParam(context.request);
  if (columns.isEarly()) return columns.takeEarly();
  http::HandlerStep<std::string> name = exportNameParam(context.request);
  if (name.isEarly()) return name.takeEarly();
  // Every export request is logged, also one of a result the cache does not hold (yet).
  logging::emitLogEvent(context.client.logger(), ClientExportEvent{id});
  if (notAllStored(context.client, id)) return http::notFoundResponse();
  std::unique_ptr<cache::CacheRowReader> rows =
      context.client.resultCache().readResultRowsInPlace(id, columns.get());
  if (!rows) return http::notFoundResponse();
  return http::streamResponse(http::kStatusOk,
                              {{"Content-disposition", contentDispositionValue(name.get())}},
                              csvStreamingResponse(std::move(columns.get()), std::move(rows)));
}

http::Response copyResult(http::RequestContext& context, const entity::Bid& id) {
  http::HandlerStep<Columns> columns = schemaParam(context.request);
  if (columns.isEarly()) return columns.takeEarly();
  if (notAllStored(context.client, id)) return http::notFoundResponse();
  std::unique_ptr<cache::CacheRowStream> rows =
      context.client.resultCache().readResultRows(id, columns.get());
  if (!rows) return http::notFoundResponse();
  std::string text;
  appendHeaderLine(text, Delimiter::Tab, columns.get());
  // Only the kept rows are read: the rest of a large result is never pulled.
  std::int64_t copied = 0;
  while (copied < kCopyRowLimit) {
    support::Outcome<std::optional<cache::CacheRowStream::Batch>> batch = rows->next();
    if (batch.isFailure()) throw CacheException(batch.failure().message);
    if (!batch.result()) break;
    for (const cache::CacheRow& row : *batch.result()) {
      if (copied == kCopyRowLimit) break;
      appendDelimitedLine(text, Delimiter::Tab, row);
      ++copied;
    }
  }
  rows.reset();
  if (support::firstInvalidUtf8(text)) {
    return http::serverErrorResponse(kCouldNotDecodeText);
  }
  context.client.clipboard().setText(text);
  return http::jsonOk(copyResponseToJSON(copied));
}

http::Response getResultStats(http::RequestContext& context, const entity::Bid& id) {
  const std::optional<stats::ResultStats> stored =
      stats::readResultStatsFile(context.client.resultCache(), id);
  if (!stored) return http::notFoundResponse();
  return http::jsonOk(statsResponseToJSON(id, reduceResultStats(*stored)));
}

http::Response shareResult(http::RequestContext& context, const entity::Bid& id) {
  http::HandlerStep<NewShareDatasetData> body =
      http::jsonBody(context.request, newShareDatasetDataFromJSON);
  if (body.isEarly()) return body.takeEarly();
  NewShareDatasetData& share = body.get();
  if (share.schema.empty()) return http::badRequestResponse(kSchemaEmptyText);
  Client& client = context.client;
  if (notAllStored(client, id)) return http::notFoundResponse();
  std::unique_ptr<cache::CacheRowStream> rows =
      client.resultCache().readResultRows(id, std::move(share.schema));
  if (!rows) return http::notFoundResponse();
  try {
    rows = withColumnsChecked(std::move(rows));
  } catch (const cache::SchemaMismatchError& e) {
    return http::badRequestResponse(e.what());
  }
  // The worker owns the rows: this request ends before the upload does.
  auto upload = std::make_shared<SharedRowsUpload>(
      SharedRowsUpload{id, std::move(share.cookie), std::move(rows)});
  client.shareUploads().start([&client, upload](std::stop_token stop) {
    uploadSharedRows(std::move(*upload), client.serverUrl(), client.httpClient(), client.logger(),
                     client.uploadStallTimeout(), stop);
  });
  return http::noContentResponse({});
}

// handle, answering the 404 of a result the cache removed with run::kResultRemovedText, so that a
// client can tell it from one whose rows are not all stored yet.
template <class Handle>
auto sayingWhenRemoved(Handle handle) {
  return [handle](http::RequestContext& context, const entity::Bid& id) {
    http::Response response = handle(context, id);
    const int status = std::visit([](const auto& answer) { return answer.status; }, response);
    if (status == http::kStatusNotFound && context.client.resultCache().wasPruned(id)) {
      return http::errorResponse(http::kStatusNotFound, run::kResultRemovedText);
    }
    return response;
  };
}

// handle, answering a read that the result's disk has no room for 503 with the cache's words (a
// sort index's own, else kDiskFullReadText): room is the user's to free, and asked again then the
// same request is served, so it is refused for now like any request the server has no room for,
// and no ERROR event says that the back end failed.
template <class Handle>
auto answeringFullDisk(Handle handle) {
  return [handle](http::RequestContext& context, const entity::Bid& id) -> http::Response {
    try {
      return handle(context, id);
    } catch (const cache::NoRoomError& e) {
      return http::errorResponse(http::kStatusServiceUnavailable, e.what());
    } catch (const std::exception& e) {
      if (!cache::isNoRoomFailure(e)) throw;
      return http::errorResponse(http::kStatusServiceUnavailable,
                                 std::string(cache::kDiskFullReadText));
    }
  };
}

// GET or POST dataset/{id} followed by the literal segments.
template <class Handle>
http::Route idRoute(http::Method method, std::vector<std::string> literals, Handle handle,
                    http::BodyLimit bodyLimit = http::kDefaultBodyLimit) {
  std::vector<http::PathPattern> parts{http::segment("dataset"), bidSegment()};
  for (std::string& literal : literals) parts.push_back(http::segment(std::move(literal)));
  return http::route(method, http::patterns(std::move(parts)),
                     withCapturedBid(sayingWhenRemoved(answeringFullDisk(handle))), bodyLimit);
}

}  // namespace

std::optional<entity::Dataset> findRunDataset(Client& client, const entity::Bid& id) {
  for (const auto& state : snapshotRuns(client)) {
    for (const auto& [key, dataset] : state->rsDatasets) {
      if (dataset.bid != id) continue;
      if (dataset.state == entity::DatasetState::DSSuccess && client.resultCache().wasPruned(id)) {
        return run::markDatasetError(std::string(run::kResultRemovedText), dataset);
      }
      return dataset;
    }
  }
  return std::nullopt;
}

void addDatasetRoutes(http::RouteTable& table) {
  using http::Method;
  table.add("dataset", idRoute(Method::Get, {}, getDataset));
  table.add("dataset",
            http::route(Method::Get, http::segment("dataset"), http::Handler(listDatasets)));
  table.add("dataset", idRoute(Method::Get, {"data"}, getResultPage));
  table.add("dataset", idRoute(Method::Get, {"data", "head"}, getResultHead));
  table.add("dataset", idRoute(Method::Get, {"export"}, exportResult));
  table.add("dataset", idRoute(Method::Get, {"copy"}, copyResult));
  table.add("dataset", idRoute(Method::Get, {"stats"}, getResultStats));
  table.add("dataset", idRoute(Method::Post, {"share"}, shareResult, http::kSchemaBodyLimit));
}

}  // namespace lumra::client
