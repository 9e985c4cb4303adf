/*
 * Checks how a PostgreSQL statement is classified by its words, and how that decision is recorded
 * as an event for the log. classifyPgWords turns the words into a statement type or nothing;
 * classificationEvent combines a statement, its execution state and a classification, and
 * clientPostgresClassificationEventToJson writes the result. The event tests compare the JSON as
 * text or by field, and they also cover masking of passwords and the cut applied to long
 * statements.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "Logging/LogExcerpt.hpp"
#include "Sql/Postgres/PgClassificationEvent.hpp"
#include "Sql/Postgres/PgClassify.hpp"
#include "Support/Json/Json.hpp"

namespace lumra::sql {
namespace {

// A statement without a type gives kClassifyFailure, so the table below can hold both outcomes in
// a single column of text.
std::string classify(std::vector<std::string_view> words) {
  const std::optional<StatementType> type = classifyPgWords(words);
  return type ? std::string(statementTypeText(*type)) : std::string(kClassifyFailure);
}

TEST(PgClassifyTest, StatementsByTheirWords) {
  // Words are compared whole and without regard to case, with no look at the grammar. A word that
  // calls for sync wins even after a select, as in the with query that deletes. It also wins as a
  // mere column name: comment gives sync, while the quoted "comment" is another word and gives
  // async. Where no known word occurs, as with selected or an empty list, there is no type.
  const struct {
    std::vector<std::string_view> words;  // the identifier tokens of the statement
    std::string_view expected;
  } cases[] = {
      {{"select"}, "async"},
      {{"Select", "a", "From", "t"}, "async"},
      {{"values"}, "async"},
      {{"select", "a", "into", "t2", "from", "t"}, "sync"},
      {{"insert", "into", "t", "values"}, "sync"},
      {{"explain", "select"}, "sync"},
      {{"with", "q", "as", "select", "select", "a", "from", "q"}, "async"},
      {{"with", "d", "as", "delete", "from", "t", "returning", "a", "select", "a", "from", "d"},
       "sync"},
      {{"select", "a", "from", "t", "for", "update"}, "sync"},
      {{"select", "a", "from", "t", "fetch", "first", "rows", "only"}, "sync"},
      {{"select", "comment", "from", "notes"}, "sync"},
      {{"select", "\"comment\"", "from", "notes"}, "async"},
      {{"selected", "select_all", "pg_lock"}, "Reached end of input without classifying."},
      {{"table", "t"}, "Reached end of input without classifying."},
      {{"end"}, "Reached end of input without classifying."},
      {{"call", "p"}, "Reached end of input without classifying."},
      {{}, "Reached end of input without classifying."},
      {{"start", "transaction"}, "sync"},
      {{"set", "search_path", "to", "x"}, "sync"},
      {{"do"}, "sync"},
      {{"rea\xC3\x9Fign"}, "sync"},  // reaßign upper-cases to REASSIGN
      {{"\xC5\xBF"
        "elect",
        "1"},
       "async"},  // a long s upper-cases to S
      {{"s\xC3\xA9lect"}, "Reached end of input without classifying."},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (std::string_view w : c.words) joined += std::string(w) + " ";
    EXPECT_EQ(classify(c.words), c.expected) << joined;
  }
}

TEST(PgClassifyTest, ClassificationEventJson) {
  // The line break and the quotes in the statement show that the text is escaped in the JSON, and
  // the type Query is written as "async".
  ClientPostgresClassificationEvent event =
      classificationEvent("select 1\n  -- \"q\"", ExecutionState::PreExec,
                          {StatementType::Query, false, false, false, false});
  EXPECT_EQ(support::writeJson(clientPostgresClassificationEventToJson(event)),
            R"({"statement":"select 1\n  -- \"q\"","executionState":"preExec",)"
            R"("executionStrategy":{"statementType":"async","didFallback":false,)"
            R"("hadLexFailure":false,"hadClassificationFailure":false,"wasInTransaction":false}})");
  // An absent statement type is written as null, never left out.
  event.executionState = ExecutionState::PostExec;
  // hadLexFailure is the one flag left false, so mixing it up with one of its neighbours would
  // show.
  event.classification = {std::nullopt, true, false, true, true};
  const support::Json json = clientPostgresClassificationEventToJson(event);
  EXPECT_EQ(support::writeJson(*json.asObject()->find("executionStrategy")),
            R"({"statementType":null,"didFallback":true,"hadLexFailure":false,)"
            R"("hadClassificationFailure":true,"wasInTransaction":true})");
  EXPECT_EQ(*json.asObject()->find("executionState"), support::Json("postExec"));

  // The event goes to client.log: a password literal in the statement is masked there.
  event = classificationEvent("alter role r password 'hunter2'", ExecutionState::PreExec, {});
  EXPECT_EQ(support::writeJson(
                *clientPostgresClassificationEventToJson(event).asObject()->find("statement")),
            R"("alter role r password '***'")");
}

// A statement of any size is kept as its first kExcerptBytes (cut between characters, a literal
// the cut leaves open masked to the end), beside its whole length when it is cut.
TEST(PgClassifyTest, ClassificationEventHoldsAnExcerpt) {
  // One byte short of the bound, so a single ASCII character still fits, while the two bytes of
  // "é" do not and the whole character is dropped.
  const std::string head(logging::kExcerptBytes - 1, 'a');
  const struct {
    // In the password case 20 bytes remain after the spaces: 10 for the keyword, space and quote,
    // 7 for hunter2 and 3 of the z's. The closing quote is never reached, so the mask ends the
    // text without one.
    std::string sql;
    std::string statement;
  } cases[] = {
      {head + "b", head + "b"},
      {head + "bc", head + "b"},
      {head + "\xC3\xA9" + "tail", head},  // "é" straddles the bound
      {std::string(logging::kExcerptBytes - 20, ' ') + "password 'hunter2" + std::string(100, 'z'),
       std::string(logging::kExcerptBytes - 20, ' ') + "password '***"},
      // Masking lengthens an empty literal: what it gives is cut again.
      {"password ''" + std::string(logging::kExcerptBytes, ' '),
       ("password '***'" + std::string(logging::kExcerptBytes, ' '))
           .substr(0, logging::kExcerptBytes)},
  };
  for (const auto& c : cases) {
    const ClientPostgresClassificationEvent event =
        classificationEvent(c.sql, ExecutionState::PostExec, {});
    EXPECT_EQ(event.statement, c.statement) << c.sql.substr(0, 20);
    // A statement of exactly kExcerptBytes, like the first case, is not cut and has no length
    // recorded.
    const bool cut = c.sql.size() > logging::kExcerptBytes;
    EXPECT_EQ(event.statementLength, cut ? std::optional<std::int64_t>(c.sql.size()) : std::nullopt)
        << c.sql.substr(0, 20);
    // Unlike an absent statement type, which is written as null, an absent length leaves its key
    // out of the JSON.
    EXPECT_EQ(
        clientPostgresClassificationEventToJson(event).asObject()->contains("statementLength"),
        cut);
  }
}

}  // namespace
}  // namespace lumra::sql
