/*
 * Checks the ordered set of histogram widths, Exact at position 0 up to Century at 8: single
 * steps, conversion to and from positions, and runs with a start, an optional second element and
 * an optional limit. Runs are compared through their displayed form, so these tests lean on the
 * display code as well.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Stats/StatsDisplay.hpp"
#include "Stats/StatsTypes.hpp"

namespace lumra::stats {
namespace {

// Takes a plain function pointer, so the lambdas passed in can't capture anything.
std::string failureOf(void (*step)()) {
  try {
    step();
  } catch (const StatsError& e) {
    return e.what();
  }
  return "no failure";
}

// Stepping past either end throws instead of wrapping round or staying put, and a position outside
// 0 to 8 is refused.
TEST(StatsTypesTest, WidthStepsAndPositionsFailOnlyPastTheEnds) {
  EXPECT_EQ(nextWidth(WidthD::Decade), WidthD::Century);
  EXPECT_EQ(previousWidth(WidthD::Second), WidthD::Exact);
  EXPECT_EQ(previousWidth(WidthD::Century), WidthD::Decade);
  EXPECT_EQ(widthDIndex(WidthD::Day), 4);
  EXPECT_EQ(widthDFromIndex(0), WidthD::Exact);
  EXPECT_EQ(failureOf([] { nextWidth(WidthD::Century); }),
            "succ{WidthD}: tried to take `succ' of last tag in enumeration");
  EXPECT_EQ(failureOf([] { previousWidth(WidthD::Exact); }),
            "pred{WidthD}: tried to take `pred' of first tag in enumeration");
  EXPECT_EQ(failureOf([] { widthDFromIndex(-1); }),
            "toEnum{WidthD}: tag (-1) is outside of enumeration's range (0,8)");
}

TEST(StatsTypesTest, WidthRunsFollowTheirStepAndStopAtTheEnds) {
  using W = WidthD;
  struct Case {
    std::vector<WidthD> run;
    std::string shown;
  };
  // The second element sets the step: Exact to Hour is 3 positions, so the run visits 0, 3 and 6
  // and stops before 9. A limit that falls between steps is not included, as in Second, Hour with
  // limit Day (1, 3, then 5 is past 4). A limit on the wrong side of the start gives an empty run,
  // and equal first and second elements give one entry, not an endless run.
  const Case cases[] = {
      {widthsFrom(W::Year), "[Year,Decade,Century]"},
      {widthsFrom(W::Century), "[Century]"},
      {widthsFromTo(W::Minute, W::Day), "[Minute,Hour,Day]"},
      {widthsFromTo(W::Hour, W::Minute), "[]"},
      {widthsFromThen(W::Exact, W::Hour), "[Exact,Hour,Year]"},
      {widthsFromThen(W::Century, W::Year), "[Century,Year,Day,Minute,Exact]"},
      {widthsFromThen(W::Day, W::Day), "[Day]"},
      {widthsFromThenTo(W::Second, W::Hour, W::Month), "[Second,Hour,Month]"},
      {widthsFromThenTo(W::Second, W::Hour, W::Day), "[Second,Hour]"},
      {widthsFromThenTo(W::Year, W::Month, W::Minute), "[Year,Month,Day,Hour,Minute]"},
      {widthsFromThenTo(W::Year, W::Month, W::Decade), "[]"},
      {widthsFromThenTo(W::Hour, W::Day, W::Second), "[]"},
      {widthsFromThenTo(W::Day, W::Day, W::Day), "[Day]"},
      {widthsFromThenTo(W::Day, W::Day, W::Hour), "[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(displayWidthDList(c.run), c.shown) << c.shown;
}

}  // namespace
}  // namespace lumra::stats
