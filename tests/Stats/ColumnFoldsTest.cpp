/*
 * Feeds values one at a time into the number, date and text folds, finishes them, and checks the
 * statistics built from the outcome. The small sinks and cardinality functions the folds' results
 * depend on are tested directly as well. A recurring theme is the difference between a known zero
 * or empty list and an absent result, which stands for too many distinct values to count exactly.
 * Other cases cover ties, signed zeros, leap seconds and very long texts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "Stats/ColumnFolds.hpp"
#include "Stats/StatsTestUtil.hpp"

namespace lumra::stats {
namespace {

using test::bin;
using test::dec;
using test::ts;

// Pushes in list order, an empty optional standing for a null. `finish` consumes the fold, so each
// call starts from a new one.
NumberStatResult numbers(std::initializer_list<std::optional<double>> values) {
  NumberFold fold;
  for (const auto& v : values) fold.push(v);
  return numberStatResultFold(std::move(fold).finish());
}

TEST(ColumnFoldsTest, FirstValueReductionKeepsItsOrder) {
  // The first value pushed is the starting point, not a neutral element, so an empty list yields
  // no result at all.
  const auto reduce = [](auto step, std::initializer_list<double> values) {
    FirstValueSink<double, decltype(step)> sink(step);
    for (double v : values) sink.push(v);
    return sink.finish();
  };
  const auto plus = [](double a, double b) { return a + b; };
  const auto smaller = [](double a, double b) { return smallerOf(a, b); };
  const auto larger = [](double a, double b) { return largerOf(a, b); };
  EXPECT_FALSE(reduce(plus, {}));
  // At 1e16 neighbouring doubles are 2 apart, so adding 1.0 rounds back to 1e16 both times. Adding
  // the two ones first would give 1e16 + 2, so this fails if the order of the additions changes.
  EXPECT_EQ(reduce(plus, {1e16, 1.0, 1.0}), 1e16);
  // The two zeros compare equal, so just the sign bit tells which one was kept. On a tie the
  // smaller keeps the earlier value and the larger takes the later one.
  EXPECT_TRUE(std::signbit(*reduce(smaller, {-0.0, 0.0})));
  EXPECT_FALSE(std::signbit(*reduce(smaller, {0.0, -0.0})));
  EXPECT_FALSE(std::signbit(*reduce(larger, {-0.0, 0.0})));
  EXPECT_TRUE(std::signbit(*reduce(larger, {0.0, -0.0})));
}

TEST(ColumnFoldsTest, CardinalitiesAndTheVarianceOfEqualValues) {
  // Equal values spread nowhere: the variance is 0, where the sum of squares would cancel to
  // -170.67 (and three 0.1 to -1.2e-18).
  EXPECT_EQ(numbers({1000000000.1, 1000000000.1, 1000000000.1}).numberStatResultVariance, 0.0);
  EXPECT_EQ(numbers({0.1, 0.1, 0.1}).numberStatResultVariance, 0.0);
  // The divisor is the number of values, not one less: the mean is 2, the squares add up to 2, and
  // 2 / 2 is 1.
  EXPECT_EQ(numbers({1.0, 3.0}).numberStatResultVariance, 1.0);
  // A bucket width of zero, however it is written, means each bucket holds a single value, so two
  // buckets are two distinct values. With a width of 0.5 a bucket may hold several, and the count
  // is unknown.
  EXPECT_EQ(numberCardinality({dec("0e5"), {bin("1", "1", 1), bin("2", "2", 1)}}), 2);
  EXPECT_FALSE(numberCardinality({dec("0.5"), {bin("0", "0.5", 1)}}));
  EXPECT_FALSE(dateCardinality({WidthD::Second, {}}));
  EXPECT_EQ(dateCardinality({WidthD::Exact, {}}), 0);
  EXPECT_EQ(textCardinality(TCounters{}), 0);
  EXPECT_FALSE(textCardinality(std::nullopt));
}

TEST(ColumnFoldsTest, NumberColumns) {
  // With no input the sum and median are absent, but the cardinality is a known 0 and the top list
  // is present and empty.
  const auto none = numbers({});
  EXPECT_FALSE(none.numberStatResultSum);
  EXPECT_FALSE(none.numberStatResultMedian);
  EXPECT_EQ(none.numberStatResultCardinality, 0);
  EXPECT_EQ(none.numberStatResultTopK, std::vector<NumberCounter>{});
  EXPECT_EQ(numbers({std::nullopt, std::nullopt}).numberStatResultNullCount, 2);

  const double inf = std::numeric_limits<double>::infinity();
  // NaN and infinity are counted with the nulls, which makes three, and leaves 1.0 as the one
  // value behind the sum and variance.
  const auto odd = numbers({1.0, std::numeric_limits<double>::quiet_NaN(), inf, std::nullopt});
  EXPECT_EQ(odd.numberStatResultNullCount, 3);
  EXPECT_EQ(odd.numberStatResultSum, 1.0);
  EXPECT_EQ(odd.numberStatResultVariance, 0.0);

  const auto three = numbers({1, 2, 3});
  EXPECT_EQ(three.numberStatResultSum, 6.0);
  EXPECT_EQ(three.numberStatResultAverage, 2.0);
  // The mean is 2, so the squares 1, 0 and 1 are divided by 3. The comparison allows for rounding
  // in the last digits.
  EXPECT_DOUBLE_EQ(*three.numberStatResultVariance, 2.0 / 3);
  EXPECT_EQ(three.numberStatResultCardinality, 3);
  // Equal counts are listed by rising value; otherwise the higher count comes first, as with the
  // two fives below.
  EXPECT_EQ(three.numberStatResultTopK,
            (std::vector<NumberCounter>{{dec("1"), 1}, {dec("2"), 1}, {dec("3"), 1}}));
  EXPECT_EQ(three.numberStatResultMedian, (Median{false, dec("2")}));
  EXPECT_EQ(numbers({5, 5, 7}).numberStatResultTopK,
            (std::vector<NumberCounter>{{dec("5"), 2}, {dec("7"), 1}}));

  // 1001 distinct values, 0 to 500 in steps of 0.5, are too many to count one by one. The
  // cardinality and top list are then absent, and the median is marked as estimated.
  NumberFold many;
  for (int i = 0; i < 1001; ++i) many.push(i * 0.5);
  const auto bucketed = numberStatResultFold(std::move(many).finish());
  EXPECT_FALSE(bucketed.numberStatResultCardinality);
  EXPECT_FALSE(bucketed.numberStatResultTopK);
  EXPECT_TRUE(bucketed.numberStatResultMedian->estimated);
}

TEST(ColumnFoldsTest, NegativeZeroIsOneHistogramValueButKeepsItsSignInMinAndMax) {
  const auto r = numbers({-0.0, 0.0});
  // Both zeros fall into one bucket with a count of 2, which is why the cardinality below is 1.
  EXPECT_EQ(r.numberStatResultBuckets, (Buckets{dec("0"), {bin("0", "0", 2)}}));
  EXPECT_TRUE(std::signbit(*r.numberStatResultMin));
  EXPECT_FALSE(std::signbit(*r.numberStatResultMax));
  EXPECT_EQ(r.numberStatResultCardinality, 1);
}

TEST(ColumnFoldsTest, DateColumns) {
  const auto fold = [](std::initializer_list<std::optional<Timestamp>> values) {
    DateFold f;
    for (const auto& v : values) f.push(v);
    return dateStatResultFold(std::move(f).finish());
  };
  const auto none = fold({});
  EXPECT_EQ(none.dateStatResultNullCount, 0);
  EXPECT_EQ(none.dateStatResultCardinality, 0);
  EXPECT_EQ(none.dateStatResultTopK, std::vector<DateCounterEntry>{});
  const Timestamp t1 = ts("2020-01-01T10:00:00Z");
  const Timestamp t2 = ts("2020-01-01T11:00:00Z");
  const auto one = fold({std::nullopt, t1, std::nullopt});
  EXPECT_EQ(one.dateStatResultMin, t1);
  EXPECT_EQ(one.dateStatResultMax, t1);
  EXPECT_EQ(one.dateStatResultNullCount, 2);
  // A single distinct time gives one bucket that starts and ends on it; the two nulls appear in
  // the null count alone.
  EXPECT_EQ(one.dateStatResultBuckets, (DBuckets{WidthD::Exact, {{t1, t1, 1}}}));
  EXPECT_EQ(one.dateStatResultTopK, (std::vector<DateCounterEntry>{{{t1}, 1}}));
  // The higher count wins even though `t2` is the later time. In the next check the counts are
  // equal and the earlier time comes first, although `t2` was pushed first.
  EXPECT_EQ(fold({t2, t1, t2, t1, t2}).dateStatResultTopK,
            (std::vector<DateCounterEntry>{{{t2}, 3}, {{t1}, 2}}));
  EXPECT_EQ(fold({t2, t1, t2, t1}).dateStatResultTopK,
            (std::vector<DateCounterEntry>{{{t1}, 2}, {{t2}, 2}}));
  // 1001 different minutes are too many for exact counts, yet the minimum and maximum stay exact.
  DateFold many;
  for (int i = 0; i < 1001; ++i) many.push(t1 + std::chrono::minutes(i));
  const auto wide = dateStatResultFold(std::move(many).finish());
  EXPECT_FALSE(wide.dateStatResultCardinality);
  EXPECT_FALSE(wide.dateStatResultTopK);
  EXPECT_EQ(wide.dateStatResultMin, t1);
  EXPECT_EQ(wide.dateStatResultMax, t1 + std::chrono::minutes(1000));
  // A leap second lies after the last second of its day, whose time point it shares, and before
  // the next day: the extremes keep that order.
  const auto day = std::chrono::floor<std::chrono::days>(ts("2016-12-31T00:00:00Z"));
  const Timestamp leap = Timestamp::inLeapSecondOf(day, support::UtcTicks{5'000'000});
  const Timestamp lastSecond = ts("2016-12-31T23:59:59.5Z");
  const Timestamp nextDay = ts("2017-01-01T00:00:00Z");
  // Both push orders are tried, so a comparison that treated the two as equal and kept whichever
  // came first would fail in one of them.
  for (const auto& order : {std::vector<Timestamp>{leap, lastSecond}, {lastSecond, leap}}) {
    DateFold f;
    for (const Timestamp& t : order) f.push(t);
    const auto result = dateStatResultFold(std::move(f).finish());
    EXPECT_EQ(result.dateStatResultMin, lastSecond);
    EXPECT_EQ(result.dateStatResultMax, leap);
  }
  EXPECT_EQ(fold({nextDay, leap}).dateStatResultMin, leap);
  EXPECT_EQ(fold({leap, nextDay}).dateStatResultMax, nextDay);
}

TEST(ColumnFoldsTest, TextColumns) {
  const auto fold = [](std::initializer_list<std::optional<std::string_view>> values) {
    TextFold f;
    for (const auto& v : values) f.push(v);
    return textStatResultFold(std::move(f).finish());
  };
  const auto none = fold({});
  EXPECT_EQ(none.textStatResultCounters, TCounters{});
  EXPECT_EQ(none.textStatResultCardinality, 0);
  const auto r = fold({"a", std::nullopt, "b", "a", ""});
  EXPECT_EQ(r.textStatResultNullCount, 1);
  EXPECT_EQ(r.textStatResultCardinality, 3);
  // The empty text is a value of its own, separate from the null, and sorts before "b" at the same
  // count.
  const std::vector<TextCounter> expected = {{{"a"}, 2}, {{""}, 1}, {{"b"}, 1}};
  EXPECT_EQ(r.textStatResultCounters, TCounters{expected});
  EXPECT_EQ(r.textStatResultTopK, expected);
}

TEST(ColumnFoldsTest, TextCountersGiveUpAtTheNextDistinctValue) {
  // Three distinct values fit a limit of 3 however often they repeat. In the second sink "d" is
  // the fourth, and the whole result is dropped, not just the surplus value.
  TextCountersSink exactly(3);
  for (const char* t : {"b", "a", "c", "c", "a", "b", "c"}) exactly.push(t);
  EXPECT_EQ(std::move(exactly).finish(), TCounters({{{"c"}, 3}, {{"a"}, 2}, {{"b"}, 2}}));
  TextCountersSink over(3);
  for (const char* t : {"a", "b", "c", "d", "a"}) over.push(t);
  EXPECT_FALSE(std::move(over).finish());

  TextFold fold;
  // The null count does not depend on the counters and survives when they are given up.
  for (int i = 0; i < 1001; ++i) fold.push(std::to_string(i));
  fold.push(std::nullopt);
  const auto r = textStatResultFold(std::move(fold).finish());
  EXPECT_FALSE(r.textStatResultCounters);
  EXPECT_FALSE(r.textStatResultCardinality);
  EXPECT_FALSE(r.textStatResultTopK);
  EXPECT_EQ(r.textStatResultNullCount, 1);
}

// A long text is counted by its whole value but kept as a prefix cut between characters, marked
// as cut, so a cell of hundreds of megabytes costs its statistics a few KiB.
TEST(ColumnFoldsTest, LongTextsAreCountedWholeAndKeptAsAMarkedPrefix) {
  const std::string whole(kKeptTextBytes, 'w');
  // Two-byte characters across the cut: the prefix ends before the one that would be split.
  const std::string wide = "x" + [] {
    std::string text;
    for (std::size_t i = 0; i < kKeptTextBytes; ++i) text += "\xC3\xA9";
    return text;
  }();
  // Both share the whole kept prefix and differ in the very next byte, so a sink that compared
  // prefixes would merge them.
  const std::string longA = whole + "a" + std::string(1 << 20, 'z');
  const std::string longB = whole + "b" + std::string(1 << 20, 'z');
  // The NUL is built with a length because a "\0" literal would convert to an empty string.
  const std::string nul = "x" + std::string(1, '\0') + longA;
  const std::string cutWhole = whole + std::string(kCutMark);
  // After the one-byte "x" the characters end at odd offsets, so a cut at an even `kKeptTextBytes`
  // would split one and the prefix is a byte shorter.
  const std::string cutWide = wide.substr(0, kKeptTextBytes - 1) + std::string(kCutMark);
  // Entries may show the same text and still be separate: `longA` twice and `longB` once give two
  // cut prefixes with counts 2 and 1. The mark tells a cut text from one that is exactly as long
  // as the prefix.
  const struct {
    const char* name;
    std::vector<std::string> values;
    TCounters expected;
  } cases[] = {
      {"at the limit, kept whole", {whole, whole}, TCounters({{{whole}, 2}})},
      {"the same long text twice", {longA, longA}, TCounters({{{cutWhole}, 2}})},
      {"long texts that differ after the prefix",
       {longA, longB, longA},
       TCounters({{{cutWhole}, 2}, {{cutWhole}, 1}})},
      {"a long text beside its own prefix",
       {whole, longA},
       TCounters({{{whole}, 1}, {{cutWhole}, 1}})},
      {"cut between characters", {wide}, TCounters({{{cutWide}, 1}})},
      {"a NUL in the kept prefix", {nul, nul}, TCounters({{{keptText(nul)}, 2}})},
  };
  for (const auto& c : cases) {
    TextCountersSink sink(10);
    for (const std::string& value : c.values) sink.push(value);
    EXPECT_EQ(std::move(sink).finish(), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace lumra::stats
