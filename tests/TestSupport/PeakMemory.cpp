#include "TestSupport/PeakMemory.hpp"

#include <fstream>

namespace lumra::testsupport {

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

PeakMeter::PeakMeter(pid_t serverPid) : pid(serverPid) {
  // Writing 5 resets the peak to the memory resident now.
  std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
  before = procStatusBytes(pid, "VmRSS");
}

std::size_t PeakMeter::growth() const {
  const std::size_t peak = procStatusBytes(pid, "VmHWM");
  return peak > before ? peak - before : 0;
}

}  // namespace lumra::testsupport
