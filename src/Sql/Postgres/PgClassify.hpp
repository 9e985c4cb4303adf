#pragma once
// Classification of one PostgreSQL statement by its keywords, which the driver's log records:
// a query (a SELECT or VALUES without a word of any other kind of statement) or a command
// (anything else). Beside it, what a statement's first word says of its rows and of the user's
// transaction, which decides how the driver sends it.
//
// The classification is a pure function of the statement's identifier words over a fixed table of
// 47 keywords; words are compared after full Unicode upper-casing, so "ſelect" is SELECT and
// "reaßign" is REASSIGN. The first word is compared as the server reads keywords (ASCII letters in
// any case).
// Threads: all functions are pure.
#include <optional>
#include <span>
#include <string_view>

namespace lumra::sql {

enum class StatementType {
  Command,  // anything else ("sync" in the log)
  Query,    // a SELECT or VALUES, and no word of another kind of statement ("async" in the log)
};

// The classifier's one failure, returned when no word is a keyword.
inline constexpr std::string_view kClassifyFailure = "Reached end of input without classifying.";

// The keyword's type when word, upper-cased, is one of the 47 keywords; nullopt otherwise.
std::optional<StatementType> lookupStatementKeyword(std::string_view word);

// Command when either is Command.
constexpr StatementType combineStatementTypes(StatementType a, StatementType b) noexcept {
  return a == StatementType::Command || b == StatementType::Command ? StatementType::Command
                                                                    : StatementType::Query;
}

// Query exactly when some word is SELECT or VALUES and none is a keyword of a command; nullopt
// (the failure kClassifyFailure) when no word is a keyword. Requires: words are the texts of the
// statement's identifier tokens in source order (quoted identifiers keep their quotes).
std::optional<StatementType> classifyPgWords(std::span<const std::string_view> words);

// One step of classifyPgWords: the classification of the words before word, with word added.
// For callers that fold the words as they are lexed rather than keep them.
std::optional<StatementType> addPgWord(std::optional<StatementType> running, std::string_view word);

// "sync" for a command, "async" for a query: the log's names.
std::string_view statementTypeText(StatementType type) noexcept;

// Whether word is the keyword, its ASCII letters in any case. Requires: keyword is upper-case.
bool pgWordIs(std::string_view word, std::string_view keyword) noexcept;

// Whether a statement whose first word is firstWord may return rows: SELECT, VALUES, WITH, TABLE,
// FETCH, EXECUTE, SHOW, EXPLAIN and CALL, and INSERT, UPDATE, DELETE and MERGE when one of the
// statement's words is RETURNING (saysReturning).
bool pgMayReturnRows(std::string_view firstWord, bool saysReturning) noexcept;

// Whether a statement whose first word is firstWord, and which may return rows, sends them only
// once its work is done (the server makes them all first), so that reading them to their end
// costs no work the statement would not do anyway: INSERT, UPDATE, DELETE and MERGE (with
// RETURNING), CALL, SHOW and EXPLAIN.
bool pgRowsComeOnceDone(std::string_view firstWord) noexcept;

// Whether a statement whose first word is firstWord asks to commit the user's transaction
// (COMMIT, END).
bool pgAsksToCommit(std::string_view firstWord) noexcept;

}  // namespace lumra::sql
