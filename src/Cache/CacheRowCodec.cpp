/*
 * Converts rows cell by cell between entity::Field and SQLValue, with the column's kind choosing
 * which pairs are accepted. Encoding runs from encodeCacheRow through encodeCacheRowInto to
 * encodeCacheField, and decoding from decodeCacheRow to decodeCacheField. Both check the row's
 * length before they index the columns, and both stop at the first cell that does not fit. The
 * show functions build the failure texts, and the two microsecond conversions also serve the byte
 * form of shared results.
 */
#include "Cache/CacheRowCodec.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "Entity/Types/QuotedLiteral.hpp"
#include "Support/Json/Json.hpp"
#include "Support/Utf8.hpp"

namespace lumra::cache {

namespace {

using entity::ColumnKind;
// From this precedence on, a constructor with an argument, or a negative number, is put in
// parentheses: -1 is shown as "(-1)" at 11 and as "-1" at 0.
constexpr int kArgumentPrecedence = 11;

std::string wrapIf(bool wrap, std::string text) { return wrap ? "(" + text + ")" : text; }

// The 20.105 forms: the payload shown through its V wrapper ("TextF (TextV \"a\")").
std::string showCell(const entity::Field& cell) {
  // The text is never wrapped as a whole, because the callers place it inside parentheses or a
  // list of their own.
  return std::visit(
      [](const auto& c) -> std::string {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, entity::TextF>) {
          return "TextF " + entity::showsPrecTextV(kArgumentPrecedence, entity::TextV{c.text});
        } else if constexpr (std::is_same_v<T, entity::NumberF>) {
          return "NumberF " +
                 entity::showsPrecNumberV(kArgumentPrecedence, entity::NumberV{c.number});
        } else if constexpr (std::is_same_v<T, entity::DateF>) {
          return "DateF " + entity::showsPrecDateV(kArgumentPrecedence, entity::DateV{c.time});
        } else if constexpr (std::is_same_v<T, entity::DateTextF>) {
          return entity::showsPrecField(0, c);
        } else {
          return "NullF";
        }
      },
      cell);
}

std::string showInteger(int precedence, std::int64_t n) {
  return wrapIf(precedence >= kArgumentPrecedence && n < 0, std::to_string(n));
}

std::string showDouble(int precedence, double d) {
  // signbit also catches -0.0, which a comparison with zero would miss. A NaN may carry a sign bit
  // too, and is left without parentheses.
  return wrapIf(precedence >= kArgumentPrecedence && std::signbit(d) && !std::isnan(d),
                entity::showNumber(d));
}

// Items are joined by a comma without a space, and no items give "[]".
template <typename Item, typename Show>
std::string showList(std::span<const Item> items, Show show) {
  std::string out = "[";
  bool first = true;
  for (const Item& item : items) {
    if (!first) out += ',';
    first = false;
    out += show(item);
  }
  return out + "]";
}

std::string arityMismatch(std::span<const entity::Column> columns, std::string cells) {
  return "Arity mismatch in SQLite Table: " + entity::showColumns(columns) + " " + cells;
}

// A blob shown as text: each byte read as the character of the same code.
std::string quotedBytes(std::string_view bytes) {
  std::string asText;
  asText.reserve(bytes.size());
  // The cast keeps bytes from 0x80 up from turning negative. Byte 0xe9 becomes the character
  // U+00E9, so any blob can be shown as valid text.
  for (char byte : bytes) support::appendUtf8(asText, static_cast<unsigned char>(byte));
  return entity::quotedLiteral(asText);
}

std::string kindText(ColumnKind kind) { return std::string(entity::showColumnKind(kind)); }

// A date key's instant, or a date text's stored form; nullopt for any other bytes.
std::optional<entity::Field> decodeDateBlob(const std::string& bytes) {
  // The length alone decides the form. Bytes of a key's size that are no valid key are refused
  // here and not tried as a date text.
  if (bytes.size() == entity::kDateKeySize) {
    if (const auto time = entity::timeOfDateKey(bytes)) return entity::DateF{*time};
    return std::nullopt;
  }
  if (auto date = entity::DateText::fromStored(bytes)) return entity::DateTextF{std::move(*date)};
  return std::nullopt;
}

}  // namespace

std::int64_t utcTimeToMicros(entity::UtcTime time) noexcept {
  // The infinite instants are mapped before any arithmetic, so that they land exactly on the ends
  // of the count, from which microsToUTCTime gives them back.
  if (time == support::kInfiniteFuture) return std::numeric_limits<std::int64_t>::max();
  if (time == support::kInfinitePast) return std::numeric_limits<std::int64_t>::min();
  // POSIX time: an instant inside a leap second is stored as the first instant of the next day.
  return std::chrono::duration_cast<std::chrono::microseconds>(
             time.posixInstant().time_since_epoch())
      .count();
}

