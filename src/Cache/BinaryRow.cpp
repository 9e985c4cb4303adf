/*
 * Turns cells into bytes by appending to a string, and reads them back from the front of a view.
 * The readers work on a copy of the view and assign it back on success, so a failed read leaves
 * the caller's position where it was. BinaryRowReader relies on this: a row cut off by the end of
 * a piece is read again from its first byte once more input has been fed. encodeRowStream looks
 * for date texts before it encodes a batch, so it reports them as a stream failure and not as the
 * exception appendField throws.
 */
#include "Cache/BinaryRow.hpp"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "Support/Error.hpp"
#include "Support/Utf8.hpp"

namespace lumra::cache {

namespace {

// BinaryRowReader::next compares failure messages with this text to tell a row that is still
// arriving from a broken one, so no other failure may use the same words.
constexpr std::string_view kTooFewBytes = "too few bytes";

// Highest byte first: 258 is written as six 00 bytes, then 01 02.
void appendBigEndian(std::string& out, std::uint64_t value) {
  for (int shift = 56; shift >= 0; shift -= 8) {
    out += static_cast<char>((value >> shift) & 0xff);
  }
}

std::optional<std::uint64_t> readBigEndian(std::string_view& input) {
  if (input.size() < 8) return std::nullopt;
  std::uint64_t value = 0;
  // Without the cast to unsigned char, a byte such as 0xff could be sign-extended and set all the
  // higher bits of value.
  for (int i = 0; i < 8; ++i) value = (value << 8) | static_cast<unsigned char>(input[i]);
  input.remove_prefix(8);
  return value;
}

std::string unsharedDateText(const entity::DateTextF& cell) {
  return "The result cannot be shared: it holds the date " + std::string(cell.date.text()) +
         ", which a shared result has no form for.";
}

// The pointer returned points into rows and is valid as long as they are.
const entity::DateTextF* firstDateText(std::span<const CacheRow> rows) {
  for (const CacheRow& row : rows) {
    for (const entity::Field& cell : row) {
      if (const auto* date = std::get_if<entity::DateTextF>(&cell)) return date;
    }
  }
  return nullptr;
}

}  // namespace

void appendField(std::string& out, const entity::Field& cell) {
  std::visit(
      [&](const auto& c) {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, entity::NullF>) {
          out += '\0';
        } else {
          out += '\x01';
          if constexpr (std::is_same_v<T, entity::TextF>) {
            appendBigEndian(out, c.text.size());
            out += c.text;
          } else if constexpr (std::is_same_v<T, entity::NumberF>) {
            appendBigEndian(out, std::bit_cast<std::uint64_t>(c.number));
          } else if constexpr (std::is_same_v<T, entity::DateF>) {
            // The cast keeps the two's complement bits, so one microsecond before 1970 (-1)
            // becomes eight ff bytes, and getField casts back.
            appendBigEndian(out, static_cast<std::uint64_t>(utcTimeToMicros(c.time)));
          } else {
            // A further alternative added to entity::Field stops the build here until it is given
            // a byte form.
            static_assert(std::is_same_v<T, entity::DateTextF>);
            throw support::Error(support::ErrorKind::Internal, unsharedDateText(c));
          }
        }
      },
      cell);
}

std::string putField(const entity::Field& cell) {
  std::string out;
  appendField(out, cell);
  return out;
}

std::string putRow(std::span<const entity::Field> row) {
  std::string out;
  for (const entity::Field& cell : row) appendField(out, cell);
  return out;
}

