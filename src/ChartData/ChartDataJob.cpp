/*
 * Computes a chart's pivot table in one pass over a row stream and wraps the outcome in a
 * response. Column indexes are checked first, then histograms are prepared for the dimensions, and
 * each row is mapped through them to a bucket whose accumulators it updates. Expected problems
 * travel as CDSFailed values, while exceptions from cells or the stream are turned into a
 * CacheError answer by runChartDataJob. Buckets live in parallel vectors during the pass and
 * become a map only at the end.
 */
#include "ChartData/ChartDataJob.hpp"

#include <algorithm>
#include <cstdint>
#include <exception>

#include "ChartData/ChartAccumulator.hpp"
#include "ChartData/ChartDimensions.hpp"
#include "ChartData/DimensionKeys.hpp"
#include "Support/FlatMap.hpp"

namespace lumra::chartdata {

namespace {

// The sign is tested before the cast, since a negative index would become a huge unsigned number.
bool withinColumns(std::int64_t index, std::size_t count) {
  return index >= 0 && static_cast<std::uint64_t>(index) < count;
}

const entity::Field& cellAt(const cache::CacheRow& row, std::int64_t index) {
  if (!withinColumns(index, row.size())) {
    throw ChartDataError("chart column " + std::to_string(index) + " is beyond a row of " +
                         std::to_string(row.size()) + " cells");
  }
  return row[static_cast<std::size_t>(index)];
}

// The first index of the chart that addresses no column of the schema or the statistics.
std::optional<std::int64_t> firstIndexOutside(const ChartParams& params, std::size_t columns) {
  // The order decides which index is reported: with 3 columns, dimensions 1 and 5 and a metric at
  // -1, the answer is 5.
  std::vector<std::int64_t> indexes{params.cfDim1.cdIndex};
  if (params.cfDim2) indexes.push_back(params.cfDim2->cdIndex);
  for (const auto& metric : params.cfAgg) indexes.push_back(metric.cdIndex);
  for (std::int64_t index : indexes) {
    if (!withinColumns(index, columns)) return index;
  }
  return std::nullopt;
}

}  // namespace

std::optional<ChartParams> chartParamsFromConfiguration(
    const entity::ChartConfiguration& configuration, std::optional<std::size_t> columnCount) {
  // A first dimension is required, while a missing second one is carried over as absent. Indexes
  // are checked only when the caller knows the column count.
  if (!configuration.ccDim1) return std::nullopt;
  ChartParams params{*configuration.ccDim1, configuration.ccDim2, {}};
  for (const entity::ChartMetric& metric : configuration.ccMetrics) {
    params.cfAgg.push_back(entity::ChartDim{metric.cmName, metric.cmIndex});
  }
  if (columnCount && firstIndexOutside(params, *columnCount)) return std::nullopt;
  return params;
}

std::vector<entity::ChartDim> metricColumns(const std::vector<entity::ChartDim>& cfAgg) {
  std::vector<entity::ChartDim> out;
  for (const auto& dim : cfAgg) {
    // Only dimensions that compare equal are dropped, so a column requested twice in the same way
    // is accumulated once.
    if (std::find(out.begin(), out.end(), dim) == out.end()) out.push_back(dim);
  }
  std::stable_sort(out.begin(), out.end(), entity::chartDimBefore);
  return out;
}

ChartDataOutcome computeChartData(cache::CacheRowStream& rows, const entity::Schema& schema,
                                  const entity::Chart& chart, const ChartParams& params,
                                  const stats::ResultStats& stats) {
  const std::size_t statsColumns = stats.resultStatsColumnStats.size();
  // An index must be valid in both the schema and the statistics, so the smaller size rules: 5
  // schema columns with 4 statistics allow indexes 0 to 3. An empty schema leaves the statistics
  // alone to judge the indexes.
  const std::size_t columns = schema.empty() ? statsColumns : std::min(schema.size(), statsColumns);
  if (const auto bad = firstIndexOutside(params, columns)) {
    return CDSFailed{PivotFailedStatus::InvalidConfig, *bad};
  }
  auto prepared = chartHistograms(stats.resultStatsColumnStats, params.cfDim1, params.cfDim2);
  if (auto* failed = std::get_if<CDSFailed>(&prepared)) return *failed;
  // Without columns there is nothing to decode rows with, and so no row to place.
  if (schema.empty()) return CompleteChartDataTable{{}, chart, schema};
  const DimensionHistograms& histograms = std::get<DimensionHistograms>(prepared);

  const std::vector<entity::ChartDim> metrics = metricColumns(params.cfAgg);
  // A blank entry with one accumulator per metric, copied whenever a new bucket appears. Indexing
  // the schema is in range here because the indexes were checked above.
  BucketEntry initial;
  for (const auto& metric : metrics) {
    initial.metrics.emplace_back(
        metric.cdIndex, initialAccumulator(schema[static_cast<std::size_t>(metric.cdIndex)]));
  }
  // A second dimension takes part only when a histogram was prepared for it; otherwise its cells
  // are never read.
  const bool twoDimensions = params.cfDim2 && histograms.second;
  // A row that holds every column the chart reads has its cells read without a check each; a
  // shorter one goes through cellAt, which says which index it lacks.
  std::int64_t widest = params.cfDim1.cdIndex;
  if (twoDimensions) widest = std::max(widest, params.cfDim2->cdIndex);
  for (const auto& metric : metrics) widest = std::max(widest, metric.cdIndex);

  // The pivot table by the numbers of its cells' keys: a pair of numbers names a bucket, whose key
  // and entry are kept in the order buckets first appear, the order the map is filled in.
  DimensionKeys firstKeys(histograms.first);
  std::optional<DimensionKeys> secondKeys;
  if (twoDimensions) secondKeys.emplace(*histograms.second);
  boost::unordered_flat_map<std::uint64_t, std::uint32_t> bucketOfPair;
  std::vector<BucketKey> keys;
  std::vector<BucketEntry> entries;
  std::int64_t unplaced = 0;
  while (true) {
    auto batch = rows.next();
    // A failed batch discards all buckets built so far, whereas a successful but empty result
    // marks the end of the stream.
    if (!batch) return CDSFailed{PivotFailedStatus::CacheError, std::nullopt};
    if (!batch.value()) break;
    for (const cache::CacheRow& row : *batch.value()) {
      // With a widest index of 4 a row needs at least 5 cells to be read directly.
      const bool whole = static_cast<std::int64_t>(row.size()) > widest;
      const auto cell = [&](std::int64_t index) -> const entity::Field& {
        return whole ? row[static_cast<std::size_t>(index)] : cellAt(row, index);
      };
      const entity::Field& first = cell(params.cfDim1.cdIndex);
      const entity::Field* second = twoDimensions ? &cell(params.cfDim2->cdIndex) : nullptr;
      // Tested before any numbering, so a row that is off either axis creates no bucket and
      // touches no metric; it is only counted.
      if (!placedOnAxis(first) || (second && !placedOnAxis(*second))) {
        ++unplaced;
        continue;
      }
      const std::uint32_t firstNumber = firstKeys.numberOf(first);
      const std::uint32_t secondNumber = second ? secondKeys->numberOf(*second) : 0;
      // The first number fills the high 32 bits and the second the low 32, so distinct pairs never
      // collide: 2 and 3 give 8589934595. The value offered is the position the next bucket will
      // take, and is ignored if the pair is already known.
      const auto [found, inserted] = bucketOfPair.try_emplace(
          std::uint64_t{firstNumber} << 32 | secondNumber, static_cast<std::uint32_t>(keys.size()));
      if (inserted) {
        keys.push_back(
            BucketKey{firstKeys.key(firstNumber),
                      second ? std::optional(secondKeys->key(secondNumber)) : std::nullopt});
        // Pushed together with the key, so one position addresses both vectors.
        entries.push_back(initial);
      }
      // A failing cell abandons the whole computation, so a half-updated bucket is never seen.
      BucketEntry& entry = entries[found->second];
      for (auto& [index, accumulator] : entry.metrics) accumulateCell(cell(index), accumulator);
      ++entry.rowCount;
    }
  }
  BucketMap buckets;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    buckets.emplace(std::move(keys[i]), std::move(entries[i]));
  }
  return CompleteChartDataTable{std::move(buckets), chart, schema, unplaced};
}

