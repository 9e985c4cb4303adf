/*
 * Turns the first words of a PostgreSQL statement into a step on the session's string setting, and
 * replays such steps to tell which value is in effect. PgStepWords gathers up to eight tokens
 * outside parentheses, pgSessionStep reads them as a set or a transaction step, and
 * PgStringsSession applies the step to three layered values: session, transaction and local. Steps
 * have to be applied in script order, because a commit or rollback acts on what earlier sets left
 * in those layers.
 */
#include "Sql/Lex/PgStandardStrings.hpp"

#include "Sql/Lex/Keyword.hpp"
#include "Sql/Lex/PostgresLexer.hpp"

namespace lumra::sql {

namespace {

constexpr std::string_view kSettingName = "standard_conforming_strings";

// The first words of the statements pgSessionStep reads.
constexpr std::string_view kStepWords[] = {"SET",    "RESET", "DISCARD",  "BEGIN", "START",
                                           "COMMIT", "END",   "ROLLBACK", "ABORT", "PREPARE"};

// A quoted identifier or a literal gives an empty word here, so neither can pass for a keyword.
bool isWord(const LexToken& token, std::string_view keyword) noexcept {
  return isKeyword(pgUnquotedWord(token), keyword);
}

bool namesTheSetting(const LexToken& token) noexcept {
  // Quoting keeps letter case, so the quoted name has to match in lower case exactly; the 2 counts
  // the quotes.
  if (token.text.size() == kSettingName.size() + 2 && token.text.front() == '"') {
    return token.text.substr(1, kSettingName.size()) == kSettingName;
  }
  constexpr std::string_view kUpper = "STANDARD_CONFORMING_STRINGS";
  return isKeyword(pgUnquotedWord(token), kUpper);
}

// What a value token says, as the server reads a boolean setting's value.
std::optional<bool> valueOf(const LexToken& token) noexcept {
  std::string_view text = token.text;
  const bool quoted = text.size() >= 2 && (text.front() == '\'' || text.front() == '"') &&
                      text.back() == text.front();
  if (quoted) text = text.substr(1, text.size() - 2);
  // A U&"..." identifier starts with a letter, so its quotes were not stripped above; it is given
  // up rather than read with its prefix.
  if (!quoted && token.category == TokenCategory::TokIdn && pgUnquotedWord(token).empty()) {
    return std::nullopt;
  }
  return pgBoolean(text);
}

// SET [SESSION | LOCAL] standard_conforming_strings {TO | =} {value | DEFAULT}
std::optional<PgSessionStep> setStep(std::span<const LexToken> words, bool more) {
  // Index of the setting's name: 1, or 2 when LOCAL or SESSION stands before it.
  std::size_t at = 1;
  bool local = false;
  if (words.size() > 1 && isWord(words[1], "LOCAL")) {
    local = true;
    at = 2;
  } else if (words.size() > 1 && isWord(words[1], "SESSION")) {
    at = 2;
  }
  // The exact count keeps the three indexes below in range and turns down longer statements: SET
  // LOCAL name = off has five words, and at is 2.
  if (more || words.size() != at + 3 || !namesTheSetting(words[at])) return std::nullopt;
  const LexToken& assign = words[at + 1];
  if (!isWord(assign, "TO") && !(assign.category == TokenCategory::TokSpc && assign.text == "=")) {
    return std::nullopt;
  }
  const LexToken& value = words[at + 2];
  // Tested before the boolean reading, which knows no such word; a quoted 'default' is no keyword
  // and ends as nullopt below.
  if (isWord(value, "DEFAULT")) return PgStringsSet{local, std::nullopt};
  const std::optional<bool> read = valueOf(value);
  if (!read) return std::nullopt;  // refused by the server: nothing changes
  return PgStringsSet{local, read};
}

// Whether the words after the first end in AND CHAIN (not AND NO CHAIN).
bool chains(std::span<const LexToken> words) noexcept {
  for (std::size_t i = 1; i + 1 < words.size(); ++i) {
    // The first AND decides: in COMMIT AND NO CHAIN the word after it is NO, so the answer is
    // false.
    if (isWord(words[i], "AND")) return isWord(words[i + 1], "CHAIN");
  }
  return false;
}

std::optional<PgSessionStep> transactionEnd(std::span<const LexToken> words, bool commit) {
  for (std::size_t i = 1; i < words.size(); ++i) {
    // COMMIT PREPARED and ROLLBACK PREPARED end another transaction; what a ROLLBACK TO a
    // savepoint undoes is not told by its words.
    if (isWord(words[i], "PREPARED") || isWord(words[i], "TO")) return std::nullopt;
  }
  if (chains(words)) {
    return commit ? PgTransactionStep::CommitAndChain : PgTransactionStep::RollbackAndChain;
  }
  return commit ? PgTransactionStep::Commit : PgTransactionStep::Rollback;
}

}  // namespace

std::optional<bool> pgBoolean(std::string_view value) noexcept {
  // atLeast rejects ambiguous prefixes: "o" could be on or off, so those two need 2 letters, while
  // "t" is enough for true. An empty value matches none.
  const auto prefixOf = [&value](std::string_view word, std::size_t atLeast) {
    if (value.size() < atLeast || value.size() > word.size()) return false;
    for (std::size_t i = 0; i < value.size(); ++i) {
      if ((value[i] | 0x20) != word[i]) return false;
    }
    return true;
  };
  if (value == "1") return true;
  if (value == "0") return false;
  if (prefixOf("true", 1) || prefixOf("yes", 1) || prefixOf("on", 2)) return true;
  if (prefixOf("false", 1) || prefixOf("no", 1) || prefixOf("off", 2)) return false;
  return std::nullopt;
}

// Further tokens (more) rule out SET, RESET and DISCARD, whose whole text counts; the transaction
// statements are read without regard to it.
std::optional<PgSessionStep> pgSessionStep(std::span<const LexToken> words, bool more) {
  if (words.empty()) return std::nullopt;
  const LexToken& first = words.front();
  const bool whole = !more;
  if (isWord(first, "SET")) return setStep(words, more);
  if (isWord(first, "RESET") || isWord(first, "DISCARD")) {
    if (!whole || words.size() != 2) return std::nullopt;
    const bool all = isWord(words[1], "ALL");
    if (all || (isWord(first, "RESET") && namesTheSetting(words[1]))) {
      return PgStringsSet{false, std::nullopt};
    }
    return std::nullopt;
  }
  if (isWord(first, "BEGIN")) return PgTransactionStep::Begin;
  if (isWord(first, "START")) {
    if (words.size() > 1 && isWord(words[1], "TRANSACTION")) return PgTransactionStep::Begin;
    return std::nullopt;
  }
  if (isWord(first, "COMMIT") || isWord(first, "END")) return transactionEnd(words, true);
  if (isWord(first, "ROLLBACK") || isWord(first, "ABORT")) return transactionEnd(words, false);
  // A prepared transaction leaves the session as a commit does.
  if (isWord(first, "PREPARE") && words.size() > 1 && isWord(words[1], "TRANSACTION")) {
    return PgTransactionStep::Commit;
  }
  return std::nullopt;
}

bool PgStringsSession::standard() const noexcept {
  // The narrowest layer wins: with session on, SET off and then SET LOCAL on in one transaction
  // give on here, and off after the commit.
  if (localValue_) return *localValue_;
  if (transactionValue_) return *transactionValue_;
  return session_;
}

void PgStringsSession::apply(const PgSessionStep& step) noexcept {
  if (const auto* set = std::get_if<PgStringsSet>(&step)) {
    this->set(*set);
    return;
  }
  switch (std::get<PgTransactionStep>(step)) {
    case PgTransactionStep::Begin:
      inTransaction_ = true;
      return;
    case PgTransactionStep::Commit:
      endTransaction(true);
      return;
    case PgTransactionStep::Rollback:
      endTransaction(false);
      return;
    case PgTransactionStep::CommitAndChain:
      // endTransaction clears inTransaction_, so the chained transaction is opened after it.
      endTransaction(true);
      inTransaction_ = true;
      return;
    case PgTransactionStep::RollbackAndChain:
      endTransaction(false);
      inTransaction_ = true;
      return;
  }
}

void PgStringsSession::set(const PgStringsSet& set) noexcept {
  const bool value = set.value.value_or(atReset_);
  if (set.local) {
    // Outside a transaction block the server only warns.
    if (inTransaction_) localValue_ = value;
    return;
  }
  if (inTransaction_) {
    transactionValue_ = value;
    // A later plain SET overrides an earlier SET LOCAL; left in place, the local value would still
    // win in standard().
    localValue_.reset();
  } else {
    session_ = value;
  }
}

void PgStringsSession::endTransaction(bool commit) noexcept {
  if (!inTransaction_) return;
  // session_ is untouched while the transaction is open, so a rollback needs no saved copy:
  // dropping the two values restores it.
  if (commit && transactionValue_) session_ = *transactionValue_;
  transactionValue_.reset();
  localValue_.reset();
  inTransaction_ = false;
}

void PgStepWords::takeToken(const LexToken& token) noexcept {
  switch (token.category) {
    case TokenCategory::TokCmt:
    case TokenCategory::TokWht:
    case TokenCategory::TokSem:
      return;
    default:
      break;
  }
  const bool open = token.category == TokenCategory::TokSpc && token.text == "(";
  const bool close = token.category == TokenCategory::TokSpc && token.text == ")";
  // Tokens in parentheses are not stored, only noted in more_; an unmatched ")" is noted too and
  // leaves the depth at 0.
  if (parenDepth_ > 0 || open || close) {
    more_ = true;
    if (open) ++parenDepth_;
    if (close && parenDepth_ > 0) --parenDepth_;
    return;
  }
  if (count_ == words_.size()) {
    more_ = true;
    settled_ = true;
    return;
  }
  words_[count_++] = token;
  // kStepWords has to list each first word pgSessionStep tests, or that statement would be settled
  // here with one word and its step lost.
  if (count_ == 1 && !isAnyKeyword(pgUnquotedWord(token), kStepWords)) settled_ = true;
}

}  // namespace lumra::sql