support::Outcome<entity::Field> getField(entity::ColumnKind kind, std::string_view& input) {
  std::string_view rest = input;
  if (rest.empty()) return support::Failure{std::string(kTooFewBytes)};
  const char presence = rest.front();
  rest.remove_prefix(1);
  if (presence == '\0') {
    input = rest;
    return entity::Field{entity::NullF{}};
  }
  // Read before the kind is looked at, since the three kinds all start with eight bytes: a length,
  // a double's bits or a microsecond count.
  const std::optional<std::uint64_t> word = readBigEndian(rest);
  if (!word) return support::Failure{std::string(kTooFewBytes)};
  switch (kind) {
    case entity::ColumnKind::TextT: {
      const auto length = static_cast<std::int64_t>(*word);
      if (length < 0)
        return support::Failure{"Failed reading: getBytes: negative length requested"};
      // Checked before anything is taken, so a huge length costs nothing.
      if (static_cast<std::uint64_t>(length) > rest.size()) {
        return support::Failure{std::string(kTooFewBytes)};
      }
      const std::string_view bytes = rest.substr(0, static_cast<std::size_t>(length));
      if (auto bad = support::firstInvalidUtf8(bytes)) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned char>(bytes[*bad]));
        return support::Failure{"Failed reading: invalid UTF-8 byte 0x" + std::string(hex) +
                                " at offset " + std::to_string(*bad)};
      }
      input = rest.substr(bytes.size());
      return entity::Field{entity::TextF{std::string(bytes)}};
    }
    case entity::ColumnKind::NumberT:
      input = rest;
      return entity::Field{entity::NumberF{std::bit_cast<double>(*word)}};
    case entity::ColumnKind::DateT:
      input = rest;
      return entity::Field{entity::DateF{microsToUTCTime(static_cast<std::int64_t>(*word))}};
  }
  return support::Failure{"Failed reading: unknown column kind"};
}

support::Outcome<CacheRow> getRow(std::span<const entity::Column> columns,
                                  std::string_view& input) {
  // A row without cells takes no bytes, so a reader could return empty rows forever without moving
  // through its input.
  if (columns.empty())
    return support::Failure{"Failed reading: Can't read results with empty schema."};
  std::string_view rest = input;
  CacheRow row;
  row.reserve(columns.size());
  for (const entity::Column& column : columns) {
    support::Outcome<entity::Field> cell = getField(column.type, rest);
    if (cell.isFailure()) return std::move(cell).failure();
    row.push_back(std::move(cell).result());
  }
  input = rest;
  return row;
}

std::optional<support::Outcome<CacheRow>> BinaryRowReader::next(bool endOfInput) {
  std::string_view input(pending_);
  input.remove_prefix(consumed_);
  if (input.empty() && endOfInput) return std::nullopt;
  const std::size_t before = input.size();
  support::Outcome<CacheRow> row = getRow(columns_, input);
  // Other failures, such as invalid UTF-8, are returned at once, as more input cannot mend them.
  // They leave consumed_ unchanged, so a further call meets the same bytes again.
  if (row.isFailure() && row.failure().message == kTooFewBytes && !endOfInput) return std::nullopt;
  consumed_ += before - input.size();
  // Read bytes stay at the front of pending_ until it is used up, which avoids shifting the
  // remainder after each row. The row's cells own copies of their text, so clearing the buffer
  // does not affect them.
  if (consumed_ == pending_.size()) {
    pending_.clear();
    consumed_ = 0;
  }
  return row;
}

std::unique_ptr<support::Stream<std::string>> encodeRowStream(
    std::unique_ptr<CacheRowStream> rows) {
  std::shared_ptr<CacheRowStream> source = std::move(rows);  // shared by the two callables
  return support::makeStream<std::string>(
      [source]() -> support::Outcome<std::optional<std::vector<std::string>>> {
        auto pulled = source->next();
        if (pulled.isFailure()) return std::move(pulled).failure();
        if (!pulled.result()) return std::optional<std::vector<std::string>>{};
        // The whole batch is searched before a row is encoded, so a failing batch yields none of
        // its rows.
        if (const auto* date = firstDateText(*pulled.result())) {
          return support::Failure{unsharedDateText(*date)};
        }
        std::vector<std::string> bytes;
        bytes.reserve(pulled.result()->size());
        for (const CacheRow& row : *pulled.result()) bytes.push_back(putRow(row));
        return std::optional<std::vector<std::string>>{std::move(bytes)};
      },
      [source]() { return source->close(); });
}

}  // namespace lumra::cache
