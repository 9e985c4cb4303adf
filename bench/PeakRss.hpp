#pragma once
// The process's peak resident set as the benchmark counter "peakRssKiB".
#include <benchmark/benchmark.h>
#include <sys/resource.h>

inline void reportPeakRss(benchmark::State& state) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peakRssKiB"] = static_cast<double>(usage.ru_maxrss);
}
