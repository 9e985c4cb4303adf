#pragma once
// The result cell (entity::Field) of a driver value, as results, previews and statistics show it,
// and the dates and timestamps no cell can hold.
// Threads: pure functions.
#include <optional>
#include <string>

#include "Entity/Types/Field.hpp"
#include "Sql/Core/CellValue.hpp"
#include "Sql/Core/QueryContext.hpp"
#include "Support/Error.hpp"

namespace lumra::sql {

// A date cell holds a UtcTime, 100 ns ticks counted in 64 bits from 1970, which reach from
// -27258-04-19 21:11:54.5224192 to 31197-09-14 02:48:05.4775807 UTC. A cell holds the dates and
// timestamps of the whole centuries within that reach, -27200-01-01 to 31099-12-31 (year 0 is
// 1 BC): every date bucket of the statistics and charts, a century at the widest, then starts and
// ends within the reach too.
//
// The infinite dates and timestamps (dateInfinity) are held as the infinite instants
// (support::kInfiniteFuture, kInfinitePast), beyond the reach's centuries on their side.
//
// The failure for a value no cell of its column's kind can hold: a date or timestamp outside
// those days, named with the range, as "The date 35000-01-01 is outside the range a result can
// hold, -27200-01-01 to 31099-12-31." nullopt for every other value. Drivers ask at decoding, so
// that such a value fails its statement there.
std::optional<Failure> cellRangeFailure(const SqlValue& value);

// Thrown by sqlValueToCell for a value cellRangeFailure refuses; what() is that failure's text.
class CellRangeError : public support::Error {
 public:
  explicit CellRangeError(const std::string& message)
      : support::Error(support::ErrorKind::External, message) {}
};

// Texts stay texts; bytes become text with every malformed UTF-8 sequence replaced by U+FFFD;
// integers, doubles and decimals become the nearest double, except that a decimal beyond the
// largest double becomes the largest of its sign and a nonzero decimal below the smallest nonzero
// double that one of its sign (never an infinity or zero); booleans 0 or 1; a date that day at
// 00:00:00 UTC; a time of day the text HH:MM:SS (24:00:00 for the end of the day); a timestamp
// its instant; null NullF.
// Throws CellRangeError for a date or timestamp no cell can hold (cellRangeFailure): a column
// keeps its kind, so it can become no other cell either. Never fails otherwise.
entity::Field sqlValueToCell(const SqlValue& value);

}  // namespace lumra::sql
