/*
 * Steps and converts the widths of date histograms and hashes timestamps for the map that counts
 * them. A width's enumerator value ties the width functions together: it is the position handed
 * out by widthDIndex and the index into both tables, and stepping to a neighbour goes through it.
 * The functions share only constants, so they may be called in any order.
 */
#include "Stats/StatsTypes.hpp"

#include <array>
#include <bit>
#include <chrono>
#include <functional>

#include "Support/Enumeration.hpp"

namespace lumra::stats {

namespace {

constexpr std::string_view kWidthDTypeName = "WidthD";
// Entry i must be the enumerator with value i, here and in kWidthTexts: position 3 is Hour and
// "hour". An entry left out still compiles, as the tail is then value-initialised, to Exact here
// and to an empty text below.
constexpr std::array<WidthD, kWidthDCount> kWidths = {
    WidthD::Exact, WidthD::Second, WidthD::Minute, WidthD::Hour,   WidthD::Day,
    WidthD::Month, WidthD::Year,   WidthD::Decade, WidthD::Century};
constexpr std::array<std::string_view, kWidthDCount> kWidthTexts = {
    "exact", "second", "minute", "hour", "day", "month", "year", "decade", "century"};

// Any fixed salt serves; equal timestamps hash equally whatever it is.
constexpr std::int64_t kDateHashSalt = 0x5bd1e995;

}  // namespace

WidthD nextWidth(WidthD width) {
  // Tested before stepping, so that Century fails with the successor text; otherwise
  // widthDFromIndex(9) would throw its position text instead.
  if (width == kMaxWidthD) throw StatsError(support::enumSuccFailureText(kWidthDTypeName));
  return widthDFromIndex(widthDIndex(width) + 1);
}

WidthD previousWidth(WidthD width) {
  if (width == kMinWidthD) throw StatsError(support::enumPredFailureText(kWidthDTypeName));
  return widthDFromIndex(widthDIndex(width) - 1);
}

std::int64_t widthDIndex(WidthD width) noexcept { return static_cast<std::int64_t>(width); }

WidthD widthDFromIndex(std::int64_t n) {
  if (n < 0 || n >= kWidthDCount) {
    throw StatsError(support::enumPositionFailureText(kWidthDTypeName, n, kWidthDCount - 1));
  }
  return kWidths[static_cast<std::size_t>(n)];
}

std::vector<WidthD> widthsFrom(WidthD from) { return support::enumFrom(from, kMaxWidthD); }

std::vector<WidthD> widthsFromTo(WidthD from, WidthD to) { return support::enumFromTo(from, to); }

std::vector<WidthD> widthsFromThen(WidthD from, WidthD then) {
  return support::enumFromThen(from, then, kMaxWidthD);
}

std::vector<WidthD> widthsFromThenTo(WidthD from, WidthD then, WidthD to) {
  return support::enumFromThenTo(from, then, to);
}

std::string_view widthDText(WidthD width) noexcept {
  // The index is not checked, so width must be one of the named enumerators.
  return kWidthTexts[static_cast<std::size_t>(width)];
}

std::optional<WidthD> widthDFromText(std::string_view text) noexcept {
  for (int i = 0; i < kWidthDCount; ++i) {
    if (kWidthTexts[static_cast<std::size_t>(i)] == text) return static_cast<WidthD>(i);
  }
  return std::nullopt;
}

std::int64_t hashDateTime(std::int64_t salt, Timestamp t) noexcept {
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  const std::uint64_t mixed =
      (static_cast<std::uint64_t>(salt) * 16777619u) ^ static_cast<std::uint64_t>(millis);
  return static_cast<std::int64_t>(mixed);
}

std::size_t TimestampHash::operator()(Timestamp t) const noexcept {
  // Two timestamps within one millisecond share hashDateTime; mix in the ticks as well so
  // they do not all land in one chain of the map.
  const auto ticks = static_cast<std::uint64_t>(t.time_since_epoch().count());
  // The multiplier is odd, so the product modulo 2^64 differs for any two different tick counts.
  return static_cast<std::size_t>(static_cast<std::uint64_t>(hashDateTime(kDateHashSalt, t)) ^
                                  (ticks * 0x9e3779b97f4a7c15ULL));
}

}  // namespace lumra::stats
