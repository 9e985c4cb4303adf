#include "Stats/StatsTypes.hpp"

#include <array>
#include <bit>
#include <chrono>
#include <functional>

namespace lumra::stats {

namespace {

constexpr std::array<std::string_view, kWidthDCount> kWidthTexts = {
    "exact", "second", "minute", "hour", "day", "month", "year", "decade", "century"};

// Any fixed salt serves; equal timestamps hash equally whatever it is.
constexpr std::int64_t kDateHashSalt = 0x5bd1e995;

}  // namespace

WidthD nextWidth(WidthD width) {
  if (width == WidthD::Century) {
    throw StatsError("succ{WidthD}: tried to take `succ' of last tag in enumeration");
  }
  return static_cast<WidthD>(static_cast<int>(width) + 1);
}

std::string_view widthDText(WidthD width) noexcept {
  return kWidthTexts[static_cast<std::size_t>(width)];
}

std::optional<WidthD> widthDFromText(std::string_view text) noexcept {
  for (int i = 0; i < kWidthDCount; ++i) {
    if (kWidthTexts[static_cast<std::size_t>(i)] == text) return static_cast<WidthD>(i);
  }
  return std::nullopt;
}

std::size_t DoubleBitsHash::operator()(double v) const noexcept {
  return std::hash<std::uint64_t>{}(std::bit_cast<std::uint64_t>(v) * 0x9e3779b97f4a7c15ULL);
}

bool DoubleBitsEqual::operator()(double a, double b) const noexcept {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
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
  return static_cast<std::size_t>(static_cast<std::uint64_t>(hashDateTime(kDateHashSalt, t)) ^
                                  (ticks * 0x9e3779b97f4a7c15ULL));
}

}  // namespace lumra::stats
