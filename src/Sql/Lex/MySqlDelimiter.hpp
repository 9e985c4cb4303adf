#pragma once
// The mysql client's DELIMITER lines: "DELIMITER x" (the word in any case) makes x what ends
// the statements after it, "DELIMITER ;" goes back to the semicolon. The line is the client's
// own and never reaches the server.
// Threads: pure functions.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lumra::sql {

// A DELIMITER line read: end is just past the new delimiter (what follows it on the line is read
// as script again); delimiter is empty for a line the client refuses, one without a delimiter or
// with a backslash in it.
struct DelimiterLine {
  std::size_t end = 0;
  std::string delimiter;
};

// The DELIMITER line at pos: the word DELIMITER followed by a space or a tab, then the delimiter:
// up to the next white space, or quoted in ', " or ` up to the same quote on that line. The word
// followed by the end of its line is a line without a delimiter. nullopt where pos holds no such
// word, or holds it at the very end of the text.
std::optional<DelimiterLine> readDelimiterLine(std::string_view text, std::size_t pos);

}  // namespace lumra::sql
