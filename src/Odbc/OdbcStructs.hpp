#pragma once
// The date, time, timestamp and GUID records the driver writes into bind buffers, read out of a
// buffer by field (never through a cast pointer), and the text form of a GUID.
// Threads: plain values and pure functions.
#include <array>
#include <cstdint>
#include <string>

namespace lumra::odbc {

struct SqlDateStruct {
  std::int16_t year = 0;
  std::uint16_t month = 0;
  std::uint16_t day = 0;
  friend bool operator==(const SqlDateStruct&, const SqlDateStruct&) = default;
};

struct SqlTimeStruct {
  std::uint16_t hour = 0;
  std::uint16_t minute = 0;
  std::uint16_t second = 0;
  friend bool operator==(const SqlTimeStruct&, const SqlTimeStruct&) = default;
};

struct SqlTimeStampStruct {
  std::int16_t year = 0;
  std::uint16_t month = 0;
  std::uint16_t day = 0;
  std::uint16_t hour = 0;
  std::uint16_t minute = 0;
  std::uint16_t second = 0;
  std::uint32_t fraction = 0;  // nanoseconds
  friend bool operator==(const SqlTimeStampStruct&, const SqlTimeStampStruct&) = default;
};

struct SqlGuid {
  std::uint32_t data1 = 0;
  std::uint16_t data2 = 0;
  std::uint16_t data3 = 0;
  std::array<std::uint8_t, 8> data4{};
  friend bool operator==(const SqlGuid&, const SqlGuid&) = default;
};

// Each reads one record from the start of a buffer laid out as the driver manager's
// SQL_DATE_STRUCT, SQL_TIMESTAMP_STRUCT or SQLGUID.
// Requires: the buffer holds at least that struct's size.
SqlDateStruct readSqlDate(const void* buffer) noexcept;
SqlTimeStampStruct readSqlTimeStamp(const void* buffer) noexcept;
SqlGuid readSqlGuid(const void* buffer) noexcept;

// Lower-case 8-4-4-4-12 hexadecimal: data1, data2, data3, the first two bytes of data4, then
// the other six ("00000001-0000-0000-0000-000000000000").
std::string sqlGuidToText(const SqlGuid& guid);

// Record display forms ("SqlDateStruct {_sdsYear = 2024, _sdsMonth = 1, _sdsDay = 31}"),
// parenthesised at the argument precedence.
std::string displaySqlDate(const SqlDateStruct& date, int precedence = 0);
std::string displaySqlTime(const SqlTimeStruct& time, int precedence = 0);
std::string displaySqlTimeStamp(const SqlTimeStampStruct& stamp, int precedence = 0);
std::string displaySqlGuid(const SqlGuid& guid, int precedence = 0);

}  // namespace lumra::odbc
