#pragma once
// Date buckets: the start and end of the bucket of each width that holds a timestamp, the
// running date histogram (DateCounter) that widens through the widths while it holds too many
// buckets, and the refit of a stored date histogram to a bin limit. The statistics and the
// chart data engine bucket dates with these same routines.
//
// Timestamps are support::UtcTime: a day (days since 1970-01-01, proleptic Gregorian,
// astronomical years) and a time of day. Every operation is total: every width has a rule and
// every timestamp is accepted.
// Threads: pure functions.
#include <cstdint>
#include <utility>
#include <vector>

#include "Stats/StatsTypes.hpp"

namespace lumra::stats {

// The first instant of the width's bucket that holds t: Exact t itself; Second, Minute, Hour the
// time of day cut down to a whole unit; Day midnight; Month the 1st; Year 1 January; Decade and
// Century 1 January of the year rounded down (toward negative infinity) to a multiple of 10 or
// 100. The Second of an instant inside a leap second is 23:59:60 of the same day.
Timestamp dateBucketStart(WidthD width, Timestamp t);
// The start of the following bucket for a bucket start (any timestamp is accepted): Exact the
// same instant; 1, 60 or 3600 seconds later; the next day; 1, 12, 120 or 1200 calendar months
// later with the day of the month clipped to the month's length, same time of day. A start inside
// a leap second counts as 24:00:00 of its day, so its Second ends at 00:00:01 of the next day.
Timestamp nextDateBucketStart(WidthD width, Timestamp start);
inline Timestamp dateBucketEnd(WidthD width, Timestamp start) {
  return nextDateBucketStart(width, start);
}

// weight more at key, a bucket start at the counter's width (used as given).
DateCounter insertDateBucket(DateCounter counter, Timestamp key, std::int64_t weight);
// The counts regrouped at width (each key moved to its bucket start there).
DateCounter rebucketDates(WidthD width, const DateCounts& counts);
// Widens one width at a time while the counter holds more than limit buckets, stopping at
// Century however many it holds.
DateCounter widenDateHistogram(std::int64_t limit, DateCounter counter);
// One bin per key ascending: (key, nextDateBucketStart(width, key), count).
std::vector<DateBin> dateHistogramBins(WidthD width, const DateCounts& counts);
DBuckets dateHistogramToBuckets(const DateCounter& counter);

// The histogram refitted to at most limit bins where the calendar allows: the width chosen from
// the span of the bins' lower bounds and the limit (a span of 0 keeps the width, Exact becoming
// Day), counts regrouped, every empty bucket between the first and the last given a 0 count,
// then widened while there are still too many. No bins: the width unchanged and no bins.
// Throws StatsError, before it fills any bucket, should the width chosen from the span give far
// more buckets than the limit (a fault in the choice, which would take hours to fill).
DBuckets toDateBuckets(std::int64_t limit, const DBuckets& histogram);
std::pair<WidthD, std::vector<DateBin>> dateBucketsFields(std::int64_t limit, WidthD width,
                                                          const std::vector<DateBin>& bins);

// Civil dates of the proleptic Gregorian calendar, for tests and the chart engine.
struct CivilDate {
  std::int64_t year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  friend bool operator==(const CivilDate&, const CivilDate&) = default;
};
std::int64_t daysFromCivil(CivilDate date) noexcept;
CivilDate civilFromDays(std::int64_t days) noexcept;

}  // namespace lumra::stats
