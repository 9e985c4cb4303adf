/*
 * Turns a statement's current row into cell views in two tiers: stored forms that need no decoding
 * are viewed directly, and the rest are decoded into owned fields that the views refer to. Both
 * vectors are rebuilt on each read, and a decoding failure empties the cells so that no partial
 * row shows.
 */
#include "Cache/StoredRowView.hpp"

#include <string_view>

#include "Cache/CacheRowCodec.hpp"
#include "Entity/Types/DateText.hpp"

namespace lumra::cache {

namespace {

using entity::ColumnKind;

// The cell in place for the common stored forms; nullopt for any other, left to decodeCacheField.
std::optional<CellView> viewInPlace(ColumnKind kind, sqlite3_stmt* statement, int index) {
  // Asked before any value is fetched, because SQLite leaves the reported type undefined once an
  // accessor has converted the value.
  const int type = sqlite3_column_type(statement, index);
  if (type == SQLITE_NULL) return entity::NullF{};
  switch (kind) {
    case ColumnKind::TextT:
      if (type == SQLITE_TEXT) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
        // The size is asked for after the text, so it counts the bytes of that UTF-8 form, and
        // text with embedded NULs keeps its full length.
        const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, index));
        return TextView{text == nullptr ? std::string_view() : std::string_view(text, size)};
      }
      break;
    case ColumnKind::NumberT:
      if (type == SQLITE_FLOAT) return entity::NumberF{sqlite3_column_double(statement, index)};
      if (type == SQLITE_INTEGER) {
        return entity::NumberF{static_cast<double>(sqlite3_column_int64(statement, index))};
      }
      break;
    case ColumnKind::DateT:
      if (type == SQLITE_BLOB && static_cast<std::size_t>(sqlite3_column_bytes(statement, index)) ==
                                     entity::kDateKeySize) {
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, index));
        // A blob of the right size that yields no time falls through to the full decoder.
        if (const auto time =
                entity::timeOfDateKey(std::string_view(bytes, entity::kDateKeySize))) {
          return entity::DateF{*time};
        }
      }
      break;
  }
  return std::nullopt;
}

}  // namespace

std::optional<support::Failure> StoredRowView::read(std::span<const entity::Column> columns,
                                                    const SqliteStatement& statement) {
  cells_.clear();
  decoded_.clear();
  const int count = statement.columnCount();
  if (static_cast<std::size_t>(count) != columns.size()) {
    // With a wrong column count decodeCacheRow runs only for its failure value; cells_ stays empty
    // whatever it returns.
    SqlRow values;
    for (int i = 0; i < count; ++i) values.push_back(statement.column(i));
    return decodeCacheRow(columns, std::span(std::as_const(values))).failure();
  }
  // Reserved whole, so the views of decoded cells stay where they point.
  decoded_.reserve(columns.size());
  for (int i = 0; i < count; ++i) {
    const auto column = static_cast<std::size_t>(i);
    if (std::optional<CellView> cell = viewInPlace(columns[column].type, statement.get(), i)) {
      cells_.push_back(*cell);
      continue;
    }
    support::Outcome<entity::Field> cell = decodeCacheField(columns[column], statement.column(i));
    if (cell.isFailure()) {
      cells_.clear();
      return std::move(cell).failure();
    }
    decoded_.push_back(std::move(cell).result());
    cells_.push_back(viewOf(decoded_.back()));
  }
  return std::nullopt;
}

}  // namespace lumra::cache
