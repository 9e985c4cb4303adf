#pragma once
// The compact byte form of result rows, sent as the body of a shared result's upload: each cell
// a presence byte (0x00: null; anything else: a value follows), then for a text its UTF-8 byte
// length as a big-endian signed 64-bit integer and the bytes, for a number the 8 big-endian
// bytes of its IEEE binary64 bits, for a date its microseconds since 1970 as a big-endian
// signed 64-bit integer. A row is its cells in order, rows are simply concatenated; reading back
// needs the column list.
// Threads: pure functions; a BinaryRowReader or a stream is used by one thread at a time.
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "Cache/CacheRowCodec.hpp"
#include "Cache/ResultSource.hpp"
#include "Entity/Types/Column.hpp"
#include "Entity/Types/Field.hpp"
#include "Support/Stream.hpp"

namespace lumra::cache {

// A DateTextF has no bytes in this form (a date is an instant's microseconds): appendField,
// putField and putRow throw support::Error for one, and encodeRowStream fails, naming it.
void appendField(std::string& out, const entity::Field& cell);
std::string putField(const entity::Field& cell);
// The cells' bytes in order; no bytes for an empty row.
std::string putRow(std::span<const entity::Field> row);

// Reads one cell or row from the front of input and, on success, moves input past it.
// Failures: "too few bytes", "Failed reading: getBytes: negative length requested",
// "Failed reading: invalid UTF-8 ...", and for no columns
// "Failed reading: Can't read results with empty schema.".
support::Outcome<entity::Field> getField(entity::ColumnKind kind, std::string_view& input);
support::Outcome<CacheRow> getRow(std::span<const entity::Column> columns, std::string_view& input);

// Reads rows from input that arrives in pieces; a row may straddle pieces.
class BinaryRowReader {
 public:
  explicit BinaryRowReader(std::vector<entity::Column> columns) : columns_(std::move(columns)) {}
  void feed(std::string_view piece) { pending_.append(piece); }
  // The next whole row; nullopt when more input is needed (or, at the end of input, when nothing
  // is left). At the end of input, a partial row fails with "too few bytes".
  std::optional<support::Outcome<CacheRow>> next(bool endOfInput);

 private:
  std::vector<entity::Column> columns_;
  std::string pending_;
  std::size_t consumed_ = 0;
};

// One byte string per row of rows, each holding that row's putRow bytes; a batch that holds a
// DateTextF fails the stream with "The result cannot be shared: it holds the date 0000-00-00,
// which a shared result has no form for.".
std::unique_ptr<support::Stream<std::string>> encodeRowStream(std::unique_ptr<CacheRowStream> rows);

}  // namespace lumra::cache
