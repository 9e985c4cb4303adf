#pragma once
// Random connection settings, as sample records for property tests.
//
// Every field is drawn on its own stream split from the caller's source, so fields never depend
// on each other and a record need not describe a connection that could be opened.
// Threads: a SplitRandom is a value; use one per thread.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "Sql/Core/ConnectionInfo.hpp"

namespace lumra::sql {

// A splittable pseudo-random source (SplitMix64); usable as a standard uniform random bit
// generator. Not suitable for anything secret.
class SplitRandom {
 public:
  using result_type = std::uint64_t;
  explicit SplitRandom(std::uint64_t seed, std::uint64_t gamma = 0x9e3779b97f4a7c15ull)
      : state_(seed), gamma_(gamma | 1) {}

  static constexpr result_type min() { return 0; }
  static constexpr result_type max() { return std::numeric_limits<result_type>::max(); }
  result_type operator()();
  // A new independent source; this one advances.
  SplitRandom split();

 private:
  std::uint64_t state_;
  std::uint64_t gamma_;
};

// Optional texts are absent with chance 1 in 4; a present text has 0 to sizeBound characters,
// each from 0-127 or 0-255 (chosen with equal chance first), so nothing above U+00FF; the flag is
// absent with chance 1 in 4, else true or false evenly; the kind is uniform over the seven.
// The same source state and bound always give the same record.
ConnectionInfo randomConnectionInfo(SplitRandom source, std::size_t sizeBound);

// Simpler records to try instead when a property fails: there are none.
std::vector<ConnectionInfo> shrinkConnectionInfo(const ConnectionInfo& info);

}  // namespace lumra::sql
