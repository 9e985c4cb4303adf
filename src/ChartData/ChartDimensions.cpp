/*
 * Turns the statistics of a chart's dimension columns into histograms and names the bucket a
 * single cell falls in. chartHistograms drives the first half: it takes each dimension's
 * histogram, works out bin limits from the two cardinalities together, then has them applied,
 * which coarsens a histogram or refuses it. Refusals travel back as CDSFailed values, while a cell
 * that does not fit its histogram is thrown as a ChartDataError. Keys depend on the histogram they
 * are made under, so every cell of a dimension needs the same one, taken after the limits were
 * applied.
 */
#include "ChartData/ChartDimensions.hpp"

#include <cmath>
#include <limits>

#include "Stats/ColumnFolds.hpp"
#include "Stats/DateBuckets.hpp"
#include "Stats/HistogramCounter.hpp"
#include "Stats/NumberBuckets.hpp"
#include "Stats/TextKey.hpp"

namespace lumra::chartdata {

namespace {

bool isText(const stats::ColumnHistogram& histogram) {
  return std::holds_alternative<stats::TextBuckets>(histogram);
}

// Holds one histogram to its limit; without a limit it passes through unchanged. Numbers and dates
// can merge neighbouring buckets, but texts have no neighbours to merge, so a text histogram is
// refused whenever a limit is given, without comparing its size to it. With 50 texts against 60
// date bins, the 3000 cells give the limits (100, 20) and the text dimension is refused although
// 50 is below 100.
std::variant<stats::ColumnHistogram, CDSFailed> limited(const entity::ChartDim& dim,
                                                        stats::ColumnHistogram histogram,
                                                        std::optional<std::int64_t> limit) {
  if (!limit) return histogram;
  const CDSFailed refused{PivotFailedStatus::CardinalityLimit, dim.cdIndex};
  if (auto* numeric = std::get_if<stats::NumericBuckets>(&histogram)) {
    // The limit can get this low because it is a quotient: 1500 texts in the other dimension leave
    // 2000 / 1500 = 1.
    if (*limit < 2) return refused;
    return stats::ColumnHistogram(
        stats::NumericBuckets{stats::rebucketToLimit(*limit, std::move(numeric->counter))});
  }
  if (auto* dates = std::get_if<stats::DateBuckets>(&histogram)) {
    return stats::ColumnHistogram(stats::DateBuckets{stats::toDateBuckets(*limit, dates->buckets)});
  }
  return refused;
}

}  // namespace

std::variant<stats::ColumnHistogram, CDSFailed> columnHistogram(const entity::ChartDim& dim,
                                                                const stats::ColumnResult& column) {
  if (const auto* n = std::get_if<stats::NumberColumnResult>(&column)) {
    return stats::ColumnHistogram(
        stats::NumericBuckets{stats::bucketsToCounter(n->result.numberStatResultBuckets)});
  }
  if (const auto* d = std::get_if<stats::DateColumnResult>(&column)) {
    return stats::ColumnHistogram(stats::DateBuckets{d->result.dateStatResultBuckets});
  }
  const auto& text = std::get<stats::TextColumnResult>(column).result;
  if (!text.textStatResultCounters) return CDSFailed{PivotFailedStatus::NoHistogram, dim.cdIndex};
  return stats::ColumnHistogram(stats::TextBuckets{*text.textStatResultCounters});
}

std::int64_t histogramCardinality(const stats::ColumnHistogram& histogram) {
  if (const auto* n = std::get_if<stats::NumericBuckets>(&histogram)) {
    if (const auto* exact = std::get_if<stats::ExactCounter>(&n->counter)) {
      return static_cast<std::int64_t>(exact->counts.size());
    }
    return static_cast<std::int64_t>(std::get<stats::BucketCounter>(n->counter).counts.size());
  }
  if (const auto* d = std::get_if<stats::DateBuckets>(&histogram)) {
    return static_cast<std::int64_t>(d->buckets.bins.size());
  }
  return static_cast<std::int64_t>(
      std::get<stats::TextBuckets>(histogram).counters.counters.size());
}

BinLimits dimensionBinLimits(const stats::ColumnHistogram& first,
                             const std::optional<stats::ColumnHistogram>& second) {
  const std::int64_t c1 = histogramCardinality(first);
  // A missing second dimension counts as one column of cells, so the product below is then the
  // first dimension's own cardinality.
  const std::int64_t c2 = second ? histogramCardinality(*second) : 1;
  const bool text1 = isText(first);
  const bool text2 = second && isText(*second);
  // The order of these cases matters, as the first match wins. The divisions round down, which
  // keeps the product within the maximum: 30 texts in the second dimension limit a number first to
  // 2000 / 30 = 66 buckets, at most 1980 cells. Two text dimensions of 100 and 20 values make
  // exactly 2000 cells and get no limits, while 101 and 20 make 2020 and reach the last case.
  if (text1 && text2 && c2 > 20) return {100, 20};
  if (!text1 && text2 && c2 > 20) return {kMaxPivotCells / c2, std::nullopt};
  if (text1 && second && !text2 && c1 > 100) return {std::nullopt, kMaxPivotCells / c1};
  // Cardinalities are bounded by the statistics' sizes, far below where the product wraps.
  if (c1 * c2 > kMaxPivotCells) return {100, 20};
  return {std::nullopt, std::nullopt};
}

std::variant<DimensionHistograms, CDSFailed> applyBinLimits(
    const BinLimits& limits, const entity::ChartDim& firstDim, stats::ColumnHistogram first,
    const std::optional<std::pair<entity::ChartDim, stats::ColumnHistogram>>& second) {
  auto firstOut = limited(firstDim, std::move(first), limits.first);
  // Returning here, before the second dimension is touched, is what lets the first one's failure
  // win.
  if (auto* failed = std::get_if<CDSFailed>(&firstOut)) return *failed;
  DimensionHistograms out{std::get<stats::ColumnHistogram>(std::move(firstOut)), std::nullopt};
  if (second) {
    auto secondOut = limited(second->first, second->second, limits.second);
    if (auto* failed = std::get_if<CDSFailed>(&secondOut)) return *failed;
    out.second = std::get<stats::ColumnHistogram>(std::move(secondOut));
  }
  return out;
}

std::variant<DimensionHistograms, CDSFailed> chartHistograms(
    std::span<const stats::ColumnResult> columns, const entity::ChartDim& first,
    const std::optional<entity::ChartDim>& second) {
  auto firstHistogram = columnHistogram(first, columns[static_cast<std::size_t>(first.cdIndex)]);
  if (auto* failed = std::get_if<CDSFailed>(&firstHistogram)) return *failed;
  std::optional<std::pair<entity::ChartDim, stats::ColumnHistogram>> secondPair;
  if (second) {
    auto h = columnHistogram(*second, columns[static_cast<std::size_t>(second->cdIndex)]);
    if (auto* failed = std::get_if<CDSFailed>(&h)) return *failed;
    secondPair.emplace(*second, std::get<stats::ColumnHistogram>(std::move(h)));
  }
  auto& firstValue = std::get<stats::ColumnHistogram>(firstHistogram);
  std::optional<stats::ColumnHistogram> secondValue;
  // A copy, because the pair itself is still needed by applyBinLimits. The limits must be computed
  // before firstValue is moved from in the call below.
  if (secondPair) secondValue = secondPair->second;
  const BinLimits limits = dimensionBinLimits(firstValue, secondValue);
  return applyBinLimits(limits, first, std::move(firstValue), secondPair);
}

// Looks at the cell alone, not at any histogram. Ask this before making a key:
// chartDataKeyFromField throws for a date text under every kind of histogram.
bool placedOnAxis(const entity::Field& cell) noexcept {
  return !std::holds_alternative<entity::DateTextF>(cell);
}

ChartDataKey chartDataKeyFromField(const stats::ColumnHistogram& histogram,
                                   const entity::Field& cell) {
  // Nulls are settled before the histogram's kind is looked at, so a null cell fits any dimension.
  if (std::holds_alternative<entity::NullF>(cell)) return ChartDataKeyNull{};
  if (const auto* n = std::get_if<stats::NumericBuckets>(&histogram)) {
    if (const auto* number = std::get_if<entity::NumberF>(&cell)) {
      // NaN and the infinities have no bucket and no JSON number for their bounds, which are
      // written null: they are one bar, as they are one when that bar is read back.
      if (!std::isfinite(number->number)) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        return ChartDataKeyN{nan, nan};
      }
      const auto [lower, upper] = stats::numericBucketBounds(n->counter, number->number);
      return ChartDataKeyN{lower, upper};
    }
  } else if (const auto* d = std::get_if<stats::DateBuckets>(&histogram)) {
    if (const auto* date = std::get_if<entity::DateF>(&cell)) {
      // An infinite date is no bucket's: it is a bucket of its own, bounded by itself.
      if (support::isInfiniteTime(date->time)) return ChartDataKeyD{date->time, date->time};
      // The width is the one stored in the histogram, so after coarsening the same date gets the
      // wider bucket's bounds. The end is derived from the start rather than from the date, so all
      // dates of a bucket share one key.
      const Timestamp start = stats::dateBucketStart(d->buckets.width, date->time);
      return ChartDataKeyD{start, stats::nextDateBucketStart(d->buckets.width, start)};
    }
  } else if (const auto* text = std::get_if<entity::TextF>(&cell)) {
    // Keyed as the statistics count it, so that each of their values is one bar.
    return ChartDataKeyT{stats::textKey(text->text)};
  }
  // Reached when the cell's kind and the histogram's differ: a text under a number histogram
  // enters the first branch, fails its inner test and ends here without trying the text branch.
  throw ChartDataError("Value/stats result type mismatch");
}

}  // namespace lumra::chartdata
