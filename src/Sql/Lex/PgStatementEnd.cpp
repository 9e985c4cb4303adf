#include "Sql/Lex/PgStatementEnd.hpp"

#include "Sql/Lex/Keyword.hpp"
#include "Sql/Lex/PostgresLexer.hpp"

namespace lumra::sql {

namespace {

constexpr std::string_view kLeadingWords[] = {"CREATE", "OR", "REPLACE", "FUNCTION", "PROCEDURE"};

}  // namespace

void PgStatementEnd::takeWord(const LexToken& token) noexcept {
  // Quoted identifiers ("x", U&"x") name things and never open a body.
  const std::string_view word = pgUnquotedWord(token);
  if (word.empty()) return;
  if (wordCount_ < leadingWords_.size() && isAnyKeyword(word, kLeadingWords)) {
    leadingWords_[wordCount_] = static_cast<char>(word.front() | 0x20);
  }
  ++wordCount_;
  const auto& w = leadingWords_;
  const bool createsRoutine =
      w[0] == 'c' &&
      (w[1] == 'f' || w[1] == 'p' || (w[1] == 'o' && w[2] == 'r' && (w[3] == 'f' || w[3] == 'p')));
  if (!createsRoutine) {
    // What the first words spell is fixed once they are read.
    wordsSettled_ = w[0] != 'c' || wordCount_ >= leadingWords_.size();
    return;
  }
  if (parenDepth_ != 0) return;
  if (isKeyword(word, "BEGIN")) {
    ++beginDepth_;
  } else if (isKeyword(word, "CASE")) {
    // A CASE ends with END too, but only inside a body can it stand before that body's END.
    if (beginDepth_ > 0) ++beginDepth_;
  } else if (isKeyword(word, "END")) {
    if (beginDepth_ > 0) --beginDepth_;
  }
}

}  // namespace lumra::sql
