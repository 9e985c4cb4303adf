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
// in that thread's arena, and makes a new arena for each thread that finds the others busy, up to
// eight per core (120 on 15 cores): each keeps the free memory of the work that passed through it,
// between blocks still in use, so a process whose short-lived threads (runs, connections, their
// workers) met many arenas holds their sum. Afterwards the threads share kAllocatorArenas arenas
// (small blocks still come from each thread's own cache, without a lock): two made a script of
// short statements a sixth slower, as its threads waited for each other's arena; eight cost none.
// Its bounds also rise as large blocks are freed: blocks of up to 32 MiB come to be served from the
// arenas, whose free tops are kept up to 64 MiB each, so a burst of long requests on many
// connections would stay resident for good. Afterwards a block of kMappedApartBytes or more is
// mapped apart and unmapped when freed, and an arena's free top past kKeptTopBytes goes back. Call
// once at start, before any other thread.
inline constexpr std::size_t kAllocatorArenas = 8;
inline constexpr std::size_t kMappedApartBytes = 1024 * 1024;
inline constexpr std::size_t kKeptTopBytes = 1024 * 1024;
void limitRetainedFreeMemory() noexcept;

// Hands the free memory inside the arenas back to the system, what limitRetainedFreeMemory's
// bounds leave (blocks freed between blocks still in use). Walks the allocator's free blocks (some
// milliseconds for a few hundred MiB of heap): call it after work that freed much (a run's end, a
// long request's), not routinely. Threads: any thread, at any time.
void releaseFreedMemory() noexcept;

}  // namespace lumra::support
