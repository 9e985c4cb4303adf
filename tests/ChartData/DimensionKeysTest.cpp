#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "ChartData/ChartDataTestUtil.hpp"
#include "ChartData/ChartDimensions.hpp"
#include "ChartData/DimensionKeys.hpp"
#include "Stats/TextKey.hpp"

namespace lumra::chartdata {
namespace {

using test::num;

// Two cells have one number exactly when the bucket map holds their keys as one, and a number's
// key is that of the first cell given it: over the odd cells of every kind of histogram (NaN and
// the infinities, -0 beside +0, values off the grid or of no bucket, dates at the ends of time and
// inside a leap second, texts past the kept length), each given twice.
TEST(DimensionKeysTest, NumbersAreTheBucketsOfTheMap) {
  stats::BucketCounter byTens;
  byTens.exponent = 1;
  stats::BucketCounter fine;
  fine.exponent = -300;
  const double huge = std::numeric_limits<double>::max();
  const std::vector<entity::Field> numbers{num(37.5),    num(31),       num(-0.0),      num(0.0),
                                           num(NAN),     num(INFINITY), num(-INFINITY), num(-5),
                                           num(1e300),   num(huge),     num(-huge),     num(5e-324),
                                           test::null(), num(40),       num(39.999999)};
  const support::UtcTime leap = support::UtcTime::inLeapSecondOf(
      std::chrono::floor<std::chrono::days>(test::at("2016-12-31T00:00:00Z")),
      support::UtcTicks{5'000'000});
  const std::vector<entity::Field> dates{test::date("2016-12-31T23:59:59.5Z"),
                                         entity::DateF{leap},
                                         test::date("2017-01-01T00:00:00Z"),
                                         test::date("2016-12-31T10:00:00Z"),
                                         entity::DateF{support::kInfiniteFuture},
                                         entity::DateF{support::kInfinitePast},
                                         test::null()};
  const std::string longText(stats::kKeptTextBytes + 3, 'y');
  const std::vector<entity::Field> texts{test::text("a"),      test::text(""),
                                         test::text(longText), test::text(longText + "z"),
                                         test::null(),         test::text("a ")};
  struct Case {
    const char* name;
    stats::ColumnHistogram histogram;
    const std::vector<entity::Field>& cells;
  };
  std::vector<Case> cases{
      {"exact numbers", stats::NumericBuckets{stats::ExactCounter{}}, numbers},
      {"tens", stats::NumericBuckets{byTens}, numbers},
      {"fine grid", stats::NumericBuckets{fine}, numbers},
      {"texts", stats::TextBuckets{}, texts},
  };
  for (const stats::WidthD width :
       {stats::WidthD::Exact, stats::WidthD::Second, stats::WidthD::Day, stats::WidthD::Century}) {
    cases.push_back({"dates", stats::DateBuckets{stats::DBuckets{width, {}}}, dates});
  }
  for (const Case& c : cases) {
    DimensionKeys keys(c.histogram);
    // In order, backwards and in order again, so that each cell meets a bucket of another before
    // it as well as its own.
    const std::size_t count = c.cells.size();
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < 3 * count; ++i) {
      order.push_back(i / count == 1 ? 2 * count - 1 - i : i % count);
    }
    std::vector<std::optional<std::uint32_t>> numbers(count);
    for (const std::size_t at : order) {
      const std::uint32_t number = keys.numberOf(c.cells[at]);
      EXPECT_EQ(numbers[at].value_or(number), number) << c.name << " cell " << at << " again";
      numbers[at] = number;
    }
    std::vector<std::uint32_t> given;
    for (const auto& number : numbers) given.push_back(*number);
    for (std::size_t i = 0; i < count; ++i) {
      const ChartDataKey own = chartDataKeyFromField(c.histogram, c.cells[i]);
      const std::string named = std::string(c.name) + " cell " + std::to_string(i);
      std::size_t first = 0;
      while (!BucketKeyMapEqual{}(
          BucketKey{own, std::nullopt},
          BucketKey{chartDataKeyFromField(c.histogram, c.cells[first]), std::nullopt})) {
        ++first;
      }
      EXPECT_EQ(given[i], given[first]) << named;
      EXPECT_TRUE(BucketKeyMapEqual{}(BucketKey{keys.key(given[i]), std::nullopt},
                                      BucketKey{own, std::nullopt}))
          << named;
      for (std::size_t j = 0; j < count; ++j) {
        const bool same = BucketKeyMapEqual{}(
            BucketKey{own, std::nullopt},
            BucketKey{chartDataKeyFromField(c.histogram, c.cells[j]), std::nullopt});
        EXPECT_EQ(given[i] == given[j], same) << named << " beside cell " << j;
      }
    }
  }
}

TEST(DimensionKeysTest, ACellThatDoesNotFitIsRefusedAndNumbersNothing) {
  const stats::ColumnHistogram histogram = stats::NumericBuckets{stats::ExactCounter{}};
  DimensionKeys keys(histogram);
  EXPECT_THROW(keys.numberOf(test::text("x")), ChartDataError);
  EXPECT_THROW(keys.numberOf(test::date("2016-01-01T00:00:00Z")), ChartDataError);
  EXPECT_EQ(keys.numberOf(num(2)), 0u);
}

}  // namespace
}  // namespace lumra::chartdata
