/*
 * Turns a time zone setting into rules that can be asked two ways: which offset and abbreviation
 * hold at a UTC instant, and which offset a local time with a given abbreviation had. A zone
 * file's bytes fill a sorted table of transitions and, from the footer, an optional yearly rule; a
 * POSIX text fills the yearly rule alone. typeAt() chooses between table and rule, and offsetOf()
 * works backwards by testing candidate offsets through typeAt(). The calendar helpers count days
 * from 1970-01-01, and the two readers move a position through borrowed text. Input that cannot be
 * read ends in nullopt.
 */
#include "Sql/Postgres/PgZoneRules.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>

#include "Support/WholeFile.hpp"

namespace lumra::sql {
namespace {

// Where the system keeps its time zone database (the files the server's packaged builds read).
constexpr std::string_view kZoneInfoFolder = "/usr/share/zoneinfo";
// No zone file comes near this; a larger one is not read.
constexpr std::size_t kMaxZoneFileBytes = 1 << 20;
constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::int32_t kSecondsPerHour = 3600;
// A POSIX TZ time of a change may reach a week either side of the day (the TZif extension).
constexpr int kMaxChangeHours = 167;

// Rounds towards negative infinity, where plain division rounds towards zero. Second -1 divided by
// 86400 must give day -1, not day 0, or times before 1970 would land on the wrong day. b must not
// be zero.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) noexcept {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

bool isLeapYear(std::int64_t year) noexcept {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int monthLength(std::int64_t year, int month) noexcept {
  constexpr std::array<int, 12> kLengths{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : kLengths[static_cast<std::size_t>(month - 1)];
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t daysFromCivil(std::int64_t year, int month, int day) noexcept {
  // The year is counted from March, so a leap day falls at its end and shifts no later month.
  // January and February therefore belong to the year before.
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = floorDiv(year, 400);
  const std::int64_t yoe = year - era * 400;
  // With March as month 0, (153 * m + 2) / 5 is the number of days before month m: 31 for April,
  // 306 for January.
  const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 146097 is the length of a 400-year era, and 719468 the distance from 0000-03-01 to 1970-01-01.
  // For 1970-01-01 itself the year is 1969, era 4, yoe 369, doy 306 and doe 135080, so 584388 +
  // 135080 - 719468 gives 0.
  return era * 146'097 + doe - 719'468;
}

// The proleptic Gregorian year of a day since 1970-01-01.
std::int64_t yearOfDay(std::int64_t days) noexcept {
  const std::int64_t z = days + 719'468;
  const std::int64_t era = floorDiv(z, 146'097);
  const std::int64_t doe = z - era * 146'097;
  // The corrections take out the leap days passed so far, so that dividing by 365 does not run
  // into the next year early. The last day of the first four years, doe 1460, becomes 1459 and
  // still gives year 3.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  // Months 10 and 11 of the March-based year are January and February, which the civil calendar
  // puts in the next year.
  return yoe + era * 400 + (mp >= 10 ? 1 : 0);
}

// The day since 1970-01-01 a rule's day names in year.
std::int64_t dayOfChange(const PgPosixZone::Day& day, std::int64_t year) noexcept {
  const std::int64_t january1 = daysFromCivil(year, 1, 1);
  switch (day.kind) {
    case PgPosixZone::Day::Kind::Julian:
      // Day 60 means March 1 in every year, so a leap year needs one more day from there on to
      // step over February 29.
      return january1 + day.day - 1 + (isLeapYear(year) && day.day >= 60 ? 1 : 0);
    case PgPosixZone::Day::Kind::ZeroBased:
      // Day 365 exists only in a leap year; in another year this yields January 1 of the next one.
      return january1 + day.day;
    case PgPosixZone::Day::Kind::MonthWeekDay:
      break;
  }
  const std::int64_t first = daysFromCivil(year, day.month, 1);
  // 0 for Sunday; 1970-01-01 was a Thursday.
  const std::int64_t weekday = first + 4 - floorDiv(first + 4, 7) * 7;
  // Finds the first such weekday of the month, then adds whole weeks. M3.2.0 in 2024: March 1 is a
  // Friday (5), so 1 + 2 + 7 gives March 10. Week 5 may overshoot and is pulled back below:
  // M10.5.0 in 2024 gives 34, then October 27.
  std::int64_t mday = 1 + (day.day - weekday + 7) % 7 + 7 * (day.week - 1);
  while (mday > monthLength(year, day.month)) mday -= 7;
  return first + mday - 1;
}

// The instant of a change in year, its local time read at the offset in effect before it.
std::int64_t changeInstant(const PgPosixZone::Change& change, std::int64_t year,
                           std::int32_t offsetBefore) noexcept {
  // Subtracting the eastward offset turns local time into UTC: 02:00 at offset -18000 is 07:00
  // UTC. A negative localSeconds, or one beyond a day, simply carries into a neighbouring day.
  return dayOfChange(change.day, year) * kSecondsPerDay + change.localSeconds - offsetBefore;
}

// A reader of a POSIX TZ text, left to right.
class PosixText {
 public:
  // The text is borrowed and must outlive the reader. A parse that fails part way does not restore
  // the position, so callers give up on the first nullopt.
  explicit PosixText(std::string_view text) : text_(text) {}
  bool atEnd() const noexcept { return pos_ == text_.size(); }
  bool take(char c) noexcept {
    if (atEnd() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  // A digit counts as well because the sign is optional. This tells a written daylight offset from
  // the comma that begins the rule.
  bool peekSign() const noexcept {
    return !atEnd() && (text_[pos_] == '+' || text_[pos_] == '-' || isDigit(text_[pos_]));
  }

  // "<...>" (any characters but '>') or three or more letters.
  std::optional<std::string> name() {
    if (take('<')) {
      const std::size_t close = text_.find('>', pos_);
      if (close == std::string_view::npos || close == pos_) return std::nullopt;
      std::string quoted(text_.substr(pos_, close - pos_));
      pos_ = close + 1;
      return quoted;
    }
    const std::size_t begin = pos_;
    while (!atEnd() && std::isalpha(static_cast<unsigned char>(text_[pos_])) != 0) ++pos_;
    if (pos_ - begin < 3) return std::nullopt;
    return std::string(text_.substr(begin, pos_ - begin));
  }

  // [+-]hh[:mm[:ss]], in seconds with its sign; hours up to maxHours.
  std::optional<std::int32_t> time(int maxHours) {
    int sign = 1;
    if (take('-')) {
      sign = -1;
    } else {
      take('+');
    }
    // Three digits are allowed because a change may lie up to 167 hours away; maxHours narrows
    // this for offsets.
    const std::optional<int> hours = number(1, 3);
    if (!hours || *hours > maxHours) return std::nullopt;
    std::int32_t seconds = *hours * kSecondsPerHour;
    // Minutes first, then seconds, each only if another colon follows: "5:30" gives 18000 + 1800 =
    // 19800.
    for (const std::int32_t unit : {60, 1}) {
      if (!take(':')) break;
      const std::optional<int> part = number(2, 2);
      if (!part || *part > 59) return std::nullopt;
      seconds += *part * unit;
    }
    return sign * seconds;
  }

  // Jn, n or Mm.w.d.
  std::optional<PgPosixZone::Day> day() {
    PgPosixZone::Day day;
    if (take('J')) {
      const std::optional<int> n = number(1, 3);
      if (!n || *n < 1 || *n > 365) return std::nullopt;
      day.kind = PgPosixZone::Day::Kind::Julian;
      day.day = *n;
      return day;
    }
    if (take('M')) {
      const std::optional<int> month = number(1, 2);
      if (!month || *month < 1 || *month > 12 || !take('.')) return std::nullopt;
      const std::optional<int> week = number(1, 1);
      if (!week || *week < 1 || *week > 5 || !take('.')) return std::nullopt;
      const std::optional<int> weekday = number(1, 1);
      if (!weekday || *weekday > 6) return std::nullopt;
      day.kind = PgPosixZone::Day::Kind::MonthWeekDay;
      day.month = *month;
      day.week = *week;
      day.day = *weekday;
      return day;
    }
    const std::optional<int> n = number(1, 3);
    if (!n || *n > 365) return std::nullopt;
    day.kind = PgPosixZone::Day::Kind::ZeroBased;
    day.day = *n;
    return day;
  }

  // ",day[/time]".
  std::optional<PgPosixZone::Change> change() {
    if (!take(',')) return std::nullopt;
    const std::optional<PgPosixZone::Day> when = day();
    if (!when) return std::nullopt;
    // localSeconds keeps its default of 7200, which is 02:00, when no "/time" follows.
    PgPosixZone::Change change{*when};
    if (take('/')) {
      const std::optional<std::int32_t> at = time(kMaxChangeHours);
      if (!at) return std::nullopt;
      change.localSeconds = *at;
    }
    return change;
  }

 private:
  static bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }
  // Stops after maxDigits and leaves further digits unread. The callers ask for at most three, so
  // value cannot overflow.
  std::optional<int> number(std::size_t minDigits, std::size_t maxDigits) {
    const std::size_t begin = pos_;
    int value = 0;
    while (!atEnd() && isDigit(text_[pos_]) && pos_ - begin < maxDigits) {
      value = value * 10 + (text_[pos_++] - '0');
    }
    if (pos_ - begin < minDigits) return std::nullopt;
    return value;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// Whether a TimeZone may name a file of the database: a relative path of plain names.
bool isZoneFileName(std::string_view name) {
  // A leading slash must be refused because joining an absolute path to the folder would replace
  // the folder.
  if (name.empty() || name.size() > 255 || name.front() == '/' || name.back() == '/') return false;
  for (const char c : name) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '/' && c != '_' && c != '-' &&
        c != '+' && c != '.') {
      return false;
    }
  }
  std::size_t begin = 0;
  // The last part ends at the end of the name, which moves begin past it and ends the loop.
  // Refusing empty, "." and ".." parts keeps a name from stepping out of the folder.
  while (begin <= name.size()) {
    const std::size_t slash = std::min(name.find('/', begin), name.size());
    const std::string_view part = name.substr(begin, slash - begin);
    if (part.empty() || part == "." || part == "..") return false;
    begin = slash + 1;
  }
  return true;
}

// Big-endian integers of a TZif file, read from a position that moves on.
class TzifBytes {
 public:
  explicit TzifBytes(std::string_view bytes) : bytes_(bytes) {}
  // skip() and integer() check no bounds, so has() must have covered the bytes before they are
  // called. It relies on pos_ never passing the end, since the subtraction is unsigned.
  bool has(std::size_t count) const noexcept { return bytes_.size() - pos_ >= count; }
  std::size_t position() const noexcept { return pos_; }
  void skip(std::size_t count) noexcept { pos_ += count; }
  std::int64_t integer(std::size_t width) noexcept {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
      value = value << 8 | static_cast<unsigned char>(bytes_[pos_ + i]);
    }
    pos_ += width;
    // Four-byte values are sign-extended, so FF FF FF FF reads as -1. One-byte values stay in 0 to
    // 255.
    if (width == 4) return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    return static_cast<std::int64_t>(value);
  }
  std::string_view rest() const noexcept { return bytes_.substr(pos_); }

 private:
  std::string_view bytes_;
  std::size_t pos_ = 0;
};

struct TzifCounts {
  std::size_t isUt = 0, isStd = 0, leaps = 0, times = 0, types = 0, chars = 0;
  // The size of the data block these count, with times of timeWidth bytes.
  std::size_t blockBytes(std::size_t timeWidth) const noexcept {
    // Each transition has a time and a one-byte type index, hence times twice. A type takes six
    // bytes: four of offset, one daylight flag and one abbreviation index.
    return times * timeWidth + times + types * 6 + chars + leaps * (timeWidth + 4) + isStd + isUt;
  }
};

// "TZif", the version and the six counts; nullopt when the bytes do not start so.
std::optional<std::pair<char, TzifCounts>> tzifHeader(TzifBytes& in) {
  constexpr std::size_t kHeaderBytes = 44;
  if (!in.has(kHeaderBytes) || in.rest().substr(0, 4) != "TZif") return std::nullopt;
  const char version = in.rest()[4];
  // Skips the magic, the version and 15 reserved bytes; the six four-byte counts then complete the
  // 44.
  in.skip(20);
  TzifCounts counts;
  // The list must keep the order the counts have in the file. Casting back to 32 unsigned bits
  // undoes the sign extension of integer(4), which would otherwise make a large count wrap the
  // size sums.
  for (std::size_t* count :
       {&counts.isUt, &counts.isStd, &counts.leaps, &counts.times, &counts.types, &counts.chars}) {
    *count = static_cast<std::size_t>(static_cast<std::uint32_t>(in.integer(4)));
  }
  return std::pair{version, counts};
}

}  // namespace

std::optional<PgPosixZone> parsePgPosixZone(std::string_view text) {
  PosixText in(text);
  PgPosixZone zone;
  const std::optional<std::string> standardName = in.name();
  const std::optional<std::int32_t> standardWest = in.time(24);
  if (!standardName || !standardWest) return std::nullopt;
  // POSIX offsets count west of Greenwich and PgZoneType counts east, hence the negation:
  // "<+05:30>-05:30" gives +19800.
  zone.standard = PgZoneType{-*standardWest, false, *standardName};
  if (in.atEnd()) return zone;
  const std::optional<std::string> daylightName = in.name();
  if (!daylightName) return std::nullopt;
  // Without an offset of its own, daylight time is one hour ahead of standard: "XXX3YYY" gives
  // -10800 and then -7200.
  std::int32_t daylightOffset = zone.standard.offsetSeconds + kSecondsPerHour;
  if (in.peekSign()) {
    const std::optional<std::int32_t> daylightWest = in.time(24);
    if (!daylightWest) return std::nullopt;
    daylightOffset = -*daylightWest;
  }
  zone.daylight = PgZoneType{daylightOffset, true, *daylightName};
  // Daylight time without its rule would need the database's default rule, which is not read.
  const std::optional<PgPosixZone::Change> start = in.change();
  const std::optional<PgPosixZone::Change> end = in.change();
  if (!start || !end || !in.atEnd()) return std::nullopt;
  zone.start = *start;
  zone.end = *end;
  return zone;
}

std::optional<PgZoneRules> PgZoneRules::forTimeZone(std::string_view timeZone) {
  if (isZoneFileName(timeZone)) {
    const std::filesystem::path path = std::filesystem::path(kZoneInfoFolder) / timeZone;
    std::error_code error;
    // The error_code overloads report failure without throwing. A folder such as "Europe" is no
    // regular file and falls through to the POSIX reading.
    if (std::filesystem::is_regular_file(path, error) &&
        std::filesystem::file_size(path, error) <= kMaxZoneFileBytes && !error) {
      try {
        // Once a file of that name is found its answer is final: if its bytes give no rules, the
        // name is not tried as a POSIX text.
        return fromTzif(support::readWholeFile(path));
      } catch (const support::FileError&) {
        return std::nullopt;
      }
    }
  }
  if (std::optional<PgPosixZone> posix = parsePgPosixZone(timeZone)) {
    return fromPosix(std::move(*posix));
  }
  return std::nullopt;
}

std::optional<PgZoneRules> PgZoneRules::fromTzif(std::string_view bytes) {
  TzifBytes in(bytes);
  std::optional<std::pair<char, TzifCounts>> header = tzifHeader(in);
  if (!header) return std::nullopt;
  std::size_t timeWidth = 4;
  // The version is a character; version 1 files hold a zero byte there, which compares below '2'.
  if (header->first >= '2') {
    // The version 1 block only serves readers of 32-bit times: the 64-bit one follows it.
    if (!in.has(header->second.blockBytes(4))) return std::nullopt;
    in.skip(header->second.blockBytes(4));
    header = tzifHeader(in);
    if (!header) return std::nullopt;
    timeWidth = 8;
  }
  // Bound only after the second header may have replaced the first. It refers into header, which
  // must not be assigned again while counts is in use.
  const TzifCounts& counts = header->second;
  // Leap seconds would shift every instant from the server's reading, which has none.
  if (counts.types == 0 || counts.leaps != 0 || !in.has(counts.blockBytes(timeWidth))) {
    return std::nullopt;
  }
  PgZoneRules rules;
  // The size check above covers every read from here to the abbreviations. The block holds all
  // times first, then all type indexes, so typeAfter_[i] belongs to transitions_[i].
  for (std::size_t i = 0; i < counts.times; ++i)
    rules.transitions_.push_back(in.integer(timeWidth));
  for (std::size_t i = 0; i < counts.times; ++i) {
    const auto type = static_cast<std::uint8_t>(in.integer(1));
    // typeAt() indexes types_ with this value unchecked, so it has to be in range here.
    if (type >= counts.types) return std::nullopt;
    rules.typeAfter_.push_back(type);
  }
  std::vector<std::size_t> abbreviationAt;
  for (std::size_t i = 0; i < counts.types; ++i) {
    PgZoneType type;
    type.offsetSeconds = static_cast<std::int32_t>(in.integer(4));
    type.daylight = in.integer(1) != 0;
    abbreviationAt.push_back(static_cast<std::size_t>(in.integer(1)));
    rules.types_.push_back(std::move(type));
  }
  // The abbreviations come after all the types, so the stored indexes can be resolved only now. An
  // index may point inside a longer name: in "LMT\0CEST\0", 4 gives "CEST" and 5 gives "EST".
  const std::string_view chars = in.rest().substr(0, counts.chars);
  for (std::size_t i = 0; i < counts.types; ++i) {
    const std::size_t at = abbreviationAt[i];
    const std::size_t nul = chars.find('\0', at);
    if (at >= chars.size() || nul == std::string_view::npos) return std::nullopt;
    rules.types_[i].abbreviation = std::string(chars.substr(at, nul - at));
  }
  // The binary search in typeAt() needs ascending instants. Equal neighbours pass, and the later
  // one wins there.
  if (!std::is_sorted(rules.transitions_.begin(), rules.transitions_.end())) return std::nullopt;
  in.skip(counts.chars + counts.isStd + counts.isUt);
  if (timeWidth == 8) {
    // The footer: a line end, the POSIX TZ rule for the time after the last transition, a line end.
    const std::string_view footer = in.rest();
    const std::size_t close = footer.find('\n', 1);
    // An empty footer has its second line end at position 1 and leaves rest_ unset, as does a rule
    // that does not parse. The last transition's type then holds for all later time.
    if (footer.size() >= 2 && footer.front() == '\n' && close != std::string_view::npos &&
        close > 1) {
      rules.rest_ = parsePgPosixZone(footer.substr(1, close - 1));
    }
  }
  return rules;
}

PgZoneRules PgZoneRules::fromPosix(PgPosixZone zone) {
  PgZoneRules rules;
  // Copied before zone is moved from. types_ must never be empty, because typeAt() falls back on
  // its front.
  rules.types_.push_back(zone.standard);
  rules.rest_ = std::move(zone);
  return rules;
}

// Requires rest_ to be set. The returned reference points into this object.
const PgZoneType& PgZoneRules::posixTypeAt(std::int64_t utcSeconds) const {
  const PgPosixZone& zone = *rest_;
  if (!zone.daylight) return zone.standard;
  const std::int64_t year =
      yearOfDay(floorDiv(utcSeconds + zone.standard.offsetSeconds, kSecondsPerDay));
  const std::int64_t start = changeInstant(zone.start, year, zone.standard.offsetSeconds);
  const std::int64_t end = changeInstant(zone.end, year, zone.daylight->offsetSeconds);
  // Where daylight time starts late in the year and ends early, start is after end and daylight
  // covers everything outside the span from end to start. Both forms include the first instant of
  // a period and exclude its last bound.
  const bool daylight = start < end ? (start <= utcSeconds && utcSeconds < end)
                                    : !(end <= utcSeconds && utcSeconds < start);
  return daylight ? *zone.daylight : zone.standard;
}

const PgZoneType& PgZoneRules::typeAt(std::int64_t utcSeconds) const {
  if (transitions_.empty()) return rest_ ? posixTypeAt(utcSeconds) : types_.front();
  if (utcSeconds < transitions_.front()) return types_.front();
  // From the last transition itself onwards the yearly rule decides, not the table.
  if (rest_ && utcSeconds >= transitions_.back()) return posixTypeAt(utcSeconds);
  const auto after = std::upper_bound(transitions_.begin(), transitions_.end(), utcSeconds);
  // upper_bound finds the first transition after the instant, so the one before it is in effect.
  // With transitions 100 and 200, instant 100 gives index 0. The check against front() ensures
  // there is one before.
  return types_[typeAfter_[static_cast<std::size_t>(after - transitions_.begin() - 1)]];
}

std::optional<std::int32_t> PgZoneRules::offsetOf(std::int64_t localSeconds,
                                                  std::string_view abbreviation) const {
  std::vector<std::int32_t> offsets;
  const auto consider = [&](const PgZoneType& type) {
    if (type.abbreviation != abbreviation) return;
    // The same offset may come up again, from the yearly rule or from types that differ only in
    // the daylight flag. Counted twice, it would look ambiguous.
    if (std::find(offsets.begin(), offsets.end(), type.offsetSeconds) != offsets.end()) return;
    // Assumes the offset, derives the instant and asks which type really holds there. A local time
    // skipped by a forward change fails this, since the instant falls under the other type.
    const PgZoneType& there = typeAt(localSeconds - type.offsetSeconds);
    if (there.offsetSeconds == type.offsetSeconds && there.abbreviation == abbreviation) {
      offsets.push_back(type.offsetSeconds);
    }
  };
  for (const PgZoneType& type : types_) consider(type);
  // The table may lack the rule's types: after fromPosix() it holds standard time only, so
  // daylight time is found only here.
  if (rest_) {
    consider(rest_->standard);
    if (rest_->daylight) consider(*rest_->daylight);
  }
  if (offsets.size() != 1) return std::nullopt;
  return offsets.front();
}

}  // namespace lumra::sql
