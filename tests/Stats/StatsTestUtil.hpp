#pragma once
// Small builders shared by the statistics tests.
#include <chrono>
#include <string>

#include "Stats/StatsTypes.hpp"
#include "Support/UtcTime.hpp"

namespace lumra::stats::test {

inline Decimal dec(const char* text) { return *Decimal::fromText(text); }

inline NumberBin bin(const char* lower, const char* upper, std::int64_t count) {
  return {dec(lower), dec(upper), count};
}

// "2017-03-15T13:47:05.25Z" and the like.
inline Timestamp ts(const std::string& text) {
  return std::get<support::UtcTime>(support::parseUtcTime(text));
}

}  // namespace lumra::stats::test
