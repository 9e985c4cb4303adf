#include "Sql/Lex/MySqlDelimiter.hpp"

#include <utility>

#include "Sql/Lex/Keyword.hpp"

namespace lumra::sql {

namespace {

constexpr std::string_view kWord = "DELIMITER";
// The client keeps a delimiter in a buffer of 16 bytes, its last one the terminating NUL.
constexpr std::size_t kMaxDelimiterBytes = 15;

constexpr bool isBlank(char c) noexcept { return c == ' ' || c == '\t'; }
// White space within a line, as the client skips it before a command's argument.
constexpr bool isLineSpace(char c) noexcept {
  return isBlank(c) || c == '\v' || c == '\f' || c == '\r';
}

// The client reads a script line by line, without the LF and a CR before it.
struct Line {
  std::size_t contentEnd = 0;  // before the CR of a CRLF
  std::size_t end = 0;         // at the LF, or the end of the text
};

Line lineFrom(std::string_view text, std::size_t pos) noexcept {
  const std::size_t lf = text.find('\n', pos);
  Line line{lf == std::string_view::npos ? text.size() : lf, 0};
  line.end = line.contentEnd;
  if (line.contentEnd > pos && text[line.contentEnd - 1] == '\r') --line.contentEnd;
  return line;
}

DelimiterLine refused(std::size_t end, DelimiterRefusal why) { return {end, {}, why}; }

DelimiterLine accepted(std::size_t end, std::string delimiter) {
  if (delimiter.size() > kMaxDelimiterBytes) delimiter.resize(kMaxDelimiterBytes);
  return {end, std::move(delimiter), DelimiterRefusal::None};
}

}  // namespace

bool startsItsLine(std::string_view text, std::size_t pos, bool lineHasTextBefore) noexcept {
  while (pos > 0) {
    const char c = text[--pos];
    if (c == '\n') return true;
    if (!isLineSpace(c)) return false;
  }
  return !lineHasTextBefore;
}

std::optional<DelimiterLine> readDelimiterLine(std::string_view text, std::size_t pos,
                                               bool lineHasTextBefore) {
  if (text.size() - pos < kWord.size() || !isKeyword(text.substr(pos, kWord.size()), kWord)) {
    return std::nullopt;
  }
  // The word at the very end of the text may yet be the start of a longer one.
  std::size_t at = pos + kWord.size();
  if (at == text.size() || (text[at] == '\r' && at + 1 == text.size())) return std::nullopt;
  const Line line = lineFrom(text, at);
  if (!isBlank(text[at]) && at != line.contentEnd) return std::nullopt;
  if (!startsItsLine(text, pos, lineHasTextBefore)) return std::nullopt;
  // A line with "\g" in it goes to the client's statement reader instead.
  if (text.substr(pos, line.end - pos).find("\\g") != std::string_view::npos) return std::nullopt;

  while (at < line.contentEnd && isLineSpace(text[at])) ++at;
  if (at == line.contentEnd) return refused(line.end, DelimiterRefusal::NoDelimiter);
  char quote = text[at];
  if (quote == '\'' || quote == '"' || quote == '`') {
    ++at;
  } else {
    quote = '\0';
  }
  std::string delimiter;
  bool closed = quote == '\0';
  for (std::size_t i = at; i < line.contentEnd; ++i) {
    const char c = text[i];
    const bool hasNext = i + 1 < line.contentEnd;
    if ((c == '\\' && hasNext && quote != '`') ||
        (quote != '\0' && c == quote && hasNext && text[i + 1] == quote)) {
      delimiter += text[++i];
      continue;
    }
    if (c == (quote != '\0' ? quote : ' ')) {
      closed = true;
      break;
    }
    delimiter += c;
  }
  if (!closed || delimiter.empty()) return refused(line.end, DelimiterRefusal::NoDelimiter);
  if (delimiter.find('\\') != std::string::npos) {
    return refused(line.end, DelimiterRefusal::Backslash);
  }
  return accepted(line.end, std::move(delimiter));
}

std::optional<DelimiterLine> readShortDelimiterCommand(std::string_view text, std::size_t pos) {
  std::size_t at = pos + 2;
  const Line line = lineFrom(text, at);
  while (at < line.contentEnd && isLineSpace(text[at])) ++at;
  if (at == line.contentEnd) return refused(line.end, DelimiterRefusal::NoDelimiter);
  const char first = text[at];
  if (first == '\'' || first == '"' || first == '`') return std::nullopt;
  std::size_t end = at;
  while (end < line.contentEnd && text[end] != ' ') ++end;
  const std::string_view word = text.substr(at, end - at);
  if (word.find('\\') != std::string_view::npos) return std::nullopt;
  // The client passes over the command up to the first place its new delimiter stands, which
  // is where the word begins, and reads on after it: after the word, or within it when the word
  // was longer than a delimiter may be.
  DelimiterLine command = accepted(end, std::string(word));
  command.end = at + command.delimiter.size();
  return command;
}

CommentAfterDelimiter commentAfterDelimiter(std::string_view text, std::size_t from) noexcept {
  const Line line = lineFrom(text, from);
  std::size_t at = from;
  while (at < line.contentEnd && isLineSpace(text[at])) ++at;
  const std::string_view rest = text.substr(at, line.contentEnd - at);
  const bool comment =
      rest.starts_with('#') || (rest.starts_with("--") && rest.size() > 2 && isLineSpace(rest[2]));
  CommentAfterDelimiter after;
  after.lineOpen =
      line.end == text.size() &&
      (comment || rest.empty() || rest == std::string_view("--").substr(0, rest.size()));
  if (!comment) return after;
  std::size_t end = line.contentEnd;
  while (isLineSpace(text[end - 1])) --end;
  after.commentBegin = at;
  after.end = end;
  return after;
}

}  // namespace lumra::sql
