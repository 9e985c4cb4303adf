#pragma once
// Metric accumulators: the running figures of one metric column in one bucket (the moments of
// the numbers, stats::NumberMoments: count, exact sum, sum of squares, mean and variance;
// extremes; the count of non-null cells). The figures a chart shows (null count, average,
// variance) are derived when a bucket is written.
// Threads: pure functions.
#include "ChartData/ChartDataTypes.hpp"
#include "Entity/Types/Field.hpp"

namespace lumra::chartdata {

// The empty accumulator of a column's kind.
ChartDataAccumulator initialAccumulator(const entity::Column& column);

// Adds one cell in place: NullF changes nothing; a number adds to the moments and moves the
// extremes (a NaN moves neither: they are those of the other values, whatever their order); a
// date moves the extremes; any cell raises the value count. A cell of another kind throws
// ChartDataError("ChartData type mismatch") and leaves the accumulator unchanged.
void accumulateCell(const entity::Field& cell, ChartDataAccumulator& accumulator);

// Adds the rows of from to into, as if into had been accumulated over both: the row counts and
// value counts add up, the moments merge and the extremes are those of both. Each metric of from
// joins into's metric of the same column index and kind; one that has no such partner is added
// after them.
void mergeBucketEntry(const BucketEntry& from, BucketEntry& into);

}  // namespace lumra::chartdata
