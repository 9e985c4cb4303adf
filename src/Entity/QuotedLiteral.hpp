#pragma once
// The quoted literal that display forms and failure texts write for a text.
//
// A double quote, then each code point: '"' and '\' escaped with a backslash; space to '~' as
// they are; 7 to 13 as \a \b \t \n \v \f \r; other controls by their ASCII names (\NUL ... \US),
// 127 as \DEL; above 127 as a backslash and the decimal code point. "\&" separates a decimal
// escape from a following digit, and \SO from a following 'H'. Then a closing double quote.
// Input is UTF-8; a malformed sequence counts as U+FFFD.
// Threads: pure functions.
#include <optional>
#include <string>
#include <string_view>

namespace lumra::entity {

void appendQuotedLiteral(std::string& out, std::string_view text);
std::string quotedLiteral(std::string_view text);

// Reads one quoted literal at the start of text (the inverse of quotedLiteral, also accepting
// \xHH, \oOOO and \^X escapes). The text and the number of bytes consumed, or nothing when text
// does not begin with a well-formed literal.
struct QuotedLiteralRead {
  std::string text;
  std::size_t consumed = 0;
};
std::optional<QuotedLiteralRead> readQuotedLiteral(std::string_view text);

}  // namespace lumra::entity
