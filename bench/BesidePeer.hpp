#pragma once
// The figures of a benchmark that times lumra and a peer program doing the same work in each
// iteration: the median seconds of each and their ratio.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

namespace lumra::bench {

// The processor time the calling thread has used, in seconds: what a step costs its own thread,
// to which a busy machine's waits for a processor add nothing.
inline double threadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The middle value, or the mean of the two middle ones; requires values to be non-empty.
inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Sets the counters "lumra_s", "<peer>_s" and "lumra_over_<peer>" from the seconds of each
// iteration; nothing when no iteration finished.
inline void reportBesidePeer(benchmark::State& state, const std::vector<double>& ours,
                             const std::vector<double>& theirs, const std::string& peer) {
  if (ours.empty() || theirs.empty()) return;
  state.counters["lumra_s"] = median(ours);
  state.counters[peer + "_s"] = median(theirs);
  state.counters["lumra_over_" + peer] = median(ours) / median(theirs);
}

}  // namespace lumra::bench
