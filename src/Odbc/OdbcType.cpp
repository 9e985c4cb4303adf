/*
 * Holds one table row per column type and answers questions about a type from its row. Lookups by
 * type index the table directly with the enum's value, while the lookup by SQL code searches it
 * from the front.
 */
#include "Odbc/OdbcType.hpp"

#include <sql.h>
#include <sqlext.h>

namespace lumra::odbc {
namespace {

struct TypeRow {
  std::string_view name;
  std::int16_t sqlType;
  std::int16_t cType;
  BufferShape shape;
  std::size_t elementSize;
};

// Three 16-bit fields.
constexpr std::size_t kDateSize = 6;
// Six 16-bit fields take 12 bytes and the 32-bit fraction the other 4.
constexpr std::size_t kTimestampSize = 16;
constexpr std::size_t kGuidSize = 16;

using enum BufferShape;
// Rows must stand in OdbcType's declared order, because row() and the search both convert between
// index and enum value. A row too many does not compile, but a missing one would leave a zeroed
// row at the end.
constexpr std::array<TypeRow, kOdbcTypeCount> kTypes{{
    {"BIGINT", SQL_BIGINT, SQL_C_SBIGINT, ValueOf, 8},
    {"BINARY", SQL_BINARY, SQL_C_BINARY, ArrayOf, 1},
    {"BIT", SQL_BIT, SQL_C_BIT, ValueOf, 1},
    {"CHAR", SQL_CHAR, SQL_C_CHAR, ArrayOf, 1},
    {"DECIMAL", SQL_DECIMAL, SQL_C_CHAR, ArrayOf, 1},
    {"DOUBLE", SQL_DOUBLE, SQL_C_DOUBLE, ValueOf, 8},
    {"FLOAT", SQL_FLOAT, SQL_C_DOUBLE, ValueOf, 8},
    {"GUID", SQL_GUID, SQL_C_GUID, ValueOf, kGuidSize},
    {"INTEGER", SQL_INTEGER, SQL_C_SBIGINT, ValueOf, 8},
    {"LONGVARBINARY", SQL_LONGVARBINARY, SQL_C_BINARY, ArrayOf, 1},
    {"LONGVARCHAR", SQL_LONGVARCHAR, SQL_C_CHAR, ArrayOf, 1},
    {"NUMERIC", SQL_NUMERIC, SQL_C_CHAR, ArrayOf, 1},
    {"REAL", SQL_REAL, SQL_C_FLOAT, ValueOf, 4},
    {"SMALLINT", SQL_SMALLINT, SQL_C_SLONG, ValueOf, 4},
    {"TINYINT", SQL_TINYINT, SQL_C_SSHORT, ValueOf, 2},
    {"TYPE_DATE", SQL_TYPE_DATE, SQL_C_TYPE_DATE, ValueOf, kDateSize},
    {"TYPE_TIME", SQL_TYPE_TIME, SQL_C_CHAR, ArrayOf, 1},
    {"TYPE_TIMESTAMP", SQL_TYPE_TIMESTAMP, SQL_C_TYPE_TIMESTAMP, ValueOf, kTimestampSize},
    {"VARBINARY", SQL_VARBINARY, SQL_C_BINARY, ArrayOf, 1},
    {"VARCHAR", SQL_VARCHAR, SQL_C_CHAR, ArrayOf, 1},
    {"WCHAR", SQL_WCHAR, SQL_C_CHAR, ArrayOf, 1},
    {"WLONGVARCHAR", SQL_WLONGVARCHAR, SQL_C_CHAR, ArrayOf, 1},
    {"WVARCHAR", SQL_WVARCHAR, SQL_C_CHAR, ArrayOf, 1},
    {"UNKNOWN", 0, SQL_C_CHAR, ArrayOf, 1},
}};

// The index is unchecked, so type must be a declared member.
const TypeRow& row(OdbcType type) noexcept { return kTypes[static_cast<std::size_t>(type)]; }

}  // namespace

OdbcType odbcTypeFromSqlType(std::int16_t sqlType) noexcept {
  // Leaves out the last row: UNKNOWN's 0 is a filler rather than a code to match, and an unmatched
  // code ends there anyway.
  for (std::size_t i = 0; i + 1 < kOdbcTypeCount; ++i) {
    if (kTypes[i].sqlType == sqlType) return static_cast<OdbcType>(i);
  }
  return OdbcType::UNKNOWN;
}

std::int16_t odbcTypeCType(OdbcType type) noexcept { return row(type).cType; }
BufferShape odbcTypeShape(OdbcType type) noexcept { return row(type).shape; }
std::size_t odbcTypeElementSize(OdbcType type) noexcept { return row(type).elementSize; }

std::size_t columnBufferSize(OdbcType type) noexcept {
  // TYPE_DATE gives 6, VARCHAR 4096.
  return row(type).shape == ArrayOf ? kVariableBufferSize : row(type).elementSize;
}

bool odbcTypeIsText(OdbcType type) noexcept {
  // The shape alone would not do: the binary types are areas too, but are bound as SQL_C_BINARY.
  return row(type).shape == ArrayOf && row(type).cType == SQL_C_CHAR;
}

std::string_view odbcTypeName(OdbcType type) noexcept { return row(type).name; }

support::Json odbcTypeToJson(OdbcType type) { return support::Json(odbcTypeName(type)); }

}  // namespace lumra::odbc
