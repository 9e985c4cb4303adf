#pragma once
// Metric accumulators: the running figures of one metric column in one bucket (sums, sum of
// squares, extremes and the count of non-null cells). The figures a chart shows (null count,
// average, variance) are derived when a bucket is written.
// Threads: pure functions.
#include "ChartData/ChartDataTypes.hpp"
#include "Entity/Types/Field.hpp"

namespace lumra::chartdata {

// The empty accumulator of a column's kind.
ChartDataAccumulator initialAccumulator(const entity::Column& column);

// Adds one cell in place: NullF changes nothing; a number adds to the sums and extremes (a NaN
// never replaces a present minimum and always replaces the maximum, as IEEE comparisons give); a
// date moves the extremes; any cell raises the value count. A cell of another kind throws
// ChartDataError("ChartData type mismatch") and leaves the accumulator unchanged.
void accumulateCell(const entity::Field& cell, ChartDataAccumulator& accumulator);

// Adds the rows of from to into, as if into had been accumulated over both: the row counts, sums
// and value counts add up and the extremes are those of both. Each metric of from joins into's
// metric of the same column index and kind; one that has no such partner is added after them.
void mergeBucketEntry(const BucketEntry& from, BucketEntry& into);

}  // namespace lumra::chartdata
