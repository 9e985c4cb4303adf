/*
 * Sorts statements into queries and commands by their words, and answers questions about rows and
 * commits from the first word alone. The classification is a fold: each word is looked up in one
 * table and merged into the running result, where a command outweighs a query and unknown words
 * change nothing. The first-word tests have their own lists and an ASCII-only comparison, so the
 * two halves can differ: WITH is no keyword of the table, yet may return rows.
 */
#include "Sql/Postgres/PgClassify.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <string>
#include <utility>

namespace lumra::sql {
namespace {

using Keyword = std::pair<std::string_view, StatementType>;
constexpr StatementType kS = StatementType::Command;

// Each word stands here once, so the order does not affect the result. The count is part of the
// type and must grow with the list, or the code does not compile.
constexpr std::array<Keyword, 47> kStatementKeywords{{
    {"SELECT", StatementType::Query},
    {"VALUES", StatementType::Query},
    {"ABORT", kS},
    {"ALTER", kS},
    {"ANALYZE", kS},
    {"BEGIN", kS},
    {"CHECKPOINT", kS},
    {"CLOSE", kS},
    {"CLUSTER", kS},
    {"COMMENT", kS},
    {"COMMIT", kS},
    {"COPY", kS},
    {"CREATE", kS},
    {"DEALLOCATE", kS},
    {"DECLARE", kS},
    {"DELETE", kS},
    {"DISCARD", kS},
    {"DO", kS},
    {"DROP", kS},
    {"EXECUTE", kS},
    {"EXPLAIN", kS},
    {"FETCH", kS},
    {"GRANT", kS},
    {"INTO", kS},
    {"INSERT", kS},
    {"LISTEN", kS},
    {"LOAD", kS},
    {"LOCK", kS},
    {"MOVE", kS},
    {"NOTIFY", kS},
    {"PREPARE", kS},
    {"REASSIGN", kS},
    {"REFRESH", kS},
    {"REINDEX", kS},
    {"RELEASE", kS},
    {"RESET", kS},
    {"REVOKE", kS},
    {"ROLLBACK", kS},
    {"SAVEPOINT", kS},
    {"SECURITY", kS},
    {"SET", kS},
    {"SHOW", kS},
    {"START", kS},
    {"TRUNCATE", kS},
    {"UNLISTEN", kS},
    {"UPDATE", kS},
    {"VACUUM", kS},
}};

// No keyword is longer than this; a longer ASCII word cannot match.
constexpr std::size_t kLongestKeyword = 10;

std::string upperCase(std::string_view word) {
  const bool ascii = std::all_of(word.begin(), word.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // ASCII text needs no ICU, as upper-casing changes only a to z in it.
  if (ascii) {
    std::string out(word);
    for (char& c : out) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
  }
  // Full mapping of the root locale: one character may become several (ß to SS).
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(word.data(), static_cast<int32_t>(word.size())));
  // The root locale keeps the result the same on every machine; under Turkish rules the i of
  // "liſten" would become İ and miss LISTEN.
  text.toUpper(icu::Locale::getRoot());
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace

// Words over 40 bytes are turned away before any conversion. "ſelect" has 7 bytes, becomes SELECT
// and gives Query; a quoted "select" matches nothing, because its quotes are still there.
std::optional<StatementType> lookupStatementKeyword(std::string_view word) {
  // Every character upper-cases to at least one character and takes at most four bytes, so a
  // longer word cannot become a keyword; every identifier of every statement comes through here.
  if (word.empty() || word.size() > 4 * kLongestKeyword) return std::nullopt;
  const std::string upper = upperCase(word);
  for (const Keyword& keyword : kStatementKeywords) {
    if (keyword.first == upper) return keyword.second;
  }
  return std::nullopt;
}

std::optional<StatementType> addPgWord(std::optional<StatementType> running,
                                       std::string_view word) {
  const std::optional<StatementType> contribution = lookupStatementKeyword(word);
  if (!contribution) return running;
  // The first keyword sets the type as it is; a later one can turn Query into Command, never back.
  return running ? combineStatementTypes(*running, *contribution) : *contribution;
}

// For SELECT, a, INTO, t the running type goes Query, Query, Command, Command. An empty list gives
// nullopt.
std::optional<StatementType> classifyPgWords(std::span<const std::string_view> words) {
  std::optional<StatementType> running;
  for (std::string_view word : words) running = addPgWord(running, word);
  return running;
}

std::string_view statementTypeText(StatementType type) noexcept {
  switch (type) {
    case StatementType::Command:
      return "sync";
    case StatementType::Query:
      return "async";
  }
  return "sync";
}

// Only word is folded, so a lower-case letter in keyword would never match. Lengths must agree
// too, and other bytes compare unchanged: "ſelect" is not SELECT here, though
// lookupStatementKeyword accepts it.
bool pgWordIs(std::string_view word, std::string_view keyword) noexcept {
  return std::equal(word.begin(), word.end(), keyword.begin(), keyword.end(), [](char a, char b) {
    return (a >= 'a' && a <= 'z' ? static_cast<char>(a - 'a' + 'A') : a) == b;
  });
}

// INSERT gives false alone and true with saysReturning; for SELECT the flag makes no difference.
bool pgMayReturnRows(std::string_view firstWord, bool saysReturning) noexcept {
  constexpr std::array<std::string_view, 9> kRowStatements{
      "SELECT", "VALUES", "WITH", "TABLE", "FETCH", "EXECUTE", "SHOW", "EXPLAIN", "CALL"};
  constexpr std::array<std::string_view, 4> kChanges{"INSERT", "UPDATE", "DELETE", "MERGE"};
  const auto is = [firstWord](std::string_view keyword) { return pgWordIs(firstWord, keyword); };
  return std::any_of(kRowStatements.begin(), kRowStatements.end(), is) ||
         (saysReturning && std::any_of(kChanges.begin(), kChanges.end(), is));
}

// Has meaning only once pgMayReturnRows is true: INSERT gives true here even without RETURNING.
// SELECT, WITH, FETCH and EXECUTE give false.
bool pgRowsComeOnceDone(std::string_view firstWord) noexcept {
  constexpr std::array<std::string_view, 7> kDoneFirst{"INSERT", "UPDATE", "DELETE", "MERGE",
                                                       "CALL",   "SHOW",   "EXPLAIN"};
  return std::any_of(kDoneFirst.begin(), kDoneFirst.end(), [firstWord](std::string_view keyword) {
    return pgWordIs(firstWord, keyword);
  });
}

// END is not in the keyword table, so this can be true for a statement whose classification is
// nullopt.
bool pgAsksToCommit(std::string_view firstWord) noexcept {
  return pgWordIs(firstWord, "COMMIT") || pgWordIs(firstWord, "END");
}

}  // namespace lumra::sql
