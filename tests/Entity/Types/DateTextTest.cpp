#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "Entity/Types/DateText.hpp"
#include "Entity/Types/Field.hpp"

namespace lumra::entity {
namespace {

using namespace std::chrono;

UtcTime dayAt(int y, unsigned m, unsigned d, microseconds into = {}) {
  return UtcTime{sys_days{year{y} / m / d}} + into;
}

// Keys order bytewise as the instants and places they stand for, whichever kind each is: the
// infinite instants at the ends, MySQL's zero date and zero months and days before the dates
// they precede, 31 February after the 29th, a date past the held days after the last held one,
// a leap second between its day's last second and the next day.
TEST(DateTextTest, KeysOrderAsTheCalendarWhateverTheirKind) {
  const std::vector<std::string> ascending{
      dateKeyOf(support::kInfinitePast),
      dateKeyOf(dayAt(-27200, 1, 1)),
      DateText({0, 0, 0, 0}, "0000-00-00").stored(),
      dateKeyOf(dayAt(0, 1, 1)),
      dateKeyOf(dayAt(1969, 12, 31, microseconds{86'399'999'999})),
      dateKeyOf(dayAt(1970, 1, 1)),
      DateText({2020, 0, 15, 0}, "2020-00-15").stored(),
      dateKeyOf(dayAt(2020, 1, 1)),
      DateText({2020, 2, 0, 0}, "2020-02-00").stored(),
      dateKeyOf(dayAt(2020, 2, 29, microseconds{1})),
      DateText({2020, 2, 31, 0}, "2020-02-31").stored(),
      dateKeyOf(dayAt(2020, 3, 1)),
      dateKeyOf(dayAt(3016, 12, 31, microseconds{86'399'999'999})),
      dateKeyOf(UtcTime::inLeapSecondOf(sys_days{year{3016} / 12 / 31}, milliseconds{500})),
      dateKeyOf(dayAt(3017, 1, 1)),
      dateKeyOf(dayAt(31099, 12, 31, microseconds{86'399'999'999})),
      DateText({31100, 1, 1, 0}, "31100-01-01").stored(),
      DateText({5874897, 12, 31, 0}, "5874897-12-31").stored(),
      dateKeyOf(support::kInfiniteFuture),
  };
  for (std::size_t i = 1; i < ascending.size(); ++i) {
    EXPECT_LT(ascending[i - 1], ascending[i]) << i;
  }
  EXPECT_LT(
      compareField(DateTextF{DateText({2020, 2, 31, 0}, "2020-02-31")}, DateF{dayAt(2020, 3, 1)}),
      FieldComparison::Equal);
}

// A key reads back as its instant to the microsecond (the days held, the leap second, the infinite
// instants); a key of no held day, of another length, or past a leap second reads as none.
TEST(DateTextTest, KeysReadBackAsTheirInstants) {
  for (const UtcTime time :
       {dayAt(1970, 1, 1), dayAt(1969, 12, 31, microseconds{1}), dayAt(-27200, 1, 1),
        dayAt(31099, 12, 31, microseconds{86'399'999'999}), support::kInfinitePast,
        support::kInfiniteFuture,
        UtcTime::inLeapSecondOf(sys_days{year{2016} / 12 / 31}, microseconds{999'999})}) {
    EXPECT_EQ(timeOfDateKey(dateKeyOf(time)), time) << dateKeyOf(time).size();
  }
  // Ticks below the microsecond are cut toward the day's start, before 1970 too.
  EXPECT_EQ(timeOfDateKey(dateKeyOf(dayAt(1969, 12, 31) + support::UtcTicks{15})),
            dayAt(1969, 12, 31, microseconds{1}));
  const std::string key = dateKeyOf(dayAt(2020, 2, 29));
  EXPECT_EQ(key.size(), kDateKeySize);
  std::string pastTheLeapSecond = key;
  pastTheLeapSecond.replace(6, 5, "\x14\x1d\xe6\xa2\x40");  // 86,401 s
  for (const std::string& bad : {DateText({2020, 2, 31, 0}, "x").stored().substr(0, kDateKeySize),
                                 DateText({31100, 1, 1, 0}, "x").stored().substr(0, kDateKeySize),
                                 pastTheLeapSecond, key.substr(1), key + "x"}) {
    EXPECT_FALSE(timeOfDateKey(bad)) << bad.size();
  }
}

// A date text keeps its place and text through its stored form, which refuses what no date text
// stores: a bare key, an infinite key, a text that is not UTF-8.
TEST(DateTextTest, StoredFormKeepsPlaceAndText) {
  const DateText text({-4713, 11, 24, 3'600'000'001}, "4714-11-24 01:00:00.000001 BC");
  EXPECT_EQ(text.text(), "4714-11-24 01:00:00.000001 BC");
  EXPECT_EQ(text.place(), (DatePlace{-4713, 11, 24, 3'600'000'001}));
  EXPECT_EQ(DateText::fromStored(text.stored()), text);
  EXPECT_EQ(DateText({3'000'000'000, 1, 1, 0}, "far").place().year, kDatePlaceYearLimit);
  for (const std::string& bad :
       {dateKeyOf(dayAt(2020, 1, 1)), dateKeyOf(support::kInfiniteFuture) + "x",
        dateKeyOf(support::kInfinitePast) + "x", dateKeyOf(dayAt(2020, 1, 1)) + "\xff"}) {
    EXPECT_FALSE(DateText::fromStored(bad)) << bad.size();
  }
}

}  // namespace
}  // namespace lumra::entity