entity::UtcTime microsToUTCTime(std::int64_t micros) noexcept {
  // Saturates where the clock's ticks cannot hold the count (beyond about 29,000 years from 1970),
  // at the infinite instants, which the ends of the count stand for.
  constexpr std::int64_t kTicksPerMicro = support::UtcTicks::period::den / std::micro::den;
  // The division rounds down, so kLimit times kTicksPerMicro still fits in 64 bits. With ten ticks
  // to a microsecond the limit would be 922337203685477580.
  constexpr std::int64_t kLimit = INT64_MAX / kTicksPerMicro;
  if (micros > kLimit) return support::kInfiniteFuture;
  if (micros < -kLimit) return support::kInfinitePast;
  return entity::UtcTime(std::chrono::microseconds(micros));
}

std::optional<std::string_view> dateCellBytes(const entity::Field& cell, std::string& scratch) {
  if (const auto* d = std::get_if<entity::DateF>(&cell)) {
    entity::assignDateKey(scratch, d->time);
    return std::string_view(scratch);
  }
  if (const auto* t = std::get_if<entity::DateTextF>(&cell)) {
    return std::string_view(t->date.stored());
  }
  return std::nullopt;
}

std::string showsPrecSqlValue(int precedence, const SQLValue& value) {
  // Applies to the value as a whole. The number inside is shown at argument precedence in any
  // case, so SQLInteger -1 gives "SQLInteger (-1)" at 0 and "(SQLInteger (-1))" at 11. SQLNull has
  // no argument and is never wrapped.
  const bool wrap = precedence >= kArgumentPrecedence;
  return std::visit(
      [&](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, SQLInteger>) {
          return wrapIf(wrap, "SQLInteger " + showInteger(kArgumentPrecedence, v.value));
        } else if constexpr (std::is_same_v<T, SQLFloat>) {
          return wrapIf(wrap, "SQLFloat " + showDouble(kArgumentPrecedence, v.value));
        } else if constexpr (std::is_same_v<T, SQLText>) {
          return wrapIf(wrap, "SQLText " + entity::quotedLiteral(v.value));
        } else if constexpr (std::is_same_v<T, SQLBlob>) {
          return wrapIf(wrap, "SQLBlob " + quotedBytes(v.bytes));
        } else {
          return "SQLNull";
        }
      },
      value);
}

support::Outcome<SQLValue> encodeCacheField(const entity::Column& column,
                                            const entity::Field& cell) {
  // Tested before the kind, since a null fits any column.
  if (std::holds_alternative<entity::NullF>(cell)) return SQLValue{SQLNull{}};
  // A cell of the wrong kind leaves the switch by break and reaches the one failure below, so a
  // number in a text column is refused and not turned into text.
  switch (column.type) {
    case ColumnKind::TextT:
      if (const auto* t = std::get_if<entity::TextF>(&cell)) return SQLValue{SQLText{t->text}};
      break;
    case ColumnKind::NumberT:
      if (const auto* n = std::get_if<entity::NumberF>(&cell)) {
        return SQLValue{SQLFloat{n->number}};
      }
      break;
    case ColumnKind::DateT: {
      std::string key;
      if (const auto bytes = dateCellBytes(cell, key)) {
        // Copied, because for a DateF the bytes lie in key, which ends with this case.
        return SQLValue{SQLBlob{std::string(*bytes)}};
      }
      break;
    }
  }
  return support::Failure{"Field (" + entity::quotedLiteral(column.name) + "=" + showCell(cell) +
                          ") in Row doesn't match schema: " + kindText(column.type)};
}

// The values in out count only when nothing is returned: after a failure, out is empty or holds
// the cells before the one that failed.
std::optional<support::Failure> encodeCacheRowInto(std::span<const entity::Column> columns,
                                                   std::span<const entity::Field> row,
                                                   SqlRow& out) {
  // Clearing keeps the vector's capacity, so a buffer reused for rows of the same width need not
  // allocate its slots again.
  out.clear();
  if (columns.size() != row.size()) {
    return support::Failure{arityMismatch(columns, showList(row, showCell))};
  }
  out.reserve(row.size());
  for (std::size_t i = 0; i < row.size(); ++i) {
    support::Outcome<SQLValue> value = encodeCacheField(columns[i], row[i]);
    if (value.isFailure()) return std::move(value).failure();
    out.push_back(std::move(value).result());
  }
  return std::nullopt;
}

