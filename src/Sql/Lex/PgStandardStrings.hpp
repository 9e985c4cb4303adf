#pragma once
// What a script's statements do to a PostgreSQL session's standard_conforming_strings, which
// decides how the statements after them are lexed (with it off, a backslash in 'a\'b' escapes
// the quote). A script is split before it runs, so this predicts what the server will report,
// as far as the statements' own words tell: SET [SESSION | LOCAL] standard_conforming_strings
// {TO | =} value, its TO DEFAULT, RESET standard_conforming_strings, RESET ALL and DISCARD ALL,
// inside and outside the transactions (BEGIN, START TRANSACTION, COMMIT, END, ROLLBACK, ABORT and
// their AND CHAIN) that keep or undo a change. What words cannot tell (a SET that fails, a
// ROLLBACK TO SAVEPOINT, set_config(), a function's SET clause) is left for the run to find: it
// compares the prediction with the server's report before each statement.
// Threads: plain values and pure functions.
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <variant>

#include "Sql/Lex/Token.hpp"

namespace lumra::sql {

// A statement that sets standard_conforming_strings: to value, or (nullopt) to the value RESET
// returns to; for the open transaction only when local.
struct PgStringsSet {
  bool local = false;
  std::optional<bool> value;
  friend bool operator==(const PgStringsSet&, const PgStringsSet&) = default;
};
enum class PgTransactionStep { Begin, Commit, Rollback, CommitAndChain, RollbackAndChain };
using PgSessionStep = std::variant<PgStringsSet, PgTransactionStep>;

// What a statement does to the setting, from its first tokens at parenthesis depth 0 that are
// not whitespace, comments or its closing semicolon (at most kPgStepWords of them; more tells
// that the statement holds further tokens); nullopt for a statement that does not touch it.
inline constexpr std::size_t kPgStepWords = 8;
std::optional<PgSessionStep> pgSessionStep(std::span<const LexToken> words, bool more);

// The setting through a script, step by step.
class PgStringsSession {
 public:
  // now: the value the session has when the script starts; atReset: what RESET returns it to.
  PgStringsSession(bool now, bool atReset) noexcept : atReset_(atReset), session_(now) {}

  // The value in effect.
  bool standard() const noexcept;
  void apply(const PgSessionStep& step) noexcept;

  friend bool operator==(const PgStringsSession&, const PgStringsSession&) = default;

 private:
  void set(const PgStringsSet& set) noexcept;
  void endTransaction(bool commit) noexcept;

  bool atReset_ = true;
  bool session_ = true;  // outside a transaction, or as the last commit left it
  bool inTransaction_ = false;
  std::optional<bool> transactionValue_;  // a SET in the open transaction: kept by its commit
  std::optional<bool> localValue_;        // a SET LOCAL in the open transaction: ends with it
};

// The first tokens of a statement that pgSessionStep reads, gathered as the statement is lexed.
// Requires: the tokens outlive the gathering.
class PgStepWords {
 public:
  // Once the first word tells the statement does not touch the setting, tokens cost one test.
  void take(const LexToken& token) noexcept {
    if (!settled_) takeToken(token);
  }
  // The statement's effect once all its tokens are taken.
  std::optional<PgSessionStep> step() const {
    return pgSessionStep(std::span<const LexToken>(words_.data(), count_), more_);
  }

 private:
  void takeToken(const LexToken& token) noexcept;

  std::array<LexToken, kPgStepWords> words_{};
  std::size_t count_ = 0;
  bool more_ = false;  // a token was left out: beyond the first ones, or inside parentheses
  std::size_t parenDepth_ = 0;
  bool settled_ = false;  // no later token changes step()
};

// PostgreSQL's reading of a boolean setting's value: a prefix of true, false, yes or no, on,
// of(f), 1 or 0, in any letter case; nullopt for anything else.
std::optional<bool> pgBoolean(std::string_view value) noexcept;

}  // namespace lumra::sql
