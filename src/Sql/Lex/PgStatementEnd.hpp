#pragma once
// Where a PostgreSQL statement ends, as psql decides it: at a semicolon outside parentheses (a
// rule's action list "(notify a; notify b)" stays in its statement) and outside the body of a
// CREATE [OR REPLACE] FUNCTION or PROCEDURE written as BEGIN ATOMIC ... END, whose BEGIN, CASE
// and END words it counts. Dollar-quoted bodies are single tokens and need none of this.
// Threads: a plain value; one per statement being read.
#include <array>
#include <cstddef>
#include <string_view>

#include "Sql/Lex/Token.hpp"

namespace lumra::sql {

class PgStatementEnd {
 public:
  // Takes the statement's next token, in order. Only parentheses and, while they may still
  // open a body, words cost more than a test.
  void take(const LexToken& token) noexcept {
    if (token.category == TokenCategory::TokSpc) {
      takeSpecial(token.text);
    } else if (token.category == TokenCategory::TokIdn && !wordsSettled_) {
      takeWord(token);
    }
  }
  // Whether a semicolon read now ends the statement.
  bool semicolonEnds() const noexcept { return parenDepth_ == 0 && beginDepth_ == 0; }

 private:
  void takeSpecial(std::string_view text) noexcept {
    if (text == "(") {
      ++parenDepth_;
    } else if (text == ")" && parenDepth_ > 0) {
      --parenDepth_;
    }
  }
  void takeWord(const LexToken& token) noexcept;

  // The first letters of the statement's first words, where those are CREATE, OR, REPLACE,
  // FUNCTION or PROCEDURE (0 for any other word): enough to tell the statements whose BEGIN
  // opens a body.
  std::array<char, 4> leadingWords_{};
  std::size_t wordCount_ = 0;
  std::size_t parenDepth_ = 0;
  std::size_t beginDepth_ = 0;
  bool wordsSettled_ = false;  // the first words tell that no body can open
};

}  // namespace lumra::sql
