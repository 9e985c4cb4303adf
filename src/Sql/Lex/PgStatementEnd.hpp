#pragma once
// Where a PostgreSQL statement ends, as psql decides it: at a semicolon outside parentheses (a
// rule's action list "(notify a; notify b)" stays in its statement) and outside the body of a
// CREATE [OR REPLACE] FUNCTION or PROCEDURE written as BEGIN ATOMIC ... END, whose BEGIN, CASE
// and END words it counts. Dollar-quoted bodies are single tokens and need none of this.
// Threads: a plain value; one per statement being read.
#include <array>
#include <cstddef>

#include "Sql/Lex/Token.hpp"

namespace lumra::sql {

class PgStatementEnd {
 public:
  // Takes the statement's next token, in order.
  void take(const LexToken& token) noexcept;
  // Whether a semicolon read now ends the statement.
  bool semicolonEnds() const noexcept { return parenDepth_ == 0 && beginDepth_ == 0; }

 private:
  void takeWord(std::string_view word) noexcept;

  // The first letters of the statement's first words, where those are CREATE, OR, REPLACE,
  // FUNCTION or PROCEDURE (0 for any other word): enough to tell the statements whose BEGIN
  // opens a body.
  std::array<char, 4> leadingWords_{};
  std::size_t wordCount_ = 0;
  std::size_t parenDepth_ = 0;
  std::size_t beginDepth_ = 0;
};

}  // namespace lumra::sql
