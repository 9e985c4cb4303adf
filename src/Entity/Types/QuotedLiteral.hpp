#pragma once
// The quoted literal that display forms and failure texts write for a text, and its reader.
//
// Writing is the shared display form of texts (support::displayText), with one difference for
// text that is not valid UTF-8: each malformed byte counts as U+FFFD (shown as \65533), as the
// entity layer's text reading decodes such bytes.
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
