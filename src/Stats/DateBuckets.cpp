/*
 * Maps instants to the start of the bucket that holds them, steps from one bucket to the next, and
 * regroups counts keyed by those starts. Second to Day are plain arithmetic on ticks; Month and
 * wider go through day numbers and civil dates, because their lengths vary. A refit runs in a
 * fixed order: measure the span, choose a width, check the bucket count, regroup, fill the gaps
 * with zeros, then widen if there are still too many. The functions share no state: counters are
 * passed in and returned by value, so callers move them along.
 */
#include "Stats/DateBuckets.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <string>

namespace lumra::stats {

namespace {

// A tick is 100 ns, so signed 64-bit ticks reach about 29,000 years either side of 1970.
constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kTicksPerMinute = 60 * kTicksPerSecond;
constexpr std::int64_t kTicksPerHour = 3600 * kTicksPerSecond;
constexpr std::int64_t kTicksPerDay = 86'400 * kTicksPerSecond;

// Seconds per bucket when a width is chosen for a span: months taken as 31 days, years as 366.
constexpr std::array<std::pair<WidthD, std::int64_t>, 7> kSecondsPerBucket = {{
    {WidthD::Second, 1},
    {WidthD::Minute, 60},
    {WidthD::Hour, 3'600},
    {WidthD::Day, 86'400},
    {WidthD::Month, 2'678'400},
    {WidthD::Year, 31'622'400},
    {WidthD::Decade, 316'224'000},
}};

// Rounds toward negative infinity where C++ division truncates toward zero, so instants before
// 1970 fall in the bucket that starts before them: tick -1 divided by a day's ticks gives day -1,
// not day 0. The quotient is lowered only when there is a remainder and the signs differ. Requires
// b to be nonzero.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

std::int64_t ticksOf(Timestamp t) { return t.time_since_epoch().count(); }
Timestamp fromTicks(std::int64_t ticks) { return Timestamp(support::UtcTicks(ticks)); }

std::int64_t floorTo(std::int64_t ticks, std::int64_t unit) { return floorDiv(ticks, unit) * unit; }

bool isLeapYear(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Requires month in 1..12, since it indexes the table unchecked.
int monthLength(std::int64_t year, int month) {
  static constexpr std::array<int, 12> kLengths = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && isLeapYear(year)) return 29;
  return kLengths[static_cast<std::size_t>(month - 1)];
}

Timestamp startOfYear(std::int64_t year) {
  return fromTicks(daysFromCivil({year, 1, 1}) * kTicksPerDay);
}

Timestamp addMonths(Timestamp t, std::int64_t months) {
  const std::int64_t ticks = ticksOf(t);
  const std::int64_t day = floorDiv(ticks, kTicksPerDay);
  const std::int64_t timeOfDay = ticks - day * kTicksPerDay;
  const CivilDate date = civilFromDays(day);
  // Months are counted from 0 here so that the floor division carries whole years: November plus 3
  // gives 10 + 3 = 13, one year and remainder 1, which is February of the next year.
  const std::int64_t total = date.month - 1 + months;
  CivilDate moved;
  moved.year = date.year + floorDiv(total, 12);
  moved.month = static_cast<int>(total - floorDiv(total, 12) * 12) + 1;
  // Clipping keeps the date valid: 31 January plus one month becomes 28 or 29 February. Bucket
  // starts on the 1st are unaffected.
  moved.day = std::min(date.day, monthLength(moved.year, moved.month));
  return fromTicks(daysFromCivil(moved) * kTicksPerDay + timeOfDay);
}

// Picks the narrowest width whose limit buckets cover the span; the current width matters only for
// a span of 0. With a limit of 1000, 90 days are 7,776,000 s: hours cover 3,600,000 s, too few,
// and days cover 86,400,000 s, so Day is chosen. Exact is never returned, which the filling loop
// in dateBucketsFields depends on.
WidthD chooseDateWidth(std::int64_t spanSeconds, std::int64_t limit, WidthD current) {
  if (spanSeconds == 0) return current == WidthD::Exact ? WidthD::Day : current;
  for (const auto& [width, seconds] : kSecondsPerBucket) {
    // The product is taken in 128 bits because a large limit times the seconds of a decade could
    // overflow 64.
    if (static_cast<__int128>(spanSeconds) <= static_cast<__int128>(limit) * seconds) return width;
  }
  return WidthD::Century;
}

// Buckets of width from the one that holds lo to the one that holds hi, counted from the clock
// and the calendar rather than stepped through. Leap seconds are not counted, which only ever
// makes the count smaller.
__int128 bucketsBetween(WidthD width, Timestamp lo, Timestamp hi) {
  const auto units = [&](std::int64_t unit) -> __int128 {
    return (static_cast<__int128>(ticksOf(dateBucketStart(width, hi))) -
            ticksOf(dateBucketStart(width, lo))) /
               unit +
           1;
  };
  // Numbers the buckets by months since year 0 and subtracts the numbers, so uneven month lengths
  // don't matter. By years, December 2023 is (2023 * 12 + 11) / 12 = 2023 and January 2024 is
  // 2024, which makes two buckets.
  const auto calendar = [&](std::int64_t monthsPerBucket) -> __int128 {
    const auto index = [&](Timestamp t) {
      const CivilDate date = civilFromDays(floorDiv(ticksOf(t), kTicksPerDay));
      return floorDiv(date.year * 12 + date.month - 1, monthsPerBucket);
    };
    return static_cast<__int128>(index(hi)) - index(lo) + 1;
  };
  switch (width) {
    case WidthD::Exact:
      return units(1);
    case WidthD::Second:
      return units(kTicksPerSecond);
    case WidthD::Minute:
      return units(kTicksPerMinute);
    case WidthD::Hour:
      return units(kTicksPerHour);
    case WidthD::Day:
      return units(kTicksPerDay);
    case WidthD::Month:
      return calendar(1);
    case WidthD::Year:
      return calendar(12);
    case WidthD::Decade:
      return calendar(120);
    case WidthD::Century:
      return calendar(1200);
  }
  return 0;
}

}  // namespace

// Counts years from 1 March, so a leap day comes last in its year and the month offsets need no
// leap case. The calendar repeats every 400 years, or 146,097 days, and 719,468 is the day number
// of 1970-01-01 counted from 1 March of year 0. For that date y is 1969, era 4, yoe 369, doy 306
// and doe 135,080, and 584,388 + 135,080 - 719,468 = 0.
std::int64_t daysFromCivil(CivilDate date) noexcept {
  const std::int64_t y = date.year - (date.month <= 2 ? 1 : 0);
  const std::int64_t era = floorDiv(y, 400);
  const std::int64_t yoe = y - era * 400;
  const std::int64_t m = date.month;
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + date.day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

CivilDate civilFromDays(std::int64_t days) noexcept {
  const std::int64_t z = days + 719468;
  const std::int64_t era = floorDiv(z, 146097);
  const std::int64_t doe = z - era * 146097;
  // Takes out the leap days passed so far before dividing by 365. The last term is 1 only on the
  // final day of an era, a 29 February, which would otherwise come out as year 400 instead of 399.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  CivilDate out;
  out.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  out.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February close the year that began in March, so they belong to the next civil
  // year.
  out.year = yoe + era * 400 + (out.month <= 2 ? 1 : 0);
  return out;
}

Timestamp dateBucketStart(WidthD width, Timestamp t) {
  const std::int64_t ticks = ticksOf(t);
  switch (width) {
    case WidthD::Exact:
      return t;
    case WidthD::Second:
      // The second of a leap second is 23:59:60 of its own day.
      if (t.isLeapSecond()) return Timestamp::inLeapSecondOf(t.day(), support::UtcTicks{0});
      return fromTicks(floorTo(ticks, kTicksPerSecond));
    case WidthD::Minute:
      return fromTicks(floorTo(ticks, kTicksPerMinute));
    case WidthD::Hour:
      return fromTicks(floorTo(ticks, kTicksPerHour));
    case WidthD::Day:
      return fromTicks(floorTo(ticks, kTicksPerDay));
    case WidthD::Month: {
      const std::int64_t day = floorDiv(ticks, kTicksPerDay);
      CivilDate date = civilFromDays(day);
      date.day = 1;
      return fromTicks(daysFromCivil(date) * kTicksPerDay);
    }
    case WidthD::Year:
      return startOfYear(civilFromDays(floorDiv(ticks, kTicksPerDay)).year);
    case WidthD::Decade: {
      const std::int64_t year = civilFromDays(floorDiv(ticks, kTicksPerDay)).year;
      return startOfYear(floorDiv(year, 10) * 10);
    }
    case WidthD::Century: {
      const std::int64_t year = civilFromDays(floorDiv(ticks, kTicksPerDay)).year;
      // Centuries start at years divisible by 100: 1999 and 1900 share the bucket of 1900, while
      // 2000 opens the next.
      return startOfYear(floorDiv(year, 100) * 100);
    }
  }
  return t;
}

Timestamp nextDateBucketStart(WidthD width, Timestamp start) {
  // A leap second counts as 24:00:00 when time is added to it: its second ends at 00:00:01.
  const std::int64_t ticks = ticksOf(start.posixInstant());
  switch (width) {
    case WidthD::Exact:
      // Exact does not advance, so a loop that steps with this function must not use that width.
      return start;
    case WidthD::Second:
      return fromTicks(ticks + kTicksPerSecond);
    case WidthD::Minute:
      return fromTicks(ticks + kTicksPerMinute);
    case WidthD::Hour:
      return fromTicks(ticks + kTicksPerHour);
    case WidthD::Day:
      return fromTicks(ticks + kTicksPerDay);
    case WidthD::Month:
      return addMonths(start, 1);
    case WidthD::Year:
      return addMonths(start, 12);
    case WidthD::Decade:
      return addMonths(start, 120);
    case WidthD::Century:
      return addMonths(start, 1200);
  }
  return start;
}

DateCounter insertDateBucket(DateCounter counter, Timestamp key, std::int64_t weight) {
  // An existing key keeps its count here and gets the weight below. A weight of 0 therefore adds
  // an empty bucket where there was none and changes nothing elsewhere.
  auto [it, inserted] = counter.counts.try_emplace(key, weight);
  if (inserted) {
    ++counter.bucketCount;
  } else {
    it->second += weight;
  }
  return counter;
}

DateCounter rebucketDates(WidthD width, const DateCounts& counts) {
  DateCounter out;
  out.width = width;
  for (const auto& [key, count] : counts) {
    // Moving the counter in and back out avoids copying the whole map for each key.
    out = insertDateBucket(std::move(out), dateBucketStart(width, key), count);
  }
  return out;
}

DateCounter widenDateHistogram(std::int64_t limit, DateCounter counter) {
  while (counter.width != WidthD::Century && counter.bucketCount > limit) {
    counter = rebucketDates(nextWidth(counter.width), counter.counts);
  }
  return counter;
}

std::vector<DateBin> dateHistogramBins(WidthD width, const DateCounts& counts) {
  std::vector<std::pair<Timestamp, std::int64_t>> entries(counts.begin(), counts.end());
  // Keys are distinct, so this orders the bins by start alone.
  std::sort(entries.begin(), entries.end());
  std::vector<DateBin> bins;
  bins.reserve(entries.size());
  for (const auto& [key, count] : entries) {
    bins.push_back({key, nextDateBucketStart(width, key), count});
  }
  return bins;
}

DBuckets dateHistogramToBuckets(const DateCounter& counter) {
  return {counter.width, dateHistogramBins(counter.width, counter.counts)};
}

std::pair<WidthD, std::vector<DateBin>> dateBucketsFields(std::int64_t limit, WidthD width,
                                                          const std::vector<DateBin>& bins) {
  if (bins.empty()) return {width, {}};
  DateCounts counts;
  // Only lower bounds and counts are used; the upper bounds are worked out again for the final
  // width. If a lower bound occurs twice, the later bin's count replaces the earlier one.
  for (const auto& bin : bins) counts.insert_or_assign(bin.lower, bin.count);
  // The ends are searched for, so the bins may come in any order.
  Timestamp lo = bins.front().lower;
  Timestamp hi = lo;
  for (const auto& [key, count] : counts) {
    lo = std::min(lo, key);
    hi = std::max(hi, key);
  }
  // In 128 bits: two instants of the ticks' reach may lie more ticks apart than 64 bits count
  // (4713 BC and 31000 AD do), and a wrapped span would choose far too narrow a width.
  const __int128 spanTicks = static_cast<__int128>(ticksOf(hi)) - ticksOf(lo);
  // Rounds up, so that instants less than a second apart give 1 and not 0, which chooseDateWidth
  // takes as a single instant: 15,000,000 ticks count as 2 s.
  const auto spanSeconds =
      static_cast<std::int64_t>((spanTicks + kTicksPerSecond - 1) / kTicksPerSecond);
  const WidthD chosen = chooseDateWidth(spanSeconds, limit, width);
  // Below Century the width is chosen to give about limit buckets (a few more where the span's
  // ends fall inside buckets or a month is shorter than 31 days, never twice as many). Far more
  // means the choice went wrong, and filling them could take hours: that fails here, at once.
  const __int128 buckets = bucketsBetween(chosen, lo, hi);
  if (chosen != WidthD::Century &&
      buckets > 2 * static_cast<__int128>(std::max<std::int64_t>(limit, 0)) + 2) {
    throw StatsError("date buckets: the width " + std::string(widthDText(chosen)) +
                     ", chosen for a span of " + std::to_string(spanSeconds) + " s, gives " +
                     std::to_string(static_cast<std::int64_t>(
                         std::min<__int128>(buckets, std::numeric_limits<std::int64_t>::max()))) +
                     " buckets for a limit of " + std::to_string(limit));
  }
  DateCounter counter = rebucketDates(chosen, counts);
  // Starts at the bucket start of lo, not at lo itself, so the steps meet the regrouped keys. For
  // months, 15 January to 10 March visits the 1st of January, February and March.
  for (Timestamp t = dateBucketStart(chosen, lo); t <= hi; t = nextDateBucketStart(chosen, t)) {
    counter = insertDateBucket(std::move(counter), t, 0);
  }
  // Ends that fall inside buckets can add one more: with a limit of 2, noon on the 1st to noon on
  // the 3rd spans exactly two days, so Day is chosen, yet it touches three days and is widened to
  // Month.
  if (chosen != WidthD::Century && counter.bucketCount > limit) {
    counter = widenDateHistogram(limit, std::move(counter));
  }
  return {counter.width, dateHistogramBins(counter.width, counter.counts)};
}

DBuckets toDateBuckets(std::int64_t limit, const DBuckets& histogram) {
  auto [width, bins] = dateBucketsFields(limit, histogram.width, histogram.bins);
  return {width, std::move(bins)};
}

}  // namespace lumra::stats
