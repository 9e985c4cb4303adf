#pragma once
// The text of one statement as psql sends it from a script. psql reads a script line by line and
// leaves out the blanks and "--" comments before a statement's first word, every empty line that
// does not lie inside a quoted string, a quoted name, a dollar quote or a block comment (a line
// of blanks is not empty), and the line end of the script's last line. The server counts an
// error's position in the text it was sent, and libpq prints LINE n and the caret from it, so the
// driver sends the text psql would for its errors to read as psql prints them. Nothing it leaves
// out changes what the statement does: what goes is blanks between its tokens, or the end of a
// quote the script never closed (which the server refuses either way).
// Threads: one object per statement, on the thread that lexes it.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "Sql/Lex/Token.hpp"

namespace lumra::sql {

class PgSentText {
 public:
  // Borrows text, which must outlive this.
  explicit PgSentText(std::string_view text) : text_(text) {}

  // Takes the next token of text, in text order; token views text.
  void add(const LexToken& token);
  // Takes the rest of text from offset stop on, which the lexer could not read (a quoted string or
  // a comment never closed): it is the statement's, and its first word when no token of the
  // statement came before it, as psql sends it. Call once, after the last token.
  void addUnreadRest(std::size_t stop);

  // Where the statement's first word starts in text, once a token of it (or an unread rest) has
  // been added; nullopt for a text of blanks and comments only.
  std::optional<std::size_t> begin() const noexcept { return begin_; }

  // What to send once every token has been added, when it is not text from begin() on as it
  // stands; nullopt when it is, or when there is no first word.
  std::optional<std::string> finish() &&;

 private:
  // Leaves out the line end at offset at (the end of an empty line or of the script's last one).
  void leaveOut(std::size_t at);

  std::string_view text_;
  std::optional<std::size_t> begin_;
  std::optional<std::string> sent_;  // made at the first line end left out
  std::size_t copied_ = 0;           // text_ before this offset is in sent_ or left out
};

}  // namespace lumra::sql
