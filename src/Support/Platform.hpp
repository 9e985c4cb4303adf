#pragma once
// The few things that differ between the platforms the process runs on. This build is POSIX; a
// Windows build would answer CR LF and set up its console here.
#include <string_view>

namespace lumra::support {

// The line terminator of text written to the console (not of client.log, which always uses LF).
inline constexpr std::string_view kLineTerminator = "\n";

// Makes standard output line buffered, so a process reading it sees each line once complete.
// Call before anything is written to standard output.
void setStdoutLineBuffered() noexcept;

}  // namespace lumra::support
