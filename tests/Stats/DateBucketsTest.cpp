/*
 * Checks how timestamps are cut into calendar buckets and how a histogram of them is kept within a
 * bucket limit. The start and end functions come first, since the rest builds on their boundaries.
 * DateHistogramSink is then fed through push() and yields a DateCounter from finish(), and
 * toDateBuckets turns stored bins into a gapless run for display. Expected times come from text
 * through ts() or from a year number through yearStart(). The tests share no state, so they can
 * run in any order.
 */
#include <gtest/gtest.h>

#include "Stats/ColumnFolds.hpp"
#include "Stats/DateBuckets.hpp"
#include "Stats/StatsTestUtil.hpp"

namespace lumra::stats {
namespace {

using test::ts;

// A tick is 100 ns, so a day is 864'000'000'000 of them. The product must fit a signed 64-bit
// integer, which reaches about 29,200 years either side of 1970; the years -27200 and 31100 used
// below are near those ends.
Timestamp yearStart(std::int64_t year) {
  return Timestamp(support::UtcTicks(daysFromCivil({year, 1, 1}) * 864'000'000'000));
}

TEST(DateBucketsTest, BucketStartsOfEveryWidth) {
  const Timestamp t = ts("2017-03-15T13:47:05.25Z");
  struct Case {
    WidthD width;
    const char* start;
  };
  // Decades and centuries start at years divisible by 10 and 100, so the century of 2017 starts in
  // 2000, not 2001.
  const Case cases[] = {
      {WidthD::Exact, "2017-03-15T13:47:05.25Z"}, {WidthD::Second, "2017-03-15T13:47:05Z"},
      {WidthD::Minute, "2017-03-15T13:47:00Z"},   {WidthD::Hour, "2017-03-15T13:00:00Z"},
      {WidthD::Day, "2017-03-15T00:00:00Z"},      {WidthD::Month, "2017-03-01T00:00:00Z"},
      {WidthD::Year, "2017-01-01T00:00:00Z"},     {WidthD::Decade, "2010-01-01T00:00:00Z"},
      {WidthD::Century, "2000-01-01T00:00:00Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(dateBucketStart(c.width, t), ts(c.start)) << c.start;
  // The last tick of a second still belongs to it: starts are rounded down, never to the nearest.
  EXPECT_EQ(dateBucketStart(WidthD::Second, ts("2017-03-15T13:47:05.9999999Z")),
            ts("2017-03-15T13:47:05Z"));
}

// A leap second belongs to its own day: its second starts at 23:59:60 and, counted as 24:00:00,
// ends at 00:00:01 of the next day; it is a bucket apart from its neighbours.
TEST(DateBucketsTest, ALeapSecondIsASecondOfItsOwnDay) {
  const Timestamp t = ts("2016-12-31T23:59:60.5Z");
  EXPECT_EQ(dateBucketStart(WidthD::Second, t), ts("2016-12-31T23:59:60Z"));
  EXPECT_EQ(dateBucketStart(WidthD::Minute, t), ts("2016-12-31T23:59:00Z"));
  EXPECT_EQ(dateBucketStart(WidthD::Day, t), ts("2016-12-31T00:00:00Z"));
  EXPECT_EQ(dateBucketStart(WidthD::Year, t), ts("2016-01-01T00:00:00Z"));
  EXPECT_EQ(dateBucketEnd(WidthD::Second, ts("2016-12-31T23:59:60Z")), ts("2017-01-01T00:00:01Z"));

  // Three values stay under the limit of 10, so no widening hides a merge: were the leap second
  // keyed as the midnight it is counted as, only two buckets would remain.
  DateHistogramSink sink(10);
  for (const char* text :
       {"2016-12-31T23:59:59Z", "2016-12-31T23:59:60Z", "2017-01-01T00:00:00Z"}) {
    sink.push(ts(text));
  }
  const DateCounter counter = std::move(sink).finish();
  EXPECT_EQ(counter.width, WidthD::Exact);
  EXPECT_EQ(counter.bucketCount, 3);
}

TEST(DateBucketsTest, BucketEndsAreTheNextStarts) {
  struct Case {
    WidthD width;
    const char* start;
    const char* end;
  };
  // An Exact bucket has no extent and ends where it starts. The December rows check the carry into
  // the next year.
  const Case cases[] = {
      {WidthD::Exact, "2017-03-15T13:47:05.25Z", "2017-03-15T13:47:05.25Z"},
      {WidthD::Hour, "2017-03-15T23:00:00Z", "2017-03-16T00:00:00Z"},
      {WidthD::Day, "2016-12-31T00:00:00Z", "2017-01-01T00:00:00Z"},
      {WidthD::Month, "2016-12-01T00:00:00Z", "2017-01-01T00:00:00Z"},
      {WidthD::Decade, "2010-01-01T00:00:00Z", "2020-01-01T00:00:00Z"},
      {WidthD::Century, "1900-01-01T00:00:00Z", "2000-01-01T00:00:00Z"},
      // Not a bucket start: the day of the month is clipped, the time kept.
      {WidthD::Month, "2017-01-31T10:00:00Z", "2017-02-28T10:00:00Z"},
      {WidthD::Month, "2016-01-31T10:00:00Z", "2016-02-29T10:00:00Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(dateBucketEnd(c.width, ts(c.start)), ts(c.end)) << c.start;
}

TEST(DateBucketsTest, DecadesAndCenturiesOfAstronomicalYears) {
  struct Case {
    std::int64_t year;
    std::int64_t decade;
    std::int64_t century;
  };
  // Years are floored toward minus infinity, with a year 0: -1 falls in the decade from -10 and
  // -11 in the one from -20, where truncating division would give 0 and -10.
  const Case cases[] = {{1999, 1990, 1900}, {2000, 2000, 2000}, {0, 0, 0},         {-1, -10, -100},
                        {-10, -10, -100},   {-11, -20, -100},   {-101, -110, -200}};
  for (const Case& c : cases) {
    // Forty days into the year, the value is no boundary itself, so the start has to be found by
    // rounding down.
    const Timestamp mid = yearStart(c.year) + std::chrono::days(40);
    EXPECT_EQ(dateBucketStart(WidthD::Decade, mid), yearStart(c.decade)) << c.year;
    EXPECT_EQ(dateBucketStart(WidthD::Century, mid), yearStart(c.century)) << c.year;
  }
  EXPECT_EQ(civilFromDays(daysFromCivil({-44, 3, 15})), (CivilDate{-44, 3, 15}));
  EXPECT_EQ(daysFromCivil({1970, 1, 1}), 0);
}

TEST(DateBucketsTest, SinkWidensWhileItHoldsTooManyBuckets) {
  DateHistogramSink years(kHistogramLimit);
  // These are 1001 distinct years, one too many even at Year width; decades 1000 to 2000 make 101
  // buckets.
  for (std::int64_t y = 1000; y <= 2000; ++y) years.push(yearStart(y));
  const DateCounter c = std::move(years).finish();
  EXPECT_EQ(c.width, WidthD::Decade);
  EXPECT_EQ(c.bucketCount, 101);

  DateHistogramSink oneSecond(kHistogramLimit);
  const Timestamp base = ts("2020-05-05T10:00:00Z");
  for (int i = 0; i < 1000; ++i) oneSecond.push(base + support::UtcTicks(i));
  EXPECT_EQ(std::move(oneSecond).finish().width, WidthD::Exact);
  DateHistogramSink widened(kHistogramLimit);
  // One value more than the loop above, which just fits. All 1001 ticks lie within the same
  // second, so a single bucket then holds them.
  for (int i = 0; i <= 1000; ++i) widened.push(base + support::UtcTicks(i));
  const DateCounter w = std::move(widened).finish();
  EXPECT_EQ(w.width, WidthD::Second);
  EXPECT_EQ(w.counts.at(base), 1001);
}

TEST(DateBucketsTest, WideningStopsAtCentury) {
  DateCounter c;
  c.width = WidthD::Century;
  for (std::int64_t y = 0; y < 5; ++y) c = insertDateBucket(std::move(c), yearStart(y * 100), 1);
  // Five centuries exceed the limit of 2, but no wider width exists, so the counter comes back
  // unchanged instead of running into the throw of nextWidth.
  EXPECT_EQ(widenDateHistogram(2, c), c);
  EXPECT_THROW(nextWidth(WidthD::Century), StatsError);
}

DBuckets exactBins(std::initializer_list<const char*> times) {
  DBuckets out;
  for (const char* t : times) out.bins.push_back({ts(t), ts(t), 1});
  return out;
}

TEST(DateBucketsTest, FittingToABinLimit) {
  struct Case {
    DBuckets input;
    WidthD width;
    std::size_t bins;
  };
  // The limit applies to the buckets touched, not to the elapsed time: 10:00:00 to 10:01:39
  // touches exactly 100 seconds, while 10:00:00.5 to 10:01:40.4 lasts 99.9 seconds but touches
  // 101, so it goes to minutes. A lone time gets a Day. The month bins are placed by their lower
  // bounds, 1 January to 1 February, which makes 32 days.
  const Case cases[] = {
      {exactBins({"2020-01-01T10:00:00Z", "2020-01-01T10:01:39Z"}), WidthD::Second, 100},
      {exactBins({"2020-01-01T10:00:00Z", "2020-01-01T10:01:40Z"}), WidthD::Minute, 2},
      {exactBins({"2020-01-01T10:00:50Z", "2020-01-01T10:02:30Z"}), WidthD::Minute, 3},
      {exactBins({"2020-01-01T10:00:00Z", "2020-01-01T10:01:41Z"}), WidthD::Minute, 2},
      {exactBins({"2020-01-01T10:00:00.5Z", "2020-01-01T10:01:40.4Z"}), WidthD::Minute, 2},
      {exactBins({"2020-01-01T10:00:00Z", "2020-01-01T10:30:00Z", "2020-01-01T11:00:00Z"}),
       WidthD::Minute, 61},
      {exactBins({"2020-01-01T10:00:00.2Z", "2020-01-01T10:00:00.4Z"}), WidthD::Second, 1},
      {exactBins({"2020-01-01T10:00:00Z"}), WidthD::Day, 1},
      {{WidthD::Month,
        {{ts("2020-01-01T00:00:00Z"), ts("2020-02-01T00:00:00Z"), 3},
         {ts("2020-02-01T00:00:00Z"), ts("2020-03-01T00:00:00Z"), 4}}},
       WidthD::Day,
       32},
      {{WidthD::Second, {}}, WidthD::Second, 0},
  };
  for (const Case& c : cases) {
    const DBuckets fitted = toDateBuckets(100, c.input);
    EXPECT_EQ(fitted.width, c.width) << c.input.bins.size();
    EXPECT_EQ(fitted.bins.size(), c.bins);
    std::int64_t total = 0;
    for (std::size_t i = 0; i < fitted.bins.size(); ++i) {
      total += fitted.bins[i].count;
      if (i > 0) {
        // Adjacent bins must meet, so empty buckets between the values are present with a count of
        // zero.
        EXPECT_EQ(fitted.bins[i].lower, fitted.bins[i - 1].upper);
      }
    }
    std::int64_t before = 0;
    for (const auto& b : c.input.bins) before += b.count;
    EXPECT_EQ(total, before);
  }
  // A lone Month bin keeps its width, unlike a lone exact time, and is moved to the calendar month
  // that holds its lower bound.
  const DBuckets month = toDateBuckets(
      100, {WidthD::Month, {{ts("2020-03-15T00:00:00Z"), ts("2020-04-15T00:00:00Z"), 2}}});
  EXPECT_EQ(month.width, WidthD::Month);
  EXPECT_EQ(month.bins.at(0).lower, ts("2020-03-01T00:00:00Z"));
  EXPECT_EQ(month.bins.at(0).upper, ts("2020-04-01T00:00:00Z"));
}

// The dates a result holds span more ticks than 64 bits count; they still fit in whole
// centuries, each of which starts and ends within the ticks' reach.
TEST(DateBucketsTest, TheWidestSpanOfResultDatesFitsInCenturies) {
  const DBuckets fitted =
      toDateBuckets(100, exactBins({"-27200-01-01T00:00:00Z", "-4712-01-01T00:00:00Z",
                                    "31099-12-31T23:59:59.9999999Z"}));
  EXPECT_EQ(fitted.width, WidthD::Century);
  // From -27200 to 31100 is 58,300 years, hence 583 bins, well above the limit of 100. This is an
  // ASSERT because front() and back() below need a bin to exist.
  ASSERT_EQ(fitted.bins.size(), 583u);
  EXPECT_EQ(fitted.bins.front().lower, yearStart(-27200));
  EXPECT_EQ(fitted.bins.back().upper, yearStart(31100));
  std::int64_t total = 0;
  for (std::size_t i = 0; i < fitted.bins.size(); ++i) {
    total += fitted.bins[i].count;
    if (i > 0) {
      EXPECT_EQ(fitted.bins[i].lower, fitted.bins[i - 1].upper) << i;
    }
  }
  EXPECT_EQ(total, 3);
}

TEST(DateBucketsTest, SeveralCenturiesUnderASmallLimitEndAtCentury) {
  DBuckets many;
  for (std::int64_t y = 0; y < 1000; y += 100) many.bins.push_back({yearStart(y), yearStart(y), 1});
  // Ten centuries cannot be merged further, so the result may exceed the limit of 3; callers
  // cannot rely on it as a hard bound.
  const DBuckets fitted = toDateBuckets(3, many);
  EXPECT_EQ(fitted.width, WidthD::Century);
  EXPECT_EQ(fitted.bins.size(), 10u);
}

}  // namespace
}  // namespace lumra::stats
