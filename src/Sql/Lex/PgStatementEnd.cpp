#include "Sql/Lex/PgStatementEnd.hpp"

#include "Sql/Lex/Keyword.hpp"

namespace lumra::sql {

namespace {

// An unquoted word: quoted identifiers ("x", U&"x") name things and never open a body.
bool isUnquotedWord(const LexToken& token) noexcept {
  if (token.category != TokenCategory::TokIdn || token.text.empty()) return false;
  return token.text.front() != '"' && !(token.text.size() > 1 && token.text[1] == '&');
}

constexpr std::string_view kLeadingWords[] = {"CREATE", "OR", "REPLACE", "FUNCTION", "PROCEDURE"};

}  // namespace

void PgStatementEnd::take(const LexToken& token) noexcept {
  if (token.category == TokenCategory::TokSpc) {
    if (token.text == "(") {
      ++parenDepth_;
    } else if (token.text == ")" && parenDepth_ > 0) {
      --parenDepth_;
    }
    return;
  }
  if (isUnquotedWord(token)) takeWord(token.text);
}

void PgStatementEnd::takeWord(std::string_view word) noexcept {
  if (wordCount_ < leadingWords_.size() && isAnyKeyword(word, kLeadingWords)) {
    leadingWords_[wordCount_] = static_cast<char>(word.front() | 0x20);
  }
  ++wordCount_;
  const auto& w = leadingWords_;
  const bool createsRoutine =
      w[0] == 'c' &&
      (w[1] == 'f' || w[1] == 'p' || (w[1] == 'o' && w[2] == 'r' && (w[3] == 'f' || w[3] == 'p')));
  if (!createsRoutine || parenDepth_ != 0) return;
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
