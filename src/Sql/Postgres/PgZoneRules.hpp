#pragma once
// The rules of a PostgreSQL session's time zone (its TimeZone setting, as the server reports it):
// which UTC offset and abbreviation are in effect at each instant. The server writes a time with
// time zone in the SQL, Postgres and German date styles with the zone's abbreviation ("CEST",
// "LMT", "+04") instead of its offset, and the driver turns such a text back into an instant
// through these rules.
//
// A zone name is read from the time zone database the system keeps ($TZDIR, else
// /usr/share/zoneinfo: TZif files, which the server's packaged builds read too), the rest of time
// after its last transition from the file's POSIX TZ rule; a TimeZone the database does not
// hold is read as a POSIX TZ text ("<+05:30>-05:30", "UTC+3", "XXX3YYY,M3.2.0,M11.1.0"), as the
// server reads it.
// Threads: immutable once made; any number of threads may read one.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumra::sql {

// One kind of local time of a zone: its offset east of UTC and its abbreviation.
struct PgZoneType {
  std::int32_t offsetSeconds = 0;
  bool daylight = false;
  std::string abbreviation;
  friend bool operator==(const PgZoneType&, const PgZoneType&) = default;
};

// A POSIX TZ rule: standard time, and daylight time between two moments of each year.
struct PgPosixZone {
  // A day of the year: the Julian day 1 to 365 (February 29 never counted), the day 0 to 365
  // (counted), or the week'th (1 to 4, 5 the last) weekday (0 Sunday) of a month.
  struct Day {
    enum class Kind { Julian, ZeroBased, MonthWeekDay };
    Kind kind = Kind::MonthWeekDay;
    int day = 0;  // Julian and ZeroBased; the weekday for MonthWeekDay
    int month = 0;
    int week = 0;
  };
  struct Change {
    Day day;
    std::int32_t localSeconds = 7200;  // after the day's local midnight (may be negative or >24h)
  };
  PgZoneType standard;
  std::optional<PgZoneType> daylight;
  Change start;  // into daylight time, in standard time
  Change end;    // back, in daylight time
};

// A POSIX TZ text's rule; nullopt when the text is not one, or names daylight time without the
// rule of when it applies.
std::optional<PgPosixZone> parsePgPosixZone(std::string_view text);

class PgZoneRules {
 public:
  // The rules of a TimeZone setting; nullopt when neither the time zone database nor a POSIX TZ
  // reading gives any (a file that is no TZif file, or one with leap seconds, gives none).
  static std::optional<PgZoneRules> forTimeZone(std::string_view timeZone);
  // The rules of a TZif file's bytes; nullopt when they are no TZif data this reads.
  static std::optional<PgZoneRules> fromTzif(std::string_view bytes);
  static PgZoneRules fromPosix(PgPosixZone zone);

  // The local time type in effect at the instant (seconds since 1970-01-01 00:00 UTC).
  const PgZoneType& typeAt(std::int64_t utcSeconds) const;

  // The UTC offset of a local time (seconds since 1970-01-01 00:00 on the zone's clock) that the
  // server wrote with this abbreviation: the one type of that abbreviation in effect at the
  // instant it names. nullopt when none is, or when two are (the zone went back an hour without
  // changing its abbreviation: the text names either instant).
  std::optional<std::int32_t> offsetOf(std::int64_t localSeconds,
                                       std::string_view abbreviation) const;

 private:
  PgZoneRules() = default;
  // The type of the POSIX rule at the instant.
  const PgZoneType& posixTypeAt(std::int64_t utcSeconds) const;

  std::vector<std::int64_t> transitions_;  // ascending instants
  std::vector<std::uint8_t> typeAfter_;    // the type from each transition on
  std::vector<PgZoneType> types_;          // types_[0] before the first transition
  std::optional<PgPosixZone> rest_;        // after the last transition (or throughout)
};

}  // namespace lumra::sql
