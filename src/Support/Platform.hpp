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

}  // namespace lumra::support
