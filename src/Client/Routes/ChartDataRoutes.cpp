#include "Client/Routes/ChartDataRoutes.hpp"

#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "Cache/CacheRowCodec.hpp"
#include "ChartData/ChartDataJob.hpp"
#include "ChartData/ChartDataJson.hpp"
#include "ChartData/PivotFile.hpp"
#include "Client/Client.hpp"
#include "Logging/LogEvent.hpp"
#include "Stats/StatsJson.hpp"
#include "Support/Stream.hpp"

namespace lumra::client {

namespace {

using cache::CacheRow;
using RowBatch = std::optional<std::vector<CacheRow>>;

// An ERROR "error" event with the given data.
struct ChartRouteErrorEvent {
  static constexpr logging::LogEventType kLogEventType = logging::LogEventType::ErrorEventType;
  support::Json eventData;
  logging::Level level() const { return logging::Level::ERROR; }
  support::Json data() const { return eventData; }
};

const support::Json& runningAnswer() {
  static const support::Json answer =
      chartdata::chartDataResponseToJSON(chartdata::runningChartDataAnswer());
  return answer;
}

// Everything a job needs, handed from the request thread to the job's thread, which alone uses it.
struct ChartJobInputs {
  ChartJobClaim claim;
  entity::Bid datasetId;
  entity::Schema schema;
  entity::Chart chart;
  chartdata::ChartParams params;
  std::unique_ptr<cache::CacheRowStream> rows;
  stats::ResultStats stats;
};

// The rows, ended with a failure once the client asks its jobs to stop (at shut-down).
std::unique_ptr<cache::CacheRowStream> stoppable(std::unique_ptr<cache::CacheRowStream> rows,
                                                 std::stop_token stop) {
  if (!rows) return rows;
  auto source = std::shared_ptr<cache::CacheRowStream>(std::move(rows));
  return std::make_unique<support::CallbackStream<CacheRow>>(
      [source, stop]() -> support::Outcome<RowBatch> {
        if (stop.stop_requested()) return support::Failure{"the chart job was stopped"};
        return source->next();
      },
      [source]() { return source->close(); });
}

std::unique_ptr<cache::CacheRowStream> noRows() {
  return std::make_unique<support::CallbackStream<CacheRow>>(
      []() -> support::Outcome<RowBatch> { return RowBatch(); });
}

void logJobFailure(Client& client, const std::string& text) {
  logging::emitLogEvent(client.logger(),
                        ChartRouteErrorEvent{support::JsonObject{
                            {"message", std::string(kChartJobFailureText)}, {"payload", text}}});
}

// Whether the dataset's result has been removed (pruned, or gone from the disk).
bool resultGone(const Client& client, const std::string& datasetId) {
  std::error_code ec;
  return !std::filesystem::exists(client.resultCache().root() / datasetId, ec) && !ec;
}

// The job's thread: compute, store the answer, then leave the running table (also when the
// answer cannot be stored; the claim's destructor covers anything that escapes). An answer that
// cannot be written is kept in memory, where later reads find it, until its result goes.
void runChartJob(Client& client, ChartJobInputs& job, std::stop_token stop) {
  const auto log = [&client](const std::string& text) { logJobFailure(client, text); };
  const chartdata::ChartDataResponse answer =
      chartdata::runChartDataJob(stoppable(std::move(job.rows), std::move(stop)), job.schema,
                                 job.chart, job.params, job.stats, log);
  ChartJobs& jobs = client.chartJobs();
  const std::string& id = job.datasetId.text();
  try {
    chartdata::writeChartDataFile(client.resultCache(), job.datasetId, answer);
    jobs.forgetUnstoredAnswer(id);
  } catch (const std::exception& e) {
    log(e.what());
    try {
      jobs.forgetUnstoredAnswersIf(
          [&client](const std::string& other) { return resultGone(client, other); });
      jobs.keepUnstoredAnswer(id, chartdata::chartDataResponseToJSON(answer));
    } catch (const std::exception& keepFailure) {
      log(keepFailure.what());
    }
  }
  job.claim.release();
}

// The 404 answer for a result whose rows or statistics cannot be read. Only a result that is
// there without them is the back end's trouble, and leaves an ERROR event naming what is
// missing: a dataset that does not exist (never did, or was removed) is the client's to mend, as
// on the row routes.
http::Response missingFromCache(Client& client, const entity::Bid& datasetId,
                                std::string_view name) {
  if (resultGone(client, datasetId.text())) return http::notFoundResponse();
  logging::emitLogEvent(client.logger(),
                        ChartRouteErrorEvent{support::JsonObject{
                            {"message", std::string(name) + " could not be read"},
                            {"payload", support::JsonObject{{"DatasetBid", datasetId.text()}}}}});
  return http::notFoundResponse();
}

http::HandlerStep<chartdata::ChartDataParams> readChartRequest(const http::Request& request) {
  using Step = http::HandlerStep<chartdata::ChartDataParams>;
  http::HandlerStep<support::Json> body =
      http::jsonBody(request, [](const support::JsonIn& in) { return in.value(); });
  if (body.isEarly()) return Step::early(body.takeEarly());
  try {
    return Step::value(chartdata::chartDataParamsFromJSON(support::JsonIn(body.get())));
  } catch (const support::JsonDecodeError& e) {
    // Named by its path as in every other body's failure: the fields' names alone do not say
    // which metric it is.
    return Step::early(
        http::badRequestResponse("Unable to parse request body: " + std::string(e.what())));
  }
}

// The 400 answer naming the first index of the configuration (first dimension, second, then the
// metrics in order) that is no column of a schema of that many columns; nothing when all are.
std::optional<http::Response> indexOutsideSchema(const entity::ChartConfiguration& config,
                                                 std::size_t columns) {
  std::vector<std::pair<std::string, std::int64_t>> indexes;
  if (config.ccDim1) indexes.emplace_back("dim1", config.ccDim1->cdIndex);
  if (config.ccDim2) indexes.emplace_back("dim2", config.ccDim2->cdIndex);
  for (std::size_t i = 0; i < config.ccMetrics.size(); ++i) {
    indexes.emplace_back("metrics[" + std::to_string(i) + "]", config.ccMetrics[i].cmIndex);
  }
  for (const auto& [member, index] : indexes) {
    if (index >= 0 && static_cast<std::uint64_t>(index) < columns) continue;
    return http::badRequestResponse("Unable to parse request body: the index " +
                                    std::to_string(index) + " of chart.config." + member +
                                    " names no column: the schema has " + std::to_string(columns) +
                                    " column" + (columns == 1 ? "" : "s") + ", indexed from 0");
  }
  return std::nullopt;
}

// The kind of the column a statistics result is of.
struct ColumnKindOf {
  entity::ColumnKind operator()(const stats::NumberColumnResult&) const {
    return entity::ColumnKind::NumberT;
  }
  entity::ColumnKind operator()(const stats::DateColumnResult&) const {
    return entity::ColumnKind::DateT;
  }
  entity::ColumnKind operator()(const stats::TextColumnResult&) const {
    return entity::ColumnKind::TextT;
  }
};

// The kinds of a result's columns, as its statistics hold them.
std::vector<entity::ColumnKind> statsColumnKinds(const stats::ResultStats& stats) {
  std::vector<entity::ColumnKind> kinds;
  kinds.reserve(stats.resultStatsColumnStats.size());
  for (const stats::ColumnResult& column : stats.resultStatsColumnStats) {
    kinds.push_back(std::visit(ColumnKindOf{}, column));
  }
  return kinds;
}

http::Response postChartData(http::RequestContext& context) {
  Client& client = context.client;
  http::HandlerStep<chartdata::ChartDataParams> request = readChartRequest(context.request);
  if (request.isEarly()) return request.takeEarly();
  entity::Chart& chart = request.get().chart;
  entity::Schema& schema = request.get().schema;

  // Every index is checked against the columns before any file is read; without a schema the
  // job checks them against the statistics (its failed state then names the index).
  std::optional<chartdata::ChartParams> params =
      chartdata::chartParamsFromConfiguration(chart.config, std::nullopt);
  if (!params) return http::badRequestResponse(kInvalidChartConfigText);
  if (!schema.empty()) {
    if (auto outside = indexOutsideSchema(chart.config, schema.size())) return std::move(*outside);
  }
  // A checked Bid since the request was read; the cache checks it again before it makes a path.
  const entity::Bid datasetId = chart.datasetBid.unDatasetKey;

  // Nothing is read yet: the stream opens the file when the job first pulls it.
  std::unique_ptr<cache::CacheRowStream> rows =
      schema.empty() ? noRows() : client.resultCache().readResultRows(datasetId, schema);
  if (!rows) return missingFromCache(client, datasetId, "rows");
  std::optional<stats::ResultStats> stats =
      client.resultCache().readStatsFile(datasetId, stats::resultStatsFromJSON);
  if (!stats) return missingFromCache(client, datasetId, "stats");
  // Refused as the routes that read rows refuse it, from the kinds the statistics hold: the
  // rows file is not opened on this thread, where a lock on it would hold the answer up.
  if (!schema.empty()) {
    if (std::optional<std::string> why = cache::schemaMismatch(schema, statsColumnKinds(*stats))) {
      return http::badRequestResponse(cache::SchemaMismatchError(*why).what());
    }
  }

  std::optional<ChartJobClaim> claim = client.chartJobs().claim(datasetId.text());
  if (!claim) return http::conflictResponse(kConcurrentChartsText);
  auto job = std::make_shared<ChartJobInputs>(
      ChartJobInputs{std::move(*claim), datasetId, std::move(schema), std::move(chart),
                     std::move(*params), std::move(rows), std::move(*stats)});
  // Should the thread not start, dropping the inputs releases the claim, and the throw answers
  // 500.
  client.chartJobs().start(
      [&client, job](std::stop_token stop) { runChartJob(client, *job, std::move(stop)); });
  return http::jsonOk(runningAnswer());
}

http::Response getChartData(http::RequestContext& context, const entity::Bid& datasetId) {
  Client& client = context.client;
  if (client.chartJobs().isRunning(datasetId.text())) return http::jsonOk(runningAnswer());
  if (const auto kept = client.chartJobs().unstoredAnswer(datasetId.text())) {
    if (!resultGone(client, datasetId.text())) {
      // Read back and written out again, as an answer from pivot.json is.
      return http::jsonOk(chartdata::chartDataResponseToJSON(
          chartdata::chartDataResponseFromJSON(support::JsonIn(*kept))));
    }
    client.chartJobs().forgetUnstoredAnswer(datasetId.text());
  }
  // A file that does not read, or whose state names no state, throws: a 500 answer.
  const std::optional<chartdata::ChartDataResponse> stored =
      chartdata::readChartDataFile(client.resultCache(), datasetId);
  if (!stored) return http::notFoundResponse();
  return http::jsonOk(chartdata::chartDataResponseToJSON(*stored));
}

}  // namespace

void addChartDataRoutes(http::RouteTable& table) {
  table.add("chartdata", http::route(http::Method::Post, http::segment("chartdata"),
                                     http::Handler(postChartData), http::kSchemaBodyLimit));
  table.add("chartdata",
            http::route(http::Method::Get,
                        http::thenPattern(http::segment("chartdata"),
                                          http::capture<entity::Bid>(entity::parseBid)),
                        [](const http::Captures& captures) {
                          const entity::Bid id = captures.at<entity::Bid>(0);
                          return http::Handler([id](http::RequestContext& context) {
                            return getChartData(context, id);
                          });
                        }));
}

}  // namespace lumra::client
