#pragma once
// Classification of one PostgreSQL statement by its keywords: statements that only read
// (SELECT, VALUES) may run through a server-side cursor; anything else runs as one direct query.
//
// A pure function of the statement's identifier words over a fixed table of 47 keywords; words
// are compared after full Unicode upper-casing, so "ſelect" is SELECT and "reaßign" is REASSIGN.
// Threads: all functions are pure.
#include <optional>
#include <span>
#include <string_view>

namespace lumra::sql {

enum class StatementType {
  Sync,   // runs as one direct query
  Async,  // may run through a cursor
};

// The classifier's one failure, returned when no word is a keyword.
inline constexpr std::string_view kClassifyFailure = "Reached end of input without classifying.";

// The keyword's type when word, upper-cased, is one of the 47 keywords; nullopt otherwise.
std::optional<StatementType> lookupStatementKeyword(std::string_view word);

// Sync when either is Sync.
constexpr StatementType combineStatementTypes(StatementType a, StatementType b) noexcept {
  return a == StatementType::Sync || b == StatementType::Sync ? StatementType::Sync
                                                              : StatementType::Async;
}

// Async exactly when some word is SELECT or VALUES and none is a Sync keyword; nullopt (the
// failure kClassifyFailure) when no word is a keyword. Requires: words are the texts of the
// statement's identifier tokens in source order (quoted identifiers keep their quotes).
std::optional<StatementType> classifyPgWords(std::span<const std::string_view> words);

// One step of classifyPgWords: the classification of the words before word, with word added.
// For callers that fold the words as they are lexed rather than keep them.
std::optional<StatementType> addPgWord(std::optional<StatementType> running, std::string_view word);

// "sync" or "async".
std::string_view statementTypeText(StatementType type) noexcept;

}  // namespace lumra::sql
