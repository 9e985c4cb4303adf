#pragma once
// The closed set of result-column data types the ODBC binding describes, binds and fetches, with
// the SQL type code each is recognised by, the C type it is bound as and its bind buffer size.
// Threads: constants and pure functions.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Support/Json/Json.hpp"

namespace lumra::odbc {

// Declared order is significant: equality, ordering and the tables below follow it.
enum class OdbcType : std::uint8_t {
  BIGINT,
  BINARY,
  BIT,
  CHAR,
  DECIMAL,
  DOUBLE,
  FLOAT,
  GUID,
  INTEGER,
  LONGVARBINARY,
  LONGVARCHAR,
  NUMERIC,
  REAL,
  SMALLINT,
  TINYINT,
  TYPE_DATE,
  TYPE_TIME,
  TYPE_TIMESTAMP,
  VARBINARY,
  VARCHAR,
  WCHAR,
  WLONGVARCHAR,
  WVARCHAR,
  UNKNOWN,
};
inline constexpr std::size_t kOdbcTypeCount = 24;

// Variable-length types get one fixed area per column; a longer value is read in pieces.
inline constexpr std::size_t kVariableBufferSize = 4096;

// How a connection's statements read DATE and TIMESTAMP columns: as the driver's date records,
// or as VARCHAR cells of the text the server writes for them. The text is for a server that
// keeps dates that are no calendar date (MySQL's 0000-00-00 without NO_ZERO_DATE, 2020-02-31 and
// 2020-00-15 under ALLOW_INVALID_DATES), which the MariaDB driver writes into a date record as
// NULL or as a date it has made of them, but into text as the server has them.
enum class DateColumns : std::uint8_t { Records, ServerText };

// How a connection's statements read DOUBLE and FLOAT columns: as the driver's doubles, or from the
// text the driver writes for them. The MariaDB driver writes the server's own text: a result
// column that declares its decimals (FLOAT(M,D), DOUBLE(M,D), their SUM and AVG, a ROUND to a
// count of digits) with as many of them, as the server's client prints it (-0.00 for a sum whose
// double is -7.45e-09), and any other with the shortest digits that read back as the same double.
// Either way the cells are DOUBLE or FLOAT cells of a double.
enum class DoubleColumns : std::uint8_t { Values, DriverText };

// How a column's bind buffer is shaped: an area of kVariableBufferSize bytes, or one element.
enum class BufferShape : std::uint8_t { ArrayOf, ValueOf };

// The type a driver's SQL type code (SQLDescribeCol's DataType) stands for; UNKNOWN for every
// code not in the table, including driver-specific ones.
OdbcType odbcTypeFromSqlType(std::int16_t sqlType) noexcept;

// The C type code (SQL_C_*) a column of this type is bound as. Integers are bound one size wider
// than their SQL type where the column may be unsigned (TINYINT as a 16-bit, SMALLINT as a 32-bit
// and INTEGER as a 64-bit integer), so 0..255 tinyints and unsigned ints never overflow the
// fetch. Exact numerics and every text type travel as narrow characters, and so does TIME, whose
// sign and hours beyond a day the time record has no room for.
std::int16_t odbcTypeCType(OdbcType type) noexcept;

BufferShape odbcTypeShape(OdbcType type) noexcept;

// Bytes of one buffer element: the fixed size of a ValueOf type, 1 for an ArrayOf type.
std::size_t odbcTypeElementSize(OdbcType type) noexcept;

// The whole bind buffer: kVariableBufferSize for ArrayOf types, the element size otherwise.
std::size_t columnBufferSize(OdbcType type) noexcept;

// True for the types that travel as characters, whose buffer ends in a terminating NUL.
bool odbcTypeIsText(OdbcType type) noexcept;

// The member name exactly as declared ("TYPE_TIMESTAMP").
std::string_view odbcTypeName(OdbcType type) noexcept;

// A bare JSON string holding the name.
support::Json odbcTypeToJson(OdbcType type);

}  // namespace lumra::odbc