ChartDataResponse chartDataAnswer(ChartDataOutcome outcome, const entity::Chart& chart,
                                  const entity::Schema& schema) {
  if (auto* table = std::get_if<CompleteChartDataTable>(&outcome)) {
    return ChartDataResponse{CDSComplete{}, chart, schema, std::move(*table)};
  }
  // A failure still carries the chart, the schema and an empty table.
  return ChartDataResponse{std::get<CDSFailed>(outcome), chart, schema,
                           CompleteChartDataTable{{}, chart, schema}};
}

ChartDataResponse runningChartDataAnswer() {
  return ChartDataResponse{CDSRunning{}, std::nullopt, std::nullopt, std::nullopt};
}

// Owns the stream for the length of the job. The inner handlers log and fall through to a failed
// answer; the outer one exists because building that answer copies data and may itself throw,
// which noexcept would turn into termination.
ChartDataResponse runChartDataJob(std::unique_ptr<cache::CacheRowStream> rows,
                                  const entity::Schema& schema, const entity::Chart& chart,
                                  const ChartParams& params, const stats::ResultStats& stats,
                                  const ChartJobFailureLog& log) noexcept {
  // Built once outside the try blocks so that every failing path, including the last handler, can
  // use it.
  const CDSFailed abandoned{PivotFailedStatus::CacheError, std::nullopt};
  try {
    try {
      // A null stream is answered as a cache failure without logging.
      if (!rows) return chartDataAnswer(abandoned, chart, schema);
      return chartDataAnswer(computeChartData(*rows, schema, chart, params, stats), chart, schema);
    } catch (const std::exception& e) {
      if (log) log(e.what());
    } catch (...) {
      if (log) log("chart data job failed with an unknown exception");
    }
    return chartDataAnswer(abandoned, chart, schema);
  } catch (...) {
    // Only copying the chart and schema for the answer can fail here (out of memory).
    return ChartDataResponse{abandoned, std::nullopt, std::nullopt, std::nullopt};
  }
}

}  // namespace lumra::chartdata
