#include "Odbc/OdbcColumnValue.hpp"

#include <sql.h>

#include <array>
#include <charconv>
#include <cstring>
#include <utility>

#include "Odbc/OdbcDiagnostics.hpp"
#include "Odbc/OdbcError.hpp"
#include "Odbc/OdbcText.hpp"
#include "Odbc/OdbcTimeText.hpp"
#include "Support/Utf8.hpp"

namespace lumra::odbc {
namespace {

template <class T>
T readScalar(const void* buffer) noexcept {
  T value;
  std::memcpy(&value, buffer, sizeof value);
  return value;
}

// The failure of a fetch whose TIME text is of no form a TIME is written in, in the words the
// MariaDB driver uses when its own conversion of a time text fails: the same SQLSTATE, native
// error and text.
[[noreturn]] void throwInvalidTime() {
  throw OdbcError(classifyOdbcError(
      {OdbcRoutine::SQLFetch, SQL_ERROR, {{"22007", 0, "Invalid datetime format"}}}));
}

OdbcTimeSpan readTime(std::string_view bytes) {
  const std::optional<OdbcTimeSpan> time = timeSpanFromText(bytes);
  if (!time) throwInvalidTime();
  return *time;
}

// The payload of a type whose payload is not a string.
template <OdbcType T>
typename OdbcPayload<T>::type readPayload(const void* buffer, std::string_view bytes) {
  using P = typename OdbcPayload<T>::type;
  if constexpr (std::is_same_v<P, SqlDateStruct>) {
    return readSqlDate(buffer);
  } else if constexpr (std::is_same_v<P, OdbcTimeSpan>) {
    return readTime(bytes);
  } else if constexpr (std::is_same_v<P, SqlTimeStampStruct>) {
    return readSqlTimeStamp(buffer);
  } else if constexpr (std::is_same_v<P, SqlGuid>) {
    return readSqlGuid(buffer);
  } else if constexpr (std::is_same_v<P, OdbcDecimal>) {
    return parseRational(bytes);
  } else {
    static_assert(std::is_arithmetic_v<P>);
    static_assert(sizeof(P) == 1 || sizeof(P) == 2 || sizeof(P) == 4 || sizeof(P) == 8);
    return readScalar<P>(buffer);
  }
}

// A cell already of the type takes the new value in place; only a cell of another type (or none)
// is made anew.
template <OdbcType T>
void readCellInto(const void* buffer, std::string_view bytes, std::optional<OdbcValue>& cell) {
  OdbcCell<T>* held = cell ? std::get_if<OdbcCell<T>>(&*cell) : nullptr;
  if constexpr (std::is_same_v<typename OdbcPayload<T>::type, std::string>) {
    if (held == nullptr)
      held = &std::get<OdbcCell<T>>(cell.emplace(std::in_place_type<OdbcCell<T>>));
    std::string& out = held->value;
    if constexpr (T == OdbcType::BINARY || T == OdbcType::VARBINARY ||
                  T == OdbcType::LONGVARBINARY) {
      out.assign(bytes);
    } else {
      support::assignLossyUtf8(out, bytes);
      if constexpr (T == OdbcType::CHAR || T == OdbcType::WCHAR) {
        out.resize(trimCharPadding(out).size());
      }
    }
  } else if (held != nullptr) {
    held->value = readPayload<T>(buffer, bytes);
  } else {
    cell.emplace(std::in_place_type<OdbcCell<T>>, OdbcCell<T>{readPayload<T>(buffer, bytes)});
  }
}

using CellWriter = void (*)(const void*, std::string_view, std::optional<OdbcValue>&);

template <std::size_t... I>
constexpr std::array<CellWriter, kOdbcTypeCount> makeWriters(std::index_sequence<I...>) {
  return {&readCellInto<static_cast<OdbcType>(I)>...};
}
constexpr auto kWriters = makeWriters(std::make_index_sequence<kOdbcTypeCount>{});

}  // namespace

OdbcDecimal parseRational(std::string_view text) {
  // Only ASCII digits, signs, points and exponent markers make a number, so bytes that are no
  // UTF-8 fail as their lossy text would; they are made text only to be shown.
  auto parsed = parseNumericText(text);
  if (auto* failure = std::get_if<NumericTextFailure>(&parsed)) {
    throw OdbcError(InvalidRationalValue{support::lossyUtf8(text), std::string(failure->message)});
  }
  return std::get<OdbcDecimal>(std::move(parsed));
}

double parseDoubleText(std::string_view text) {
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end) {
    throw OdbcError(InvalidRationalValue{support::lossyUtf8(text), "not a floating-point number"});
  }
  return value;
}

OdbcValue readColumnValue(OdbcType type, const void* buffer, std::string_view bytes) {
  std::optional<OdbcValue> cell;
  readColumnValueInto(type, buffer, bytes, cell);
  return std::move(*cell);
}

void readColumnValueInto(OdbcType type, const void* buffer, std::string_view bytes,
                         std::optional<OdbcValue>& cell) {
  kWriters[static_cast<std::size_t>(type)](buffer, bytes, cell);
}

}  // namespace lumra::odbc
