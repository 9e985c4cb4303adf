#include "Sql/Lex/MySqlDelimiter.hpp"

#include "Sql/Lex/Keyword.hpp"

namespace lumra::sql {

namespace {

constexpr std::string_view kWord = "DELIMITER";

constexpr bool isBlank(char c) noexcept { return c == ' ' || c == '\t'; }
constexpr bool isLineEnd(char c) noexcept { return c == '\n' || c == '\r'; }
constexpr bool isSpace(char c) noexcept {
  return isBlank(c) || isLineEnd(c) || c == '\v' || c == '\f';
}

}  // namespace

std::optional<DelimiterLine> readDelimiterLine(std::string_view text, std::size_t pos) {
  if (text.size() - pos < kWord.size() || !isKeyword(text.substr(pos, kWord.size()), kWord)) {
    return std::nullopt;
  }
  // The word at the very end of the text may yet be the start of a longer one.
  std::size_t at = pos + kWord.size();
  if (at == text.size() || !isSpace(text[at])) return std::nullopt;
  while (at < text.size() && isBlank(text[at])) ++at;
  DelimiterLine line{at, {}};
  if (at == text.size() || isLineEnd(text[at])) return line;
  std::size_t begin = at;
  std::size_t end = at;
  const char quote = text[at];
  if (quote == '\'' || quote == '"' || quote == '`') {
    begin = at + 1;
    end = begin;
    while (end < text.size() && text[end] != quote && !isLineEnd(text[end])) ++end;
    if (end == text.size() || text[end] != quote) return line;
    line.end = end + 1;
  } else {
    while (end < text.size() && !isSpace(text[end])) ++end;
    line.end = end;
  }
  const std::string_view delimiter = text.substr(begin, end - begin);
  if (delimiter.empty() || delimiter.find('\\') != std::string_view::npos) return line;
  line.delimiter = std::string(delimiter);
  return line;
}

}  // namespace lumra::sql
