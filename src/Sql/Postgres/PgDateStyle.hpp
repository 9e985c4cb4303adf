#pragma once
// The date style of a PostgreSQL session, as the server reports its DateStyle ("ISO, MDY",
// "SQL, DMY", "Postgres, YMD", "German, DMY"), and the reading of the dates and timestamps the
// SQL, Postgres and German styles write:
//   SQL       02/03/2001   02/03/2001 04:05:06.789   02/03/2001 04:05:06.789 CET
//   Postgres  02-03-2001   Sat Feb 03 04:05:06.789 2001   Sat Feb 03 04:05:06.789 2001 CET
//   German    03.02.2001   03.02.2001 04:05:06.789   03.02.2001 04:05:06.789 CET
// each followed by " BC" for the years before 1 AD. Under DMY the SQL and Postgres styles put the
// day first ("03/02/2001", "03-02-2001", "Sat 03 Feb …"); under MDY and YMD the month. The ISO
// form has its own reader (PgDateTimeParse.hpp); a style's form is told apart from the others by
// its text, and the order the session has tells the day from the month where only it can.
// Threads: every function here is pure.
#include <cstdint>
#include <optional>
#include <string_view>

#include "Sql/Postgres/PgDateTimeParse.hpp"

namespace lumra::sql {

enum class PgDateOutput { Iso, Sql, Postgres, German };
enum class PgDateOrder { Mdy, Dmy, Ymd };

struct PgDateStyle {
  PgDateOutput output = PgDateOutput::Iso;
  PgDateOrder order = PgDateOrder::Mdy;
  friend bool operator==(const PgDateStyle&, const PgDateStyle&) = default;
};

// The style of a reported DateStyle (the output style, a comma and a blank, the order, as the
// server reports it); nullopt for any other text.
std::optional<PgDateStyle> parsePgDateStyle(std::string_view reported);

// What a date or timestamp in one of those styles' forms holds.
struct PgStyledDate {
  PgCivilDate date;  // the year as written: the era is not applied
  bool bc = false;
  PgTimeOfDay time;  // midnight for a date
  // A timestamp with time zone's zone: its abbreviation ("CET", "+04", "LMT"), or its offset
  // where the server wrote that instead.
  std::string_view zone;
  std::optional<PgZoneOffset> offset;
  // The day and month were told apart by the session's order alone (SQL dates and timestamps,
  // Postgres dates).
  bool byOrder = false;
};

enum class PgStyledKind { Date, Timestamp, TimestampWithZone };

// The text of kind in the SQL, Postgres or German style's form, the day and month read in order;
// nullopt for any other text (the ISO form among them) or a date that does not exist in the
// year as written or in its BC reading. zone views text.
std::optional<PgStyledDate> readPgStyledDate(std::string_view text, PgStyledKind kind,
                                             PgDateOrder order);

}  // namespace lumra::sql
