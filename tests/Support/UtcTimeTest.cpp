#include <date/date.h>
#include <gtest/gtest.h>

#include "Support/UtcTime.hpp"

namespace lumra::support {
namespace {

UtcTime at(int y, unsigned m, unsigned d, int hh, int mm, int ss, std::int64_t ns = 0) {
  return date::sys_days{date::year{y} / m / d} + std::chrono::hours{hh} + std::chrono::minutes{mm} +
         std::chrono::seconds{ss} +
         std::chrono::duration_cast<UtcTicks>(std::chrono::nanoseconds{ns});
}

TEST(UtcTimeTest, FormatsWithTrimmedFraction) {
  EXPECT_EQ(formatUtcTime(at(2016, 3, 1, 12, 0, 0)), "2016-03-01T12:00:00Z");
  EXPECT_EQ(formatUtcTime(at(2016, 5, 4, 10, 20, 30, 500'000'000)), "2016-05-04T10:20:30.5Z");
  EXPECT_EQ(formatUtcTime(at(2016, 5, 4, 10, 20, 30, 100'200'000)), "2016-05-04T10:20:30.1002Z");
  EXPECT_EQ(formatUtcTime(at(2016, 5, 4, 10, 20, 30, 1'000)), "2016-05-04T10:20:30.000001Z");
  EXPECT_EQ(formatUtcTime(at(1, 1, 1, 0, 0, 0)), "0001-01-01T00:00:00Z");
  EXPECT_EQ(formatUtcTime(at(9999, 12, 31, 23, 59, 59, 999'999'900)),
            "9999-12-31T23:59:59.9999999Z");
}

TEST(UtcTimeTest, ParsesIsoFormsToUtc) {
  struct Case {
    std::string_view text;
    UtcTime time;
  };
  const Case ok[] = {
      {"2016-05-04T10:20:30.25Z", at(2016, 5, 4, 10, 20, 30, 250'000'000)},
      {"2016-05-04 10:20:30Z", at(2016, 5, 4, 10, 20, 30)},
      {"2016-05-04T10:20:30+02:00", at(2016, 5, 4, 8, 20, 30)},
      {"2016-05-04T00:20:30-0130", at(2016, 5, 4, 1, 50, 30)},
      {"2016-05-04T10:20:30+05", at(2016, 5, 4, 5, 20, 30)},
      {"2016-02-29T10:20:30.1234567891Z", at(2016, 2, 29, 10, 20, 30, 123'456'700)},
  };
  for (const auto& c : ok) {
    const auto parsed = parseUtcTime(c.text);
    ASSERT_TRUE(std::holds_alternative<UtcTime>(parsed)) << c.text;
    EXPECT_EQ(std::get<UtcTime>(parsed), c.time) << c.text;
  }
  struct Bad {
    std::string_view text;
    std::string_view reason;
  };
  const Bad bad[] = {
      {"2015-02-29T10:20:30Z", "Failed reading: invalid date"},
      {"2016-13-01T10:20:30Z", "Failed reading: invalid date"},
      {"16-05-04T10:20:30Z", "Failed reading: invalid date"},
      // beyond the 100 ns ticks' reach of about 29,000 years either side of 1970
      {"32016-03-01T13:45:07.25Z", "Failed reading: invalid date"},
      {"-30000-01-01T00:00:00Z", "Failed reading: invalid date"},
      {"2016-05-04T24:00:00Z", "Failed reading: invalid time"},
      {"2016-05-04T10:20Z", "Failed reading: invalid time"},
      {"2016-05-04T10:20:30.Z", "Failed reading: invalid time"},
      {"2016-05-04T10:20:30", "Failed reading: invalid time zone offset"},
      {"2016-05-04T10:20:30+2", "Failed reading: invalid time zone offset"},
      {"2016-05-04T10:20:30Zx", "Failed reading: invalid time zone offset"},
  };
  for (const auto& c : bad) {
    const auto parsed = parseUtcTime(c.text);
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << c.text;
    EXPECT_EQ(std::get<std::string>(parsed), c.reason) << c.text;
  }
}

TEST(UtcTimeTest, YearsBeforeOneAndBeyond9999UseTheExpandedForm) {
  for (std::string_view text :
       {"-0044-03-15T12:00:00Z", "0000-01-01T00:00:00Z", "12000-01-01T00:00:00.5Z"}) {
    const auto parsed = parseUtcTime(text);
    ASSERT_TRUE(std::holds_alternative<UtcTime>(parsed)) << text;
    EXPECT_EQ(formatUtcTime(std::get<UtcTime>(parsed)), text);
  }
  EXPECT_EQ(std::get<std::string>(parseUtcTime("044-03-15T12:00:00Z")),
            "Failed reading: invalid date");
}

TEST(UtcTimeTest, OffsetRangeIsTheCallers) {
  EXPECT_TRUE(std::holds_alternative<UtcTime>(parseUtcTime("2016-01-01T00:00:00+15:00")));
  EXPECT_EQ(std::get<std::string>(parseUtcTime("2016-01-01T00:00:00+15:00", kIsoUtcOffsetRange)),
            "Failed reading: invalid time zone offset");
  EXPECT_EQ(std::get<UtcTime>(parseUtcTime("2016-01-01T12:00:00-12:00", kIsoUtcOffsetRange)),
            std::get<UtcTime>(parseUtcTime("2016-01-02T00:00:00Z")));
}

}  // namespace
}  // namespace lumra::support
