#pragma once
// The mysql client's delimiter commands: the line "DELIMITER x" (the word in any case) makes x
// what ends the statements after it, "DELIMITER ;" goes back to the semicolon, and "\d x" is its
// short form. They are the client's own and never reach the server. And the comment after a
// delimiter on its line, which the client sends with the statement the delimiter ended.
// Threads: pure functions.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumra::sql {

// Why the client refuses a delimiter command: it says so and goes on with the delimiter it had.
enum class DelimiterRefusal : std::uint8_t {
  None,
  NoDelimiter,  // "DELIMITER must be followed by a 'delimiter' character or string"
  Backslash,    // "DELIMITER cannot contain a backslash character"
};

// A delimiter command read: it ends at end, and sets delimiter unless refused.
struct DelimiterLine {
  std::size_t end = 0;
  std::string delimiter;
  DelimiterRefusal refusal = DelimiterRefusal::None;
};

// The DELIMITER line at pos, where the client reads one: the first word of its line (only blanks
// before it; lineHasTextBefore says whether text before the start of what is read, on the same
// line, holds more), the word followed by a space, a tab or the end of its line, and no "\g" on
// the line. The delimiter is the word after it, up to the next space, or quoted in ', " or `
// (a doubled quote stands for one), a backslash taken as the escape of the character after it
// outside back quotes, and only its first 15 bytes kept; nothing else on the line counts, and end
// is the end of the line (before its LF, and before a CR that ends it). A line without a delimiter,
// or with an unclosed quote, is refused. nullopt where pos holds no such line, or holds the word at
// the very end of the text, where a longer word may yet follow.
std::optional<DelimiterLine> readDelimiterLine(std::string_view text, std::size_t pos,
                                               bool lineHasTextBefore);

// Whether only white space lies between the start of pos's line and pos; lineHasTextBefore says
// whether the line already held more before the start of text.
bool startsItsLine(std::string_view text, std::size_t pos, bool lineHasTextBefore) noexcept;

// The short form at pos, which holds "\d": the delimiter is the word after it and its blanks, up
// to the next space or the end of the line, and end is just past it (what follows on the line is
// read as script again). With no word, it is refused and ends with its line. nullopt for a word
// that is quoted or holds a backslash, which the client reads in ways of its own.
std::optional<DelimiterLine> readShortDelimiterCommand(std::string_view text, std::size_t pos);

// A comment that the client sends as the end of the statement a delimiter (";" or a custom one)
// ends, in place of the delimiter: from just after the delimiter, at from, blanks and then, to the
// end of the line, a "#" comment or a "--" with a blank after it. The client sends the statement's
// text, then the blanks and the comment, without the blanks that end the line (nor the CR of a
// CRLF): the comment is text[commentBegin, end). None (end 0) where the line holds anything else
// after the delimiter.
struct CommentAfterDelimiter {
  std::size_t commentBegin = 0;
  std::size_t end = 0;
  // The text ends before the line does, and what the line holds after the delimiter so far may
  // yet become such a comment, or a longer one.
  bool lineOpen = false;
};
CommentAfterDelimiter commentAfterDelimiter(std::string_view text, std::size_t from) noexcept;

}  // namespace lumra::sql
