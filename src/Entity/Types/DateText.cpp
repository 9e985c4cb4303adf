/*
 * Packs calendar places and instants into fixed-size keys whose byte order is their date order,
 * and unpacks them again. Instants and places share one path: assignDateKey turns a finite instant
 * into a DatePlace, assignPlaceKey brings its fields into range, and assignKey lays out the bytes.
 * A DateText keeps such a key and the server's text in a single string, so key(), text() and
 * place() are all cut from stored_. The layout in assignKey and the offsets in placeOfKey must
 * change together.
 */
#include "Entity/Types/DateText.hpp"

#include <algorithm>
#include <array>

#include "Support/Utf8.hpp"

namespace lumra::entity {

namespace {

constexpr std::int64_t kMicrosPerDay = 86'400'000'000;
// The time of day reaches into a leap second, never past it.
constexpr std::int64_t kMicrosOfDayLimit = kMicrosPerDay + 1'000'000;
// With ticks of 100 ns this is 10,000,000 / 1,000,000 = 10.
constexpr std::int64_t kTicksPerMicro = support::UtcTicks::period::den / std::micro::den;
// The biased year's ends, free for the infinite instants.
constexpr std::uint32_t kPastYear = 0;
constexpr std::uint32_t kFutureYear = 0xFFFF'FFFF;
// Moves the signed year into the unsigned range so that years before 0 sort first: year 0 becomes
// 0x80000000 and 2020 becomes 0x800007E4.
constexpr std::int64_t kYearBias = std::int64_t{1} << 31;
// Proves that no clamped year can land on a reserved value: the biased years run from 147,483,648
// to 4,147,483,648.
static_assert(kDatePlaceYearLimit + kYearBias < kFutureYear &&
              -kDatePlaceYearLimit + kYearBias > 0);

std::uint64_t readBigEndian(std::string_view bytes, std::size_t from, int count) {
  std::uint64_t value = 0;
  for (int i = 0; i < count; ++i) {
    // The cast to unsigned char keeps a byte of 0x80 or more from being sign-extended and
    // overwriting the higher bytes already read.
    value = (value << 8) | static_cast<unsigned char>(bytes[from + static_cast<std::size_t>(i)]);
  }
  return value;
}

// Made in place and assigned whole: the store makes a key for every date cell.
void assignKey(std::string& key, std::uint32_t biasedYear, const DatePlace& place) {
  std::array<char, kDateKeySize> bytes{};
  const auto put = [&bytes](std::size_t at, std::uint64_t value, int count) {
    // Fills from the last byte backwards, lowest eight bits first, which leaves the most
    // significant byte in front as bytewise ordering needs.
    for (int i = count - 1; i >= 0; --i) {
      bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(value & 0xFF);
      value >>= 8;
    }
  };
  put(0, biasedYear, 4);
  bytes[4] = static_cast<char>(place.month);
  bytes[5] = static_cast<char>(place.day);
  // Five bytes hold values below 2^40, about 1.1 trillion, well above the limit of 86,401,000,000
  // microseconds.
  put(6, static_cast<std::uint64_t>(place.microsOfDay), 5);
  key.assign(bytes.data(), bytes.size());
}

// Clamps each field to what its bytes can carry; without this an oversized value would lose its
// high bits and sort in the wrong place. Month and day are held only to a byte, not to the
// calendar, so 31 February passes unchanged.
void assignPlaceKey(std::string& key, const DatePlace& place) {
  const std::int64_t year = std::clamp(place.year, -kDatePlaceYearLimit, kDatePlaceYearLimit);
  DatePlace held = place;
  held.month = std::clamp(place.month, 0, 255);
  held.day = std::clamp(place.day, 0, 255);
  held.microsOfDay = std::clamp<std::int64_t>(place.microsOfDay, 0, kMicrosOfDayLimit - 1);
  assignKey(key, static_cast<std::uint32_t>(year + kYearBias), held);
}

std::string placeKey(const DatePlace& place) {
  std::string key;
  assignPlaceKey(key, place);
  return key;
}

// Requires at least kDateKeySize bytes, which callers must ensure, since the bytes are indexed
// without a check.
DatePlace placeOfKey(std::string_view key) {
  return DatePlace{static_cast<std::int64_t>(readBigEndian(key, 0, 4)) - kYearBias,
                   static_cast<unsigned char>(key[4]), static_cast<unsigned char>(key[5]),
                   static_cast<std::int64_t>(readBigEndian(key, 6, 5))};
}

}  // namespace

std::string dateKeyOf(support::UtcTime time) {
  std::string key;
  assignDateKey(key, time);
  return key;
}

void assignDateKey(std::string& key, support::UtcTime time) {
  // The infinite instants are handled before any calendar conversion. Their month, day and time
  // bytes are all zero, and timeOfDateKey accepts a reserved year only in that form.
  if (time == support::kInfinitePast) return assignKey(key, kPastYear, {});
  if (time == support::kInfiniteFuture) return assignKey(key, kFutureYear, {});
  const std::chrono::year_month_day date{time.day()};
  // The time of day counts from the day's own midnight, so it is never negative.
  const std::int64_t micros = time.timeOfDay().count() / kTicksPerMicro;
  // Midnight on 1 January 1970 gives the bytes 80 00 07 B2 01 01 followed by five zero bytes.
  assignPlaceKey(key, DatePlace{static_cast<int>(date.year()),
                                static_cast<int>(static_cast<unsigned>(date.month())),
                                static_cast<int>(static_cast<unsigned>(date.day())), micros});
}

std::optional<support::UtcTime> timeOfDateKey(std::string_view key) {
  if (key.size() != kDateKeySize) return std::nullopt;
  const auto biasedYear = static_cast<std::uint32_t>(readBigEndian(key, 0, 4));
  const DatePlace place = placeOfKey(key);
  if (biasedYear == kPastYear || biasedYear == kFutureYear) {
    if (place.month != 0 || place.day != 0 || place.microsOfDay != 0) return std::nullopt;
    return biasedYear == kPastYear ? support::kInfinitePast : support::kInfiniteFuture;
  }
  // The held days begin on a 1 January and end on a 31 December, so comparing years is enough. The
  // check also has to come before the conversion to std::chrono::year, which cannot represent
  // every year a key can.
  if (place.year < static_cast<int>(std::chrono::year_month_day{kFirstHeldDay}.year()) ||
      place.year > static_cast<int>(std::chrono::year_month_day{kLastHeldDay}.year()) ||
      place.microsOfDay >= kMicrosOfDayLimit) {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year{static_cast<int>(place.year)},
                                         std::chrono::month{static_cast<unsigned>(place.month)},
                                         std::chrono::day{static_cast<unsigned>(place.day)}};
  // Refuses places that are no calendar day, such as month 0 or 2020-02-31.
  if (!date.ok()) return std::nullopt;
  return support::UtcTime::onDay(std::chrono::sys_days{date},
                                 support::UtcTicks{place.microsOfDay * kTicksPerMicro});
}

DateText::DateText(const DatePlace& place, std::string_view text) : stored_(placeKey(place)) {
  stored_ += text;
}

std::optional<DateText> DateText::fromStored(std::string stored) {
  // A bare key is refused as well, because at least one byte of text must follow it.
  if (stored.size() <= kDateKeySize) return std::nullopt;
  const auto biasedYear = static_cast<std::uint32_t>(readBigEndian(stored, 0, 4));
  if (biasedYear == kPastYear || biasedYear == kFutureYear) return std::nullopt;
  if (support::firstInvalidUtf8(std::string_view(stored).substr(kDateKeySize))) {
    return std::nullopt;
  }
  return DateText(std::move(stored));
}

// Relies on stored_ starting with a whole key, which both the public constructor and fromStored
// see to.
DatePlace DateText::place() const noexcept { return placeOfKey(key()); }

}  // namespace lumra::entity
