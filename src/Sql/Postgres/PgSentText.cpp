#include "Sql/Postgres/PgSentText.hpp"

#include <utility>

namespace lumra::sql {
namespace {

// Whether a token may stand before a statement's first word without being sent: blanks and line
// comments (a block comment is part of the statement, as psql sends it).
bool leadsUpToStatement(const LexToken& token) {
  return token.category == TokenCategory::TokWht ||
         (token.category == TokenCategory::TokCmt && token.text.starts_with("--"));
}

}  // namespace

void PgSentText::add(const LexToken& token) {
  const auto at = static_cast<std::size_t>(token.text.data() - text_.data());
  if (!begin_) {
    if (leadsUpToStatement(token)) return;
    begin_ = at;
    copied_ = at;
  }
  // Only a blank token holds an empty line that is not inside a quote or a block comment: a line
  // comment ends at its line end, and what else spans lines is quoted or a block comment.
  if (token.category != TokenCategory::TokWht) return;
  for (std::size_t i = 0; i < token.text.size(); ++i) {
    const std::size_t offset = at + i;
    if (token.text[i] == '\n' && offset > *begin_ && text_[offset - 1] == '\n') leaveOut(offset);
  }
}

void PgSentText::addUnreadRest(std::size_t stop) {
  if (begin_ || stop >= text_.size()) return;
  begin_ = stop;
  copied_ = stop;
}

void PgSentText::leaveOut(std::size_t at) {
  if (!sent_) sent_.emplace();
  sent_->append(text_.substr(copied_, at - copied_));
  copied_ = at + 1;
}

std::optional<std::string> PgSentText::finish() && {
  if (!begin_) return std::nullopt;
  // psql puts a line end between lines, none after the last: the text's own last line end goes,
  // whatever it lies in.
  const bool lastLineEnd = text_.ends_with('\n');
  if (!sent_ && !lastLineEnd) return std::nullopt;
  if (!sent_) sent_.emplace();
  sent_->append(text_.substr(copied_));
  copied_ = text_.size();
  if (lastLineEnd && sent_->ends_with('\n')) sent_->pop_back();
  return std::move(sent_);
}

}  // namespace lumra::sql
