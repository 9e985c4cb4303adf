/*
 * Pins down the mapping from SQL type codes to OdbcType, the C type and buffer size a column is
 * fetched with, the reading of driver structs, and how values are displayed and compared. Expected
 * texts are written out as literals, so a change to a display format shows up here.
 */
#include <gtest/gtest.h>
#include <sqlext.h>

#include <array>
#include <cstring>
#include <limits>

#include "Odbc/OdbcStructs.hpp"
#include "Odbc/OdbcType.hpp"
#include "Odbc/OdbcValue.hpp"
#include "Support/Json/Json.hpp"

namespace lumra::odbc {
namespace {

TEST(OdbcTypeTest, MapsEverySqlTypeCodeAndNothingElse) {
  const std::array<std::pair<std::int16_t, OdbcType>, 23> known{{
      {-5, OdbcType::BIGINT},        {-2, OdbcType::BINARY},      {-7, OdbcType::BIT},
      {1, OdbcType::CHAR},           {3, OdbcType::DECIMAL},      {8, OdbcType::DOUBLE},
      {6, OdbcType::FLOAT},          {-11, OdbcType::GUID},       {4, OdbcType::INTEGER},
      {-4, OdbcType::LONGVARBINARY}, {-1, OdbcType::LONGVARCHAR}, {2, OdbcType::NUMERIC},
      {7, OdbcType::REAL},           {5, OdbcType::SMALLINT},     {-6, OdbcType::TINYINT},
      {91, OdbcType::TYPE_DATE},     {92, OdbcType::TYPE_TIME},   {93, OdbcType::TYPE_TIMESTAMP},
      {-3, OdbcType::VARBINARY},     {12, OdbcType::VARCHAR},     {-8, OdbcType::WCHAR},
      {-10, OdbcType::WLONGVARCHAR}, {-9, OdbcType::WVARCHAR},
  }};
  for (const auto& [code, type] : known) EXPECT_EQ(odbcTypeFromSqlType(code), type) << code;
  // Gaps next to the known codes, and both ends of the 16-bit range, fall back to UNKNOWN instead
  // of a neighbouring type: 91 to 93 are known, 90 and 94 are not.
  for (const int code : {0, 9, 10, 11, 13, 90, 94, -12, -150, -154, -155, -32768, 32767}) {
    EXPECT_EQ(odbcTypeFromSqlType(static_cast<std::int16_t>(code)), OdbcType::UNKNOWN) << code;
  }
}

TEST(OdbcTypeTest, BindsIntegersWideEnoughForUnsignedValues) {
  // A 0..255 tinyint or an unsigned int must not overflow the C type the fetch converts to.
  EXPECT_EQ(odbcTypeCType(OdbcType::TINYINT), SQL_C_SSHORT);
  // An unsigned 16-bit 65535 exceeds the 32767 of a signed short, so it is fetched as 32 bits;
  // INTEGER goes to 64 bits for the same reason, as 4294967295 exceeds a signed 32-bit value.
  EXPECT_EQ(odbcTypeCType(OdbcType::SMALLINT), SQL_C_SLONG);
  EXPECT_EQ(odbcTypeCType(OdbcType::INTEGER), SQL_C_SBIGINT);
  EXPECT_EQ(odbcTypeCType(OdbcType::BIGINT), SQL_C_SBIGINT);
  // Fetched as characters, a decimal keeps digits that a double would round away.
  EXPECT_EQ(odbcTypeCType(OdbcType::DECIMAL), SQL_C_CHAR);
  EXPECT_EQ(odbcTypeCType(OdbcType::WVARCHAR), SQL_C_CHAR);
  EXPECT_EQ(odbcTypeCType(OdbcType::LONGVARBINARY), SQL_C_BINARY);
  EXPECT_EQ(odbcTypeCType(OdbcType::FLOAT), SQL_C_DOUBLE);
  EXPECT_EQ(odbcTypeCType(OdbcType::REAL), SQL_C_FLOAT);
  EXPECT_EQ(columnBufferSize(OdbcType::VARCHAR), kVariableBufferSize);
  EXPECT_EQ(columnBufferSize(OdbcType::TYPE_TIMESTAMP), sizeof(SQL_TIMESTAMP_STRUCT));
  EXPECT_EQ(columnBufferSize(OdbcType::TYPE_DATE), sizeof(SQL_DATE_STRUCT));
  EXPECT_EQ(columnBufferSize(OdbcType::GUID), sizeof(SQLGUID));
  EXPECT_EQ(support::writeJson(odbcTypeToJson(OdbcType::TYPE_TIMESTAMP)), "\"TYPE_TIMESTAMP\"");
}

TEST(OdbcStructsTest, ReadsDriverLayoutsByField) {
  // The year is signed: its two bytes with all bits set read as -1, not 65535. The array is plain
  // bytes, so nothing aligns it for 16-bit fields.
  const unsigned char date[] = {0xFF, 0xFF, 0x0C, 0x00, 0x1F, 0x00};
  EXPECT_EQ(readSqlDate(date), (SqlDateStruct{-1, 12, 31}));

  SQL_TIMESTAMP_STRUCT stamp{2024, 2, 29, 23, 59, 58, 0xFFFFFFFFu};
  EXPECT_EQ(readSqlTimeStamp(&stamp), (SqlTimeStampStruct{2024, 2, 29, 23, 59, 58, 0xFFFFFFFFu}));

  SQLGUID guid{1, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
  EXPECT_EQ(sqlGuidToText(readSqlGuid(&guid)), "00000001-0000-0000-0000-000000000000");
  // The trailing eight bytes are packed with the first as the most significant, giving
  // 0x0102030405060708, which is 72623859790382856. As text, their first two form the fourth group
  // and the other six the last.
  SQLGUID mixed{0x12345678, 0x9abc, 0xdef0, {1, 2, 3, 4, 5, 6, 7, 8}};
  const SqlGuid read = readSqlGuid(&mixed);
  EXPECT_EQ(sqlGuidToText(read), "12345678-9abc-def0-0102-030405060708");
  EXPECT_EQ(displaySqlGuid(read),
            "SqlGuid {_sgA = 305419896, _sgB = 39612, _sgC = 57072, _sgD = 72623859790382856}");
}

TEST(OdbcValueTest, DisplaysPayloadsAtArgumentPrecedence) {
  // A negative integer or double is put in parentheses, but a negative decimal is not: 15 times
  // ten to the -1 shows as -1.5. The BINARY entry passes a length of 3 because its first byte is
  // NUL; its 0xFF appears as the decimal 255.
  const std::vector<std::pair<OdbcValue, std::string>> cases = {
      {OdbcCell<OdbcType::BIGINT>{-42}, "V_BIGINT (-42)"},
      {OdbcCell<OdbcType::BIT>{255}, "V_BIT 255"},
      {OdbcCell<OdbcType::TINYINT>{-128}, "V_TINYINT (-128)"},
      {OdbcCell<OdbcType::NUMERIC>{OdbcDecimal(true, "15", -1)}, "V_NUMERIC -1.5"},
      {OdbcCell<OdbcType::DOUBLE>{-2.5}, "V_DOUBLE (-2.5)"},
      {OdbcCell<OdbcType::REAL>{0.1f}, "V_REAL 0.1"},
      {OdbcCell<OdbcType::VARCHAR>{"a\"b"}, "V_VARCHAR \"a\\\"b\""},
      {OdbcCell<OdbcType::CHAR>{""}, "V_CHAR \"\""},
      {OdbcCell<OdbcType::BINARY>{std::string("\0A\xFF", 3)}, "V_BINARY \"\\NULA\\255\""},
      {OdbcCell<OdbcType::TYPE_DATE>{{2024, 1, 31}},
       "V_TYPE_DATE (SqlDateStruct {_sdsYear = 2024, _sdsMonth = 1, _sdsDay = 31})"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(displayOdbcValue(value), text) << text;
  EXPECT_EQ(displayOdbcValue(OdbcCell<OdbcType::BIGINT>{-42}, 11), "(V_BIGINT (-42))");
}

TEST(OdbcValueTest, ComparesDecimalsExactlyAndFloatsByIeee) {
  using Dec = OdbcCell<OdbcType::DECIMAL>;
  // 15 times ten to the -1 and 150 times ten to the -2 are both 1.5, so equality goes by value,
  // not by digits and exponent.
  EXPECT_EQ(OdbcValue(Dec{OdbcDecimal(false, "15", -1)}),
            OdbcValue(Dec{OdbcDecimal(false, "150", -2)}));
  EXPECT_NE(OdbcValue(Dec{OdbcDecimal(false, "15", -1)}),
            OdbcValue(Dec{OdbcDecimal(true, "15", -1)}));
  // A huge exponent is compared without forming its power of ten.
  EXPECT_NE(OdbcDecimal(false, "1", std::numeric_limits<std::int64_t>::max()),
            OdbcDecimal(false, "1", std::numeric_limits<std::int64_t>::min()));
  EXPECT_LT(OdbcDecimal(false, "1", std::numeric_limits<std::int64_t>::min()),
            OdbcDecimal(false, "1", 0));
  using D = OdbcCell<OdbcType::DOUBLE>;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A comparison of bits would fail both this check and the next: it would find the same NaN equal
  // and the two zeros different.
  EXPECT_NE(OdbcValue(D{nan}), OdbcValue(D{nan}));
  EXPECT_EQ(OdbcValue(D{0.0}), OdbcValue(D{-0.0}));
  EXPECT_NE(OdbcValue(OdbcCell<OdbcType::VARCHAR>{"a"}),
            OdbcValue(OdbcCell<OdbcType::VARCHAR>{"A"}));
  // Same payload, different type: different values.
  EXPECT_NE(OdbcValue(OdbcCell<OdbcType::CHAR>{"a"}), OdbcValue(OdbcCell<OdbcType::VARCHAR>{"a"}));
}

}  // namespace
}  // namespace lumra::odbc
