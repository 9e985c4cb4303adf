#pragma once
// The peak resident memory of a running process, read from /proc, for tests that bound what a
// request costs the server, and a ceiling on a test process's own memory.
#include <sys/resource.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lumra::testsupport {

// ThreadSanitizer's allocator and shadow memory multiply every allocation and keep freed memory,
// so under it the peak says nothing about the server's own use: the bounds are checked in the
// other builds, and the requests' answers in all of them.
#ifdef __SANITIZE_THREAD__
inline constexpr bool kPeakMeasurable = false;
#else
inline constexpr bool kPeakMeasurable = true;
#endif

// The sanitizers' allocators keep freed memory resident (AddressSanitizer in a quarantine of 256 MB
// by default, ThreadSanitizer for good), so under them what stays after a request says nothing of
// whether the code under test gave its memory back: that is checked in the other builds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kFreedMemoryReturns = false;
#else
inline constexpr bool kFreedMemoryReturns = true;
#endif

// A "Name:   123 kB" line of /proc/<pid>/status, in bytes; 0 when absent.
std::size_t procStatusBytes(pid_t pid, std::string_view name);

// The environment of a server whose memory is measured. Under AddressSanitizer freed blocks wait
// in a quarantine (256 MB by default) before reuse, and a peak would count them as the server's
// own; a small quarantine keeps the checks and the figure honest.
std::vector<std::string> measuredServerEnvironment();

// The sanitizers reserve terabytes of address space for their shadow memory, so under them no
// ceiling on it can be set.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kAddressSpaceLimitable = false;
#else
inline constexpr bool kAddressSpaceLimitable = true;
#endif

// A ceiling on this test process's address space, its size now plus extraBytes, while the object
// lives: code under test that grows without bound then fails an allocation (std::bad_alloc), and
// the test fails by name instead of the machine running out of memory. Sets nothing where
// kAddressSpaceLimitable is false.
class AddressSpaceCeiling {
 public:
  explicit AddressSpaceCeiling(std::size_t extraBytes);
  ~AddressSpaceCeiling();
  AddressSpaceCeiling(const AddressSpaceCeiling&) = delete;
  AddressSpaceCeiling& operator=(const AddressSpaceCeiling&) = delete;

 private:
  bool set_ = false;
  rlimit previous_{};
};

// What env(1) takes before a server's command to run it with its address space capped at bytes:
// a server whose memory runs away then fails its allocations (and answers 500) rather than take
// the machine's memory. Empty where kAddressSpaceLimitable is false.
std::vector<std::string> addressSpaceCeilingCommand(std::size_t bytes);

// How much a request raises the server's peak resident memory above its resident memory before it.
struct PeakMeter {
  pid_t pid;
  std::size_t before = 0;

  // Resets the process's peak (VmHWM) to the memory resident now.
  explicit PeakMeter(pid_t serverPid);
  std::size_t growth() const;
  // How much more memory is resident now than before (what a request kept after its end).
  std::size_t residentGrowth() const;
};

}  // namespace lumra::testsupport
