/*
 * Reads single figures out of /proc/<pid>/status and builds two tools on them. A PeakMeter takes a
 * baseline when it is made and later reports growth over it; an AddressSpaceCeiling adds an
 * allowance to the current size and holds that as the soft limit until it is destroyed.
 */
#include "TestSupport/PeakMemory.hpp"

#include <unistd.h>

#include <algorithm>
#include <fstream>

namespace lumra::testsupport {

// The colon must follow name directly, so a longer field name that merely begins with it does not
// match. std::stoull skips the blanks and stops before the unit: "VmRSS:   123 kB" gives 123 *
// 1024 = 125952.
std::size_t procStatusBytes(pid_t pid, std::string_view name) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(name) && line.size() > name.size() && line[name.size()] == ':') {
      return std::stoull(line.substr(name.size() + 1)) * 1024;
    }
  }
  return 0;
}

std::vector<std::string> measuredServerEnvironment() {
#ifdef __SANITIZE_ADDRESS__
  return {"ASAN_OPTIONS=quarantine_size_mb=4"};
#else
  return {};
#endif
}

AddressSpaceCeiling::AddressSpaceCeiling(std::size_t extraBytes) {
  if (!kAddressSpaceLimitable || ::getrlimit(RLIMIT_AS, &previous_) != 0) return;
  rlimit ceiling = previous_;
  ceiling.rlim_cur = static_cast<rlim_t>(procStatusBytes(::getpid(), "VmSize") + extraBytes);
  // A tighter soft limit already in force stays; this also keeps the new one within the hard
  // limit.
  if (previous_.rlim_cur != RLIM_INFINITY)
    ceiling.rlim_cur = std::min(ceiling.rlim_cur, previous_.rlim_cur);
  // The destructor restores the limit only if this call changed it.
  set_ = ::setrlimit(RLIMIT_AS, &ceiling) == 0;
}

AddressSpaceCeiling::~AddressSpaceCeiling() {
  if (set_) ::setrlimit(RLIMIT_AS, &previous_);
}

std::vector<std::string> addressSpaceCeilingCommand(std::size_t bytes) {
  if (!kAddressSpaceLimitable) return {};
  return {"/usr/bin/prlimit", "--as=" + std::to_string(bytes), "--"};
}

PeakMeter::PeakMeter(pid_t serverPid) : pid(serverPid) {
  // Writing 5 resets the peak to the memory resident now.
  std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
  // Read after the reset, so that baseline and peak start from about the same moment.
  before = procStatusBytes(pid, "VmRSS");
}

std::size_t PeakMeter::growth() const {
  const std::size_t peak = procStatusBytes(pid, "VmHWM");
  // The figures are unsigned: without the comparison, a drop below the baseline would wrap to a
  // huge growth.
  return peak > before ? peak - before : 0;
}

std::size_t PeakMeter::residentGrowth() const {
  const std::size_t now = procStatusBytes(pid, "VmRSS");
  return now > before ? now - before : 0;
}

}  // namespace lumra::testsupport
