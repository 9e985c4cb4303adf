#pragma once
// The few things that differ between the platforms the process runs on. This build is POSIX; a
// Windows build would answer CR LF and set up its console here.
#include <cstddef>
#include <string_view>

namespace lumra::support {

// The line terminator of text written to the console (not of client.log, which always uses LF).
inline constexpr std::string_view kLineTerminator = "\n";

// Makes standard output line buffered, so a process reading it sees each line once complete.
// Call before anything is written to standard output.
void setStdoutLineBuffered() noexcept;

// Raises the process's soft limit on open descriptors to its hard limit (at most
// kMaxDescriptorLimit), as servers do: the soft limit a login shell leaves is often far below what
// many connections and their result files need. Returns the soft limit in effect afterwards
// (unchanged when it cannot be raised).
inline constexpr std::size_t kMaxDescriptorLimit = 65536;
std::size_t raiseDescriptorLimit() noexcept;

// Bounds the freed memory the allocator keeps from the system. glibc's keeps what a thread frees
// in that thread's arena (there is one per thread, up to eight per core), and its bounds rise as
// large blocks are freed: blocks of up to 32 MiB come to be served from the arenas, whose free
// tops are kept up to 64 MiB each, so a burst of long requests on many connections would stay
// resident for good. Afterwards a block of kMappedApartBytes or more is mapped apart and unmapped
// when freed, and an arena's free top past kKeptTopBytes goes back. Call once at start, before
// any other thread; each thread keeps its own arena, so smaller allocations cost what they cost
// without the bounds.
inline constexpr std::size_t kMappedApartBytes = 1024 * 1024;
inline constexpr std::size_t kKeptTopBytes = 1024 * 1024;
void limitRetainedFreeMemory() noexcept;

// Hands the free memory inside the arenas back to the system, what limitRetainedFreeMemory's
// bounds leave (blocks freed between blocks still in use). Walks the allocator's free blocks: call
// it after work that freed much, not routinely. Threads: any thread, at any time.
void releaseFreedMemory() noexcept;

}  // namespace lumra::support
