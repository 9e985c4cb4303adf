/*
 * Copies date, timestamp and GUID values out of raw ODBC buffers into the binding's own structs,
 * and renders those structs, and times, as text. The readers share one byte-copying helper, and
 * the display functions build a labelled record field by field. No function validates its values
 * or keeps state.
 */
#include "Odbc/OdbcStructs.hpp"

#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstring>

#include "Support/Display/Display.hpp"

namespace lumra::odbc {
namespace {

// Copying the bytes means buffer needs no particular alignment, but it must hold at least
// sizeof(CStruct) readable bytes: neither null nor length is checked.
template <class CStruct>
CStruct readStruct(const void* buffer) noexcept {
  CStruct out;
  std::memcpy(&out, buffer, sizeof out);
  return out;
}

std::string num(std::int64_t value) { return support::displayInt(value); }

}  // namespace

SqlDateStruct readSqlDate(const void* buffer) noexcept {
  const auto c = readStruct<SQL_DATE_STRUCT>(buffer);
  return {c.year, c.month, c.day};
}

SqlTimeStampStruct readSqlTimeStamp(const void* buffer) noexcept {
  const auto c = readStruct<SQL_TIMESTAMP_STRUCT>(buffer);
  // The fraction is passed on in ODBC's unit, billionths of a second, so 500000000 is half a
  // second.
  return {c.year, c.month, c.day, c.hour, c.minute, c.second, c.fraction};
}

SqlGuid readSqlGuid(const void* buffer) noexcept {
  const auto c = readStruct<SQLGUID>(buffer);
  SqlGuid out{c.Data1, c.Data2, c.Data3, {}};
  std::memcpy(out.data4.data(), c.Data4, out.data4.size());
  return out;
}

std::string sqlGuidToText(const SqlGuid& g) {
  // 32 hex digits, 4 hyphens and the terminating NUL make 37.
  char text[37];
  std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", g.data1,
                g.data2, g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4],
                g.data4[5], g.data4[6], g.data4[7]);
  return text;
}

std::string displaySqlDate(const SqlDateStruct& d, int precedence) {
  return support::RecordDisplay("SqlDateStruct")
      .field("_sdsYear", num(d.year))
      .field("_sdsMonth", num(d.month))
      .field("_sdsDay", num(d.day))
      .finish(precedence);
}

std::string displaySqlTime(const SqlTimeStruct& t, int precedence) {
  return support::RecordDisplay("SqlTimeStruct")
      .field("_stsHour", num(t.hour))
      .field("_stsMinute", num(t.minute))
      .field("_stsSecond", num(t.second))
      .finish(precedence);
}

std::string displaySqlTimeStamp(const SqlTimeStampStruct& s, int precedence) {
  return support::RecordDisplay("SqlTimeStampStruct")
      .field("_stssYear", num(s.year))
      .field("_stssMonth", num(s.month))
      .field("_stssDay", num(s.day))
      .field("_stssHour", num(s.hour))
      .field("_stssMinute", num(s.minute))
      .field("_stssSecond", num(s.second))
      .field("_stssFraction", num(s.fraction))
      .finish(precedence);
}

std::string displaySqlGuid(const SqlGuid& g, int precedence) {
  // Folds the eight bytes into one number, first byte most significant: 0,0,0,0,0,0,1,2 gives 258.
  // A first byte of 0x80 or more exceeds the signed range, hence std::to_string below instead of
  // num.
  std::uint64_t d = 0;
  for (const std::uint8_t byte : g.data4) d = (d << 8) | byte;
  return support::RecordDisplay("SqlGuid")
      .field("_sgA", num(g.data1))
      .field("_sgB", num(g.data2))
      .field("_sgC", num(g.data3))
      .field("_sgD", std::to_string(d))
      .finish(precedence);
}

}  // namespace lumra::odbc
