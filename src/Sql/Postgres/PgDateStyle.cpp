#include "Sql/Postgres/PgDateStyle.hpp"

#include <algorithm>
#include <array>

namespace lumra::sql {
namespace {

constexpr std::array<std::string_view, 4> kOutputs{"ISO", "SQL", "Postgres", "German"};
constexpr std::array<std::string_view, 3> kOrders{"MDY", "DMY", "YMD"};
constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::size_t kMinYearDigits = 4;
// Years up to 10^15 keep every day count well inside 64 bits.
constexpr std::size_t kMaxYearDigits = 15;

bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }
bool isLetter(char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A reader of one text, left to right; every step gives false (and the text is not of the form)
// where the text does not go on as the step needs.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}
  std::size_t position() const noexcept { return pos_; }
  void moveTo(std::size_t pos) noexcept { pos_ = pos; }
  bool atEnd() const noexcept { return pos_ == text_.size(); }
  bool peek(char c) const noexcept { return !atEnd() && text_[pos_] == c; }
  bool peekLetter() const noexcept { return !atEnd() && isLetter(text_[pos_]); }
  bool take(char c) noexcept {
    if (!peek(c)) return false;
    ++pos_;
    return true;
  }
  bool take(std::string_view word) noexcept {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }
  bool twoDigits(int& value) noexcept {
    if (pos_ + 2 > text_.size() || !isDigit(text_[pos_]) || !isDigit(text_[pos_ + 1])) {
      return false;
    }
    value = (text_[pos_] - '0') * 10 + (text_[pos_ + 1] - '0');
    pos_ += 2;
    return true;
  }
  // Four digits or more (the server pads years to four).
  bool year(std::int64_t& value) noexcept {
    const std::size_t begin = pos_;
    value = 0;
    while (!atEnd() && isDigit(text_[pos_])) {
      if (pos_ - begin >= kMaxYearDigits) return false;
      value = value * 10 + (text_[pos_++] - '0');
    }
    return pos_ - begin >= kMinYearDigits;
  }
  bool letters(std::size_t count) noexcept {
    for (std::size_t i = 0; i < count; ++i) {
      if (!peekLetter()) return false;
      ++pos_;
    }
    return true;
  }
  bool monthName(int& month) noexcept {
    for (std::size_t i = 0; i < kMonths.size(); ++i) {
      if (take(kMonths[i])) {
        month = static_cast<int>(i) + 1;
        return true;
      }
    }
    return false;
  }
  bool timeOfDay(PgTimeOfDay& time) {
    PgParseResult<PgTimeOfDay> read = pgTimeOfDayParser(text_, pos_);
    if (pgFailed(read)) return false;
    time = pgParsed(read).value;
    pos_ = pgParsed(read).position;
    return true;
  }
  bool offset(std::optional<PgZoneOffset>& offset) {
    PgParseResult<PgZoneOffset> read = pgUtcOffsetParser(text_, pos_);
    if (pgFailed(read)) return false;
    offset = pgParsed(read).value;
    pos_ = pgParsed(read).position;
    return true;
  }
  // The blank-free word up to the next blank or the end.
  bool word(std::string_view& word) noexcept {
    const std::size_t end = std::min(text_.find(' ', pos_), text_.size());
    if (end == pos_) return false;
    word = text_.substr(pos_, end - pos_);
    pos_ = end;
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// "Sat Feb 03 04:05:06.789 2001" or, day first, "Sat 03 Feb 04:05:06.789 2001".
bool postgresTimestamp(Cursor& in, PgStyledDate& out) {
  if (!in.letters(3) || !in.take(' ')) return false;
  const bool monthFirst = in.peekLetter();
  if (monthFirst) {
    if (!in.monthName(out.date.month) || !in.take(' ') || !in.twoDigits(out.date.day)) {
      return false;
    }
  } else if (!in.twoDigits(out.date.day) || !in.take(' ') || !in.monthName(out.date.month)) {
    return false;
  }
  return in.take(' ') && in.timeOfDay(out.time) && in.take(' ') && in.year(out.date.year);
}

// "02/03/2001", "03.02.2001" or "02-03-2001", each field of the first two as order says.
bool numericDate(Cursor& in, PgDateOrder order, bool dashes, PgStyledDate& out) {
  int first = 0;
  int second = 0;
  if (!in.twoDigits(first)) return false;
  char separator = '.';
  for (const char c : {'/', '.', '-'}) {
    if (in.take(c)) separator = c;
  }
  if (in.position() != 3 || (separator == '-' && !dashes) || !in.twoDigits(second) ||
      !in.take(separator) || !in.year(out.date.year)) {
    return false;
  }
  // German writes the day first whatever the order; SQL and Postgres as the order says.
  const bool dayFirst = separator == '.' || order == PgDateOrder::Dmy;
  out.byOrder = separator != '.';
  out.date.day = dayFirst ? first : second;
  out.date.month = dayFirst ? second : first;
  return true;
}

// The zone of a timestamp with time zone: " " and its abbreviation, or its offset (after a blank
// in the Postgres style, straight after the time in the others).
bool zone(Cursor& in, bool blankBeforeOffset, PgStyledDate& out) {
  const std::size_t start = in.position();
  if (!blankBeforeOffset && (in.peek('+') || in.peek('-'))) return in.offset(out.offset);
  if (!in.take(' ')) return false;
  if (in.peek('+') || in.peek('-')) {
    // A numeric abbreviation ("+04", "-0330") is an abbreviation like any other where the zone's
    // rules name it; where the server wrote the offset itself, it is read as the offset.
    std::string_view abbreviation;
    const std::size_t after = in.position();
    if (in.word(abbreviation)) out.zone = abbreviation;
    const std::size_t end = in.position();
    in.moveTo(after);
    std::optional<PgZoneOffset> offset;
    if (in.offset(offset) && in.position() == end) out.offset = offset;
    in.moveTo(end);
    return end > start + 1;
  }
  return in.word(out.zone);
}

bool dateExists(const PgCivilDate& date) noexcept {
  // Whether a February 29 exists depends on the era, which is applied later.
  return pgDateExists(date.year, date.month, date.day) ||
         (date.month == 2 && date.day == 29 && pgDateExists(1 - date.year, 2, 29));
}

}  // namespace

std::optional<PgDateStyle> parsePgDateStyle(std::string_view reported) {
  const std::size_t comma = reported.find(", ");
  if (comma == std::string_view::npos) return std::nullopt;
  PgDateStyle style;
  const auto output = std::find(kOutputs.begin(), kOutputs.end(), reported.substr(0, comma));
  const auto order = std::find(kOrders.begin(), kOrders.end(), reported.substr(comma + 2));
  if (output == kOutputs.end() || order == kOrders.end()) return std::nullopt;
  style.output = static_cast<PgDateOutput>(output - kOutputs.begin());
  style.order = static_cast<PgDateOrder>(order - kOrders.begin());
  return style;
}

std::optional<PgStyledDate> readPgStyledDate(std::string_view text, PgStyledKind kind,
                                             PgDateOrder order) {
  Cursor in(text);
  PgStyledDate out;
  const bool withTime = kind != PgStyledKind::Date;
  const bool withZone = kind == PgStyledKind::TimestampWithZone;
  bool read = false;
  if (withTime && in.peekLetter()) {
    read = postgresTimestamp(in, out) && (!withZone || zone(in, true, out));
  } else {
    // The Postgres style writes a date with dashes, and a timestamp with names.
    read = numericDate(in, order, !withTime, out) &&
           (!withTime || (in.take(' ') && in.timeOfDay(out.time))) &&
           (!withZone || zone(in, false, out));
  }
  if (!read) return std::nullopt;
  out.bc = in.take(" BC");
  if (!in.atEnd() || !dateExists(out.date)) return std::nullopt;
  return out;
}

}  // namespace lumra::sql
