#include "Sql/Lex/MySqlClientCommand.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "Sql/Lex/Keyword.hpp"
#include "Sql/Lex/LexMatch.hpp"
#include "Sql/Lex/MySqlDelimiter.hpp"

namespace lumra::sql {

namespace {

struct Command {
  std::string_view name;
  bool takesArguments = false;
  bool quits = false;
};

// The commands of the mysql client that it carries out itself.
constexpr Command kCommands[] = {
    {"CHARSET", true},
    {"CLEAR"},
    {"CONNECT", true},
    {"EDIT"},
    {"EGO"},
    {"EXIT", false, true},
    {"GO"},
    {"NOPAGER"},
    {"NOTEE"},
    {"NOWARNING"},
    {"PAGER", true},
    {"PRINT"},
    {"PROMPT", true},
    {"QUIT", false, true},
    {"REHASH"},
    {"SOURCE", true},
    {"STATUS"},
    {"SYSTEM", true},
    {"TEE", true},
    {"WARNINGS"},
};

constexpr char upper(char c) noexcept {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The commands whose names begin with a byte, as [first, last) in kCommands (which is sorted);
// empty for the bytes no name begins with, in either case.
struct CommandRange {
  std::uint8_t first = 0;
  std::uint8_t last = 0;
};
constexpr auto kCommandsByFirstByte = byteTable<CommandRange>([](int b) {
  CommandRange range;
  const char letter = upper(static_cast<char>(b));
  for (std::size_t i = 0; i < std::size(kCommands); ++i) {
    if (b >= 0x80 || kCommands[i].name.front() != letter) continue;
    if (range.first == range.last) range.first = static_cast<std::uint8_t>(i);
    range.last = static_cast<std::uint8_t>(i + 1);
  }
  return range;
});
constexpr bool isSpace(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

static_assert(
    [] {
      for (int b = 0; b < 256; ++b) {
        const CommandRange range = kCommandsByFirstByte[static_cast<std::size_t>(b)];
        if ((range.first != range.last) != mayBeginClientCommand(static_cast<char>(b))) {
          return false;
        }
      }
      return true;
    }(),
    "mayBeginClientCommand names the first letters of kCommands");

// Whether text begins with a command's name: where a statement may begin, most lines are
// statements (SELECT, SET, ...), which this tells without reading their lines.
bool startsWithCommandName(std::string_view text) noexcept {
  if (text.empty()) return false;
  const CommandRange range = kCommandsByFirstByte[static_cast<unsigned char>(text.front())];
  for (std::size_t i = range.first; i < range.last; ++i) {
    const std::string_view name = kCommands[i].name;
    if (text.size() >= name.size() && isKeyword(text.substr(0, name.size()), name)) return true;
  }
  return false;
}

// Where the first delimiter in line stands outside quotes, as the client finds it; npos when
// there is none, or a comment comes first.
std::size_t delimiterOutsideQuotes(std::string_view line, std::string_view delimiter) noexcept {
  if (delimiter.empty()) return 0;
  const char first = delimiter.front();
  char quote = '\0';
  for (std::size_t at = 0; at < line.size(); ++at) {
    const char c = line[at];
    if (quote != '\0') {
      if (c == '\\' && quote != '`') {
        ++at;
      } else if (c == quote) {
        quote = '\0';
      }
      continue;
    }
    if (c == first && line.compare(at, delimiter.size(), delimiter) == 0) return at;
    if (c == '\'' || c == '"' || c == '`') {
      quote = c;
    } else if (c == '#' || (c == '/' && line.compare(at, 2, "/*") == 0) ||
               (c == '-' && line.compare(at, 3, "-- ") == 0)) {
      return std::string_view::npos;
    }
  }
  return std::string_view::npos;
}

}  // namespace

std::optional<ClientCommandLine> readClientCommandLine(std::string_view text, std::size_t pos,
                                                       bool lineHasTextBefore,
                                                       std::string_view delimiter) {
  if (pos >= text.size() || !startsWithCommandName(text.substr(pos)) ||
      !startsItsLine(text, pos, lineHasTextBefore)) {
    return std::nullopt;
  }
  const std::size_t lf = text.find('\n', pos);
  const std::size_t lineEnd = lf == std::string_view::npos ? text.size() : lf;
  std::size_t contentEnd = lineEnd;
  if (contentEnd > pos && text[contentEnd - 1] == '\r') --contentEnd;
  const std::string_view line = text.substr(pos, contentEnd - pos);
  // A line with "\g" in it goes to the client's statement reader.
  if (line.find("\\g") != std::string_view::npos) return std::nullopt;
  ClientCommandLine command{contentEnd, lineEnd, lf != std::string_view::npos};
  if (line.find(delimiter) != std::string_view::npos) {
    const std::size_t at = delimiterOutsideQuotes(line, delimiter);
    if (at == std::string_view::npos) return std::nullopt;
    command = ClientCommandLine{pos + at, pos + at + delimiter.size(), true};
  }
  const std::string_view read = text.substr(pos, command.end - pos);
  const std::size_t wordEnd = std::min(read.find_first_of(" \t"), read.size());
  const bool arguments = std::any_of(read.begin() + static_cast<std::ptrdiff_t>(wordEnd),
                                     read.end(), [](char c) { return !isSpace(c); });
  for (const Command& known : kCommands) {
    if (!isKeyword(read.substr(0, wordEnd), known.name)) continue;
    if (arguments && !known.takesArguments) return std::nullopt;
    command.quits = known.quits;
    return command;
  }
  return std::nullopt;
}

}  // namespace lumra::sql
