#pragma once
// The mysql client's own commands in their long form ("source file.sql", "system ls", "status",
// "quit", ...): where a statement may begin, a line whose first word names one is the client's,
// which carries it out itself, and none of it reaches the server. Not among them: DELIMITER, read
// by MySqlDelimiter.hpp, and USE and HELP, which the server runs as statements too.
// Threads: pure functions.
#include <cstddef>
#include <optional>
#include <string_view>

namespace lumra::sql {

// Whether a command's name may begin with c, in either case: a quick no for the bytes no name
// begins with, which a split asks of every position where a statement may begin.
constexpr bool mayBeginClientCommand(char c) noexcept {
  switch (static_cast<char>(c & ~0x20)) {
    case 'C':
    case 'E':
    case 'G':
    case 'N':
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
    case 'T':
    case 'W':
      return true;
    default:
      return false;
  }
}

// A client command read: its text is [start, end).
struct ClientCommandLine {
  std::size_t end = 0;
  // Where the script goes on: at its line's end, or just past the delimiter that ended it.
  std::size_t resume = 0;
  // Its line has ended, or a delimiter ended it: more text after the script cannot extend it.
  bool ended = false;
  bool quits = false;  // "exit" or "quit": the client reads no further
};

// The command at pos as the client reads one: the first word of its line (only blanks before it;
// lineHasTextBefore says whether text before the start of what is read, on the same line, holds
// more), spelt in any case and followed by a space, a tab or the end of what it reads, with
// something more after it only for a command that takes arguments, and no "\g" on the line. A
// line without the delimiter is the command as a whole (before a CR that ends it); one with the
// delimiter outside quotes ends there, and the script goes on after it. nullopt where pos holds
// no command, or where the delimiter is on the line only inside quotes or after a comment (the
// client then reads the line as part of a statement).
std::optional<ClientCommandLine> readClientCommandLine(std::string_view text, std::size_t pos,
                                                       bool lineHasTextBefore,
                                                       std::string_view delimiter);

}  // namespace lumra::sql
