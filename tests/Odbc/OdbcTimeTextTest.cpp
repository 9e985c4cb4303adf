#include <gtest/gtest.h>

#include <vector>

#include "Odbc/OdbcTimeText.hpp"

namespace lumra::odbc {
namespace {

TEST(OdbcTimeTextTest, ReadsTimesOfDayAndNothingTheRecordWouldChange) {
  struct Case {
    std::string_view text;
    std::optional<SqlTimeStruct> time;
  };
  const std::vector<Case> cases{
      {"00:00:00", SqlTimeStruct{0, 0, 0}},
      {"12:30:05", SqlTimeStruct{12, 30, 5}},
      {"23:59:59", SqlTimeStruct{23, 59, 59}},
      {"7:05:09", SqlTimeStruct{7, 5, 9}},
      {"012:30:05", SqlTimeStruct{12, 30, 5}},
      {"12:30:05.123456", SqlTimeStruct{12, 30, 5}},
      {"23:59:59.9999999", SqlTimeStruct{23, 59, 59}},
      {"-00:00:00.5", SqlTimeStruct{0, 0, 0}},
      {"-00:00:00", SqlTimeStruct{0, 0, 0}},
      // No time of day: negative, or a day or more.
      {"-00:00:01", std::nullopt},
      {"-01:00:00", std::nullopt},
      {"-23:59:59.5", std::nullopt},
      {"24:00:00", std::nullopt},
      {"838:59:59", std::nullopt},
      {"-838:59:59", std::nullopt},
      {"4294967296:00:00", std::nullopt},
      {"99999999999999999999:00:00", std::nullopt},
      // Not the form.
      {"", std::nullopt},
      {"-", std::nullopt},
      {"12:60:00", std::nullopt},
      {"12:00:60", std::nullopt},
      {"12:30", std::nullopt},
      {"12:3:05", std::nullopt},
      {"12:30:5", std::nullopt},
      {"12:30:05.", std::nullopt},
      {"12:30:05 ", std::nullopt},
      {" 12:30:05", std::nullopt},
      {"+12:30:05", std::nullopt},
      {"--1:00:00", std::nullopt},
      {"1 12:30:05", std::nullopt},
      {"2024-01-01 12:30:05", std::nullopt},
      {std::string_view("12:30:05\0", 9), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(timeOfDayFromText(c.text), c.time) << c.text;
}

}  // namespace
}  // namespace lumra::odbc
