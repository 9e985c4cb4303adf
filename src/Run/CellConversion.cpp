#include "Run/CellConversion.hpp"

#include <chrono>
#include <cstdio>
#include <type_traits>
#include <utility>

#include "Entity/Types/Utf8Text.hpp"

namespace lumra::run {

namespace {

using namespace std::chrono;

constexpr std::int64_t kPicosPerTick = sql::kPicosPerSecond / support::UtcTicks::period::den;

sys_days dayOf(const sql::DateValue& date) {
  const year_month_day day{year{static_cast<int>(date.year)},
                           month{static_cast<unsigned>(date.month)},
                           std::chrono::day{static_cast<unsigned>(date.day)}};
  return sys_days{day};
}

std::string timeOfDayText(const sql::TimeValue& time) {
  const std::int64_t seconds = time.picoseconds / sql::kPicosPerSecond;
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02lld", time.hour, time.minute,
                static_cast<long long>(seconds));
  return text;
}

template <class V>
entity::Field convert(V&& value) {
  using T = std::remove_cvref_t<V>;
  if constexpr (std::is_same_v<T, sql::TextValue>) {
    return entity::TextF{std::forward<V>(value).text};
  } else if constexpr (std::is_same_v<T, sql::BinaryValue> || std::is_same_v<T, sql::OtherValue>) {
    return entity::TextF{entity::lossyUtf8(value.bytes)};
  } else if constexpr (std::is_same_v<T, sql::IntValue>) {
    return entity::NumberF{static_cast<double>(value.value)};
  } else if constexpr (std::is_same_v<T, sql::DoubleValue>) {
    return entity::NumberF{value.value};
  } else if constexpr (std::is_same_v<T, sql::NumericValue>) {
    return entity::NumberF{value.value.toDouble()};
  } else if constexpr (std::is_same_v<T, sql::BoolValue>) {
    return entity::NumberF{value.value ? 1.0 : 0.0};
  } else if constexpr (std::is_same_v<T, sql::DateValue>) {
    return entity::DateF{entity::UtcTime(dayOf(value))};
  } else if constexpr (std::is_same_v<T, sql::TimeValue>) {
    return entity::TextF{timeOfDayText(value)};
  } else if constexpr (std::is_same_v<T, sql::TimestampValue>) {
    // Seconds of 60 or more (a leap second) stay on the value's own day.
    const auto ofDay =
        duration_cast<support::UtcTicks>(hours{value.time.hour} + minutes{value.time.minute}) +
        support::UtcTicks{value.time.picoseconds / kPicosPerTick};
    return entity::DateF{entity::UtcTime::onDay(dayOf(value.date), ofDay)};
  } else {
    static_assert(std::is_same_v<T, sql::NullValue>);
    return entity::NullF{};
  }
}

}  // namespace

entity::Field sqlValueToCell(const sql::SqlValue& value) {
  return std::visit([](const auto& v) { return convert(v); }, value);
}

entity::ColumnKind columnKind(sql::ColumnType type) noexcept {
  switch (type) {
    case sql::ColumnType::TextType:
    case sql::ColumnType::BinaryType:
    case sql::ColumnType::TimeType:
    case sql::ColumnType::OtherType:
      return entity::ColumnKind::TextT;
    case sql::ColumnType::IntType:
    case sql::ColumnType::DoubleType:
    case sql::ColumnType::NumericType:
    case sql::ColumnType::BoolType:
      return entity::ColumnKind::NumberT;
    case sql::ColumnType::DateType:
    case sql::ColumnType::TimestampType:
      return entity::ColumnKind::DateT;
  }
  return entity::ColumnKind::TextT;
}

entity::Column toResultColumn(const sql::HeaderColumn& column) {
  return entity::Column{column.name, columnKind(column.type)};
}

entity::Schema toResultColumns(const sql::QueryHeader& header) {
  entity::Schema columns;
  columns.reserve(header.size());
  for (const sql::HeaderColumn& column : header) columns.push_back(toResultColumn(column));
  return columns;
}

CellRow rowToCells(const sql::Row& row) {
  CellRow cells;
  cells.reserve(row.size());
  for (const sql::SqlValue& value : row) cells.push_back(sqlValueToCell(value));
  return cells;
}

CellRow rowToCells(sql::Row&& row) {
  CellRow cells;
  cells.reserve(row.size());
  for (sql::SqlValue& value : row) {
    cells.push_back(std::visit([](auto&& v) { return convert(std::move(v)); }, std::move(value)));
  }
  return cells;
}

}  // namespace lumra::run