support::Outcome<SqlRow> encodeCacheRow(std::span<const entity::Column> columns,
                                        std::span<const entity::Field> row) {
  SqlRow values;
  if (auto failure = encodeCacheRowInto(columns, row, values)) return std::move(*failure);
  return values;
}

std::optional<std::string> schemaMismatch(std::span<const entity::Column> given,
                                          std::span<const entity::ColumnKind> stored) {
  // The counts are compared first, which makes stored[i] below a valid index.
  if (given.size() != stored.size()) {
    return "the schema has " + std::to_string(given.size()) + " column" +
           (given.size() == 1 ? "" : "s") + ", the result " + std::to_string(stored.size());
  }
  for (std::size_t i = 0; i < given.size(); ++i) {
    if (given[i].type == stored[i]) continue;
    // Reports the first column that differs, numbered from 1. The name is written as JSON so that
    // quotes and control characters in it are escaped.
    return "column " + std::to_string(i + 1) + " (" +
           support::writeJson(support::Json(given[i].name)) + ") is " +
           std::string(entity::columnKindJsonName(given[i].type)) + " in the schema, " +
           std::string(entity::columnKindJsonName(stored[i])) + " in the result";
  }
  return std::nullopt;
}

support::Outcome<entity::Field> decodeCacheField(const entity::Column& column,
                                                 const SQLValue& value) {
  if (std::holds_alternative<SQLNull>(value)) return entity::Field{entity::NullF{}};
  switch (column.type) {
    case ColumnKind::TextT:
      if (const auto* t = std::get_if<SQLText>(&value))
        return entity::Field{entity::TextF{t->value}};
      break;
    case ColumnKind::NumberT:
      if (const auto* f = std::get_if<SQLFloat>(&value)) {
        return entity::Field{entity::NumberF{f->value}};
      }
      if (const auto* i = std::get_if<SQLInteger>(&value)) {
        // A double holds whole numbers exactly up to 2^53, and larger ones may be rounded:
        // 9007199254740993 reads as 9007199254740992.
        return entity::Field{entity::NumberF{static_cast<double>(i->value)}};
      }
      break;
    case ColumnKind::DateT:
      if (const auto* b = std::get_if<SQLBlob>(&value)) {
        if (auto cell = decodeDateBlob(b->bytes)) return std::move(*cell);
        // A blob that is neither a key nor a stored date text ends in the failure below, which
        // shows its bytes.
        break;
      }
      if (const auto* i = std::get_if<SQLInteger>(&value)) {
        // The count is in microseconds, so 1500000 reads as one and a half seconds after the start
        // of 1970.
        return entity::Field{entity::DateF{microsToUTCTime(i->value)}};
      }
      break;
  }
  return support::Failure{
      "Field (" + entity::quotedLiteral(column.name) + "=" + showsPrecSqlValue(0, value) +
      ") in SQLite Database doesn't match the schema: " + kindText(column.type)};
}

support::Outcome<CacheRow> decodeCacheRow(std::span<const entity::Column> columns,
                                          std::span<const SQLValue> values) {
  if (columns.size() != values.size()) {
    return support::Failure{arityMismatch(
        columns, showList(values, [](const SQLValue& v) { return showsPrecSqlValue(0, v); }))};
  }
  CacheRow row;
  row.reserve(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    support::Outcome<entity::Field> cell = decodeCacheField(columns[i], values[i]);
    if (cell.isFailure()) return std::move(cell).failure();
    row.push_back(std::move(cell).result());
  }
  return row;
}

support::Outcome<CacheRow> decodeCacheRow(std::span<const entity::Column> columns,
                                          SqlRow&& values) {
  if (columns.size() != values.size())
    return decodeCacheRow(columns, std::span(std::as_const(values)));
  CacheRow row;
  row.reserve(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    auto* text = std::get_if<SQLText>(&values[i]);
    // Just a text in a text column is moved. Nulls, other kinds and mismatches go through
    // decodeCacheField, so both overloads give the same cells and failure texts.
    if (text != nullptr && columns[i].type == ColumnKind::TextT) {
      // The source text is left moved-from. If a later cell fails, the texts before it are already
      // gone from values, so the caller must not use the row again.
      row.push_back(entity::TextF{std::move(text->value)});
      continue;
    }
    support::Outcome<entity::Field> cell = decodeCacheField(columns[i], values[i]);
    if (cell.isFailure()) return std::move(cell).failure();
    row.push_back(std::move(cell).result());
  }
  return row;
}

}  // namespace lumra::cache
