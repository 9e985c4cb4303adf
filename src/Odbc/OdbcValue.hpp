#pragma once
// One fetched, non-NULL cell: one alternative per OdbcType, selected at compile time by the
// type, so code that knows a column's type reads the payload without a check.
//
// Payloads: integers as bound (TINYINT 16-bit, SMALLINT 32-bit, INTEGER and BIGINT 64-bit, so
// unsigned columns keep their value), BIT as its byte, DOUBLE and FLOAT as double, REAL as float,
// DECIMAL and NUMERIC exact, text types as valid UTF-8, binary types as raw bytes, the date and
// timestamp records and GUID as read from the buffer, TIME as the signed span its text writes.
// Equality: exact for decimals, IEEE for floats (NaN unequal to itself, 0.0 equal to -0.0),
// byte for byte for texts.
// Threads: plain values.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Odbc/OdbcDecimal.hpp"
#include "Odbc/OdbcStructs.hpp"
#include "Odbc/OdbcTimeText.hpp"
#include "Odbc/OdbcType.hpp"

namespace lumra::odbc {

template <OdbcType T>
struct OdbcPayload {
  using type = std::string;  // the text and binary types
};
template <>
struct OdbcPayload<OdbcType::BIGINT> {
  using type = std::int64_t;
};
template <>
struct OdbcPayload<OdbcType::BIT> {
  using type = std::uint8_t;
};
template <>
struct OdbcPayload<OdbcType::DECIMAL> {
  using type = OdbcDecimal;
};
template <>
struct OdbcPayload<OdbcType::DOUBLE> {
  using type = double;
};
template <>
struct OdbcPayload<OdbcType::FLOAT> {
  using type = double;
};
template <>
struct OdbcPayload<OdbcType::GUID> {
  using type = SqlGuid;
};
template <>
struct OdbcPayload<OdbcType::INTEGER> {
  using type = std::int64_t;
};
template <>
struct OdbcPayload<OdbcType::NUMERIC> {
  using type = OdbcDecimal;
};
template <>
struct OdbcPayload<OdbcType::REAL> {
  using type = float;
};
template <>
struct OdbcPayload<OdbcType::SMALLINT> {
  using type = std::int32_t;
};
template <>
struct OdbcPayload<OdbcType::TINYINT> {
  using type = std::int16_t;
};
template <>
struct OdbcPayload<OdbcType::TYPE_DATE> {
  using type = SqlDateStruct;
};
template <>
struct OdbcPayload<OdbcType::TYPE_TIME> {
  using type = OdbcTimeSpan;
};
template <>
struct OdbcPayload<OdbcType::TYPE_TIMESTAMP> {
  using type = SqlTimeStampStruct;
};

// The cell of a column of type T ("V_" + the type's name in display forms).
template <OdbcType T>
struct OdbcCell {
  static constexpr OdbcType kType = T;
  typename OdbcPayload<T>::type value{};
  friend bool operator==(const OdbcCell&, const OdbcCell&) = default;
};

using OdbcValue = std::variant<
    OdbcCell<OdbcType::BIGINT>, OdbcCell<OdbcType::BINARY>, OdbcCell<OdbcType::BIT>,
    OdbcCell<OdbcType::CHAR>, OdbcCell<OdbcType::DECIMAL>, OdbcCell<OdbcType::DOUBLE>,
    OdbcCell<OdbcType::FLOAT>, OdbcCell<OdbcType::GUID>, OdbcCell<OdbcType::INTEGER>,
    OdbcCell<OdbcType::LONGVARBINARY>, OdbcCell<OdbcType::LONGVARCHAR>, OdbcCell<OdbcType::NUMERIC>,
    OdbcCell<OdbcType::REAL>, OdbcCell<OdbcType::SMALLINT>, OdbcCell<OdbcType::TINYINT>,
    OdbcCell<OdbcType::TYPE_DATE>, OdbcCell<OdbcType::TYPE_TIME>,
    OdbcCell<OdbcType::TYPE_TIMESTAMP>, OdbcCell<OdbcType::VARBINARY>, OdbcCell<OdbcType::VARCHAR>,
    OdbcCell<OdbcType::WCHAR>, OdbcCell<OdbcType::WLONGVARCHAR>, OdbcCell<OdbcType::WVARCHAR>,
    OdbcCell<OdbcType::UNKNOWN>>;

// The alternatives are declared in OdbcType order.
inline OdbcType odbcValueType(const OdbcValue& value) noexcept {
  return static_cast<OdbcType>(value.index());
}

// One fetched row: a cell per result column in order, nullopt for SQL NULL.
using OdbcRow = std::vector<std::optional<OdbcValue>>;

// "V_BIGINT (-42)", "V_VARCHAR \"a\"", "V_NUMERIC -1.5", parenthesised as a whole at the
// argument precedence.
std::string displayOdbcValue(const OdbcValue& value, int precedence = 0);

}  // namespace lumra::odbc
