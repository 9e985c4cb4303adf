/*
 * Checks how top lists are ordered and cut, first on plain counter lists and then through the
 * functions that derive such lists from histograms. The latter give a list only where the
 * histogram keeps exact values, and otherwise nothing, which is not the same as an empty list.
 */
#include <gtest/gtest.h>

#include "Stats/StatsTestUtil.hpp"
#include "Stats/TopK.hpp"

namespace lumra::stats {
namespace {

using test::bin;
using test::dec;
using test::ts;

// Keeps the given order, so it serves for both unsorted input and the expected sorted output.
std::vector<TextCounter> texts(std::initializer_list<std::pair<const char*, std::int64_t>> cs) {
  std::vector<TextCounter> out;
  for (const auto& [t, c] : cs) out.push_back({entity::TextV{t}, c});
  return out;
}

// Higher counts come first and ties go to the smaller value. Text compares by code point, so "B"
// precedes "a" and a prefix precedes its extension; dates go earliest first. A limit of zero or
// less gives an empty list.
TEST(TopKTest, OrderByCountThenValue) {
  EXPECT_EQ(textTopCounters(2, texts({{"a", 3}, {"b", 7}, {"c", 3}})), texts({{"b", 7}, {"a", 3}}));
  EXPECT_EQ(textTopCounters(5, texts({{"a", 1}, {"B", 1}})), texts({{"B", 1}, {"a", 1}}));
  EXPECT_EQ(textTopCounters(5, texts({{"abc", 1}, {"ab", 1}})), texts({{"ab", 1}, {"abc", 1}}));
  // U+FF01 (3 UTF-8 bytes) sorts before U+1F600 (4 bytes) by code point.
  EXPECT_EQ(textTopCounters(5, texts({{"\xF0\x9F\x98\x80", 1}, {"\xEF\xBC\x81", 1}})),
            texts({{"\xEF\xBC\x81", 1}, {"\xF0\x9F\x98\x80", 1}}));
  EXPECT_TRUE(textTopCounters(0, texts({{"a", 1}})).empty());
  EXPECT_TRUE(textTopCounters(-1, texts({{"a", 1}})).empty());
  const std::vector<DateCounterEntry> dates = {{{ts("2015-03-01T00:00:00Z")}, 2},
                                               {{ts("2015-02-28T23:59:59Z")}, 2}};
  EXPECT_EQ(topCounters(5, dates).front().value.value, ts("2015-02-28T23:59:59Z"));
  const std::vector<NumberCounter> numbers = {{dec("10"), 1}, {dec("9.5"), 1}};
  // By value 9.5 comes before 10; compared as text the order would be the reverse.
  EXPECT_EQ(topCounters(5, numbers).front().value, dec("9.5"));
}

TEST(TopKTest, TopListsOnlyForExactHistograms) {
  const std::vector<NumberBin> bins = {bin("1", "1", 3), bin("2", "2", 5), bin("3", "3", 5)};
  const std::vector<NumberCounter> expected = {{dec("2"), 5}, {dec("3"), 5}, {dec("1"), 3}};
  EXPECT_EQ(numberTopK(5, {dec("0"), bins}), expected);
  // Width 0e-2 counts as exact because its value is zero, however it is written.
  EXPECT_EQ(numberTopK(2, {dec("0e-2"), bins}),
            (std::vector<NumberCounter>{{dec("2"), 5}, {dec("3"), 5}}));
  EXPECT_FALSE(numberTopK(5, {dec("10"), bins}));
  // The width decides before the limit does: a limit of 0 on an inexact histogram still gives no
  // list, not an empty one.
  EXPECT_FALSE(numberTopK(0, {dec("0.5"), bins}));
  EXPECT_EQ(numberTopK(5, {dec("0"), {}}), std::vector<NumberCounter>{});
  EXPECT_EQ(numberTopK(-1, {dec("0"), bins}), std::vector<NumberCounter>{});
  EXPECT_FALSE(dateTopK(5, {WidthD::Second, {}}));
  const Timestamp early = ts("2001-01-01T00:00:00Z");
  const Timestamp late = ts("2002-01-01T00:00:00Z");
  // The later date is listed first in the input, so the tie must really be sorted.
  const auto top = dateTopK(5, {WidthD::Exact, {{late, late, 4}, {early, early, 4}}});
  ASSERT_TRUE(top);
  EXPECT_EQ(top->front().value.value, early);
  EXPECT_FALSE(textTopK(5, std::nullopt));
  // Seven entries for five places: the three with count 2 all fit, and of x, y and z with count 1
  // only x remains.
  const auto seven = textTopK(
      5,
      TCounters{texts({{"B", 2}, {"Abc", 2}, {"Ab", 2}, {"z", 1}, {"y", 1}, {"x", 1}, {"w", 3}})});
  EXPECT_EQ(seven, texts({{"w", 3}, {"Ab", 2}, {"Abc", 2}, {"B", 2}, {"x", 1}}));
}

}  // namespace
}  // namespace lumra::stats
