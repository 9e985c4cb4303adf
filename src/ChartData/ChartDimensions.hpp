#pragma once
// The dimensions of a chart: each dimension column's histogram, taken from the result's column
// statistics (never by scanning rows), held to the pivot table's limit of 2000 cells, and the key
// that names the bucket of one dimension cell. Number and date keys come from the statistics'
// own bucketing routines, so chart buckets line up with the histogram bins.
// Threads: pure functions.
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <variant>

#include "ChartData/ChartDataTypes.hpp"
#include "Stats/StatsTypes.hpp"

namespace lumra::chartdata {

inline constexpr std::int64_t kMaxPivotCells = 2000;

// The histogram of a dimension: a number column's stored buckets as a counter, a date column's
// bins as stored, a text column's value counters; a text column without counters fails with
// CDSFailed{NoHistogram, dim.cdIndex}.
std::variant<stats::ColumnHistogram, CDSFailed> columnHistogram(const entity::ChartDim& dim,
                                                                const stats::ColumnResult& column);

// Distinct values or buckets of a number histogram, bins of a date one, counters of a text one.
std::int64_t histogramCardinality(const stats::ColumnHistogram& histogram);

// The bin limits (first, second) that keep the table within kMaxPivotCells: two text dimensions
// with more than 20 values in the second get (100, 20); a text second dimension with c2 > 20
// limits a non-text first to 2000 / c2; a text first with c1 > 100 limits a non-text second to
// 2000 / c1; otherwise more than 2000 cells give (100, 20). Comparisons are strict.
using BinLimits = std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>;
BinLimits dimensionBinLimits(const stats::ColumnHistogram& first,
                             const std::optional<stats::ColumnHistogram>& second);

struct DimensionHistograms {
  stats::ColumnHistogram first;
  std::optional<stats::ColumnHistogram> second;
};

// Number and date histograms coarsened to their limits (rebucketToLimit, toDateBuckets); a text
// histogram given a limit, or a number one given a limit below 2 (which values on both sides of
// zero could never meet), fails with CDSFailed{CardinalityLimit, that dimension's index}, the
// first dimension's failure winning.
std::variant<DimensionHistograms, CDSFailed> applyBinLimits(
    const BinLimits& limits, const entity::ChartDim& firstDim, stats::ColumnHistogram first,
    const std::optional<std::pair<entity::ChartDim, stats::ColumnHistogram>>& second);

// The histograms of both dimensions within their limits. The first dimension is looked at first.
// Requires: every cdIndex addresses an element of columns (checked by the caller).
std::variant<DimensionHistograms, CDSFailed> chartHistograms(
    std::span<const stats::ColumnResult> columns, const entity::ChartDim& first,
    const std::optional<entity::ChartDim>& second);

// Whether a dimension cell has a place on its axis: every cell but a date text (entity::DateTextF),
// which no date bucket holds.
bool placedOnAxis(const entity::Field& cell) noexcept;

// The key of a cell under a dimension's histogram: NullF the null key; a number its bucket's
// bounds (NaN and the infinities all one key, both bounds NaN); a date its bucket's start and the
// next start; a text itself. Throws ChartDataError("Value/stats result type mismatch") when the
// cell does not fit (a date text among them).
ChartDataKey chartDataKeyFromField(const stats::ColumnHistogram& histogram,
                                   const entity::Field& cell);

}  // namespace lumra::chartdata
