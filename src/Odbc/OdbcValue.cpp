/*
 * Renders a cell as its constructor name followed by its payload. Visiting the variant fixes the
 * cell's type at compile time, and that type selects the formatter for the payload.
 */
#include "Odbc/OdbcValue.hpp"

#include <charconv>
#include <cstdlib>
#include <string_view>

#include "Support/Display/Display.hpp"

namespace lumra::odbc {
namespace {

using support::kArgumentPrecedence;

// Single precision keeps its own shortest digits: 0.1f shows as 0.1, not 0.10000000149011612.
std::string displayFloat(float value) {
  char buf[32];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  // Reading the float's digits back gives the double nearest to 0.1, whose shortest form is 0.1
  // again.
  const double widened = std::strtod(std::string(buf, res.ptr).c_str(), nullptr);
  // Only NaN differs from itself; it skips the trip through text and is widened directly.
  return support::displayDouble(value == value ? widened : static_cast<double>(value),
                                kArgumentPrecedence);
}

// A payload type without a branch of its own falls through to displayText, so a new one needs a
// branch here.
template <OdbcType T>
std::string displayPayload(const OdbcCell<T>& cell) {
  const auto& v = cell.value;
  using P = typename OdbcPayload<T>::type;
  if constexpr (T == OdbcType::REAL) {
    return displayFloat(v);
  } else if constexpr (std::is_same_v<P, double>) {
    return support::displayDouble(v, kArgumentPrecedence);
  } else if constexpr (std::is_integral_v<P>) {
    return support::displayInt(v, kArgumentPrecedence);
  } else if constexpr (std::is_same_v<P, OdbcDecimal>) {
    return displayOdbcDecimal(v);
  } else if constexpr (std::is_same_v<P, SqlGuid>) {
    return displaySqlGuid(v, kArgumentPrecedence);
  } else if constexpr (std::is_same_v<P, SqlDateStruct>) {
    return displaySqlDate(v, kArgumentPrecedence);
  } else if constexpr (std::is_same_v<P, OdbcTimeSpan>) {
    return displayOdbcTimeSpan(v, kArgumentPrecedence);
  } else if constexpr (std::is_same_v<P, SqlTimeStampStruct>) {
    return displaySqlTimeStamp(v, kArgumentPrecedence);
  } else if constexpr (T == OdbcType::BINARY || T == OdbcType::VARBINARY ||
                       T == OdbcType::LONGVARBINARY) {
    // Binary and text payloads are both std::string, so only the OdbcType tells them apart.
    return support::displayBytes(v);
  } else {
    return support::displayText(v);
  }
}

}  // namespace

std::string displayOdbcValue(const OdbcValue& value, int precedence) {
  return std::visit(
      [&](const auto& cell) {
        std::string name = "V_";
        name += odbcTypeName(cell.kType);
        // The payload is always formatted as an argument; the caller's precedence applies to the
        // whole.
        return support::displayConstructor(name, {displayPayload(cell)}, precedence);
      },
      value);
}

}  // namespace lumra::odbc
