/*
 * Turns single SQL statements into the steps that may change standard_conforming_strings, and runs
 * hand-built sequences of such steps through a session that tracks the setting. The two halves
 * meet only in the PgSessionStep type, so a failure to recognise a statement shows apart from a
 * failure to follow transactions. Reading of boolean values is checked on its own.
 */
#include <gtest/gtest.h>

#include <string>

#include "Sql/Lex/Lexer.hpp"
#include "Sql/Lex/PgStandardStrings.hpp"
#include "Sql/Lex/PostgresLexer.hpp"

namespace lumra::sql {
namespace {

// The step of one statement, its tokens gathered as the splitter gathers them.
std::optional<PgSessionStep> stepOf(std::string_view statement) {
  // The step is asked for only after the last token, since a tail can change the answer: "commit"
  // is a Commit, yet "commit prepared 'x'" is no step.
  PgStepWords words;
  forEachToken(postgresStatementLexer(), statement, [&](const LexToken& t) { words.take(t); });
  return words.step();
}

TEST(PgStandardStringsTest, ReadsTheStatementsThatChangeTheSetting) {
  using T = PgTransactionStep;
  // In PgStringsSet the first member is true for SET LOCAL, and the second is the new value, or
  // nullopt for a return to the default. Unquoted names match in any letter case, but a quoted
  // name must be in lower case.
  const std::pair<std::string_view, std::optional<PgSessionStep>> cases[] = {
      {"set standard_conforming_strings = off;", PgStringsSet{false, false}},
      {"SET SESSION Standard_Conforming_Strings TO 'on'", PgStringsSet{false, true}},
      {"set local standard_conforming_strings to false", PgStringsSet{true, false}},
      {"set \"standard_conforming_strings\" = 1", PgStringsSet{false, true}},
      {"set standard_conforming_strings = default", PgStringsSet{false, std::nullopt}},
      {"reset standard_conforming_strings", PgStringsSet{false, std::nullopt}},
      {"RESET ALL;", PgStringsSet{false, std::nullopt}},
      {"discard all", PgStringsSet{false, std::nullopt}},
      {"begin isolation level serializable", T::Begin},
      {"start transaction", T::Begin},
      {"commit", T::Commit},
      {"end work", T::Commit},
      {"commit and chain", T::CommitAndChain},
      {"rollback and no chain", T::Rollback},
      {"abort", T::Rollback},
      {"prepare transaction 'x'", T::Commit},
      // What leaves the setting alone, or cannot be told from the words.
      {"set standard_conforming_strings = maybe", std::nullopt},
      {"set standard_conforming_strings = off, on", std::nullopt},
      {"set \"Standard_Conforming_Strings\" = off", std::nullopt},
      {"set datestyle = iso", std::nullopt},
      {"reset datestyle", std::nullopt},
      {"discard plans", std::nullopt},
      {"rollback to savepoint s", std::nullopt},
      {"commit prepared 'x'", std::nullopt},
      {"select 'set standard_conforming_strings = off'", std::nullopt},
  };
  for (const auto& [statement, expected] : cases)
    EXPECT_EQ(stepOf(statement), expected) << statement;
}

TEST(PgStandardStringsTest, ReadsBooleansAsTheServerDoes) {
  for (std::string_view yes : {"on", "ON", "t", "tru", "true", "y", "yes", "1"}) {
    EXPECT_EQ(pgBoolean(yes), true) << yes;
  }
  for (std::string_view no : {"of", "off", "f", "FALSE", "n", "no", "0"}) {
    EXPECT_EQ(pgBoolean(no), false) << no;
  }
  // A shortened word counts only while it fits one answer: "of" can only become "off", but "o"
  // could also become "on". Nothing is trimmed, so "yes " with its space is refused.
  for (std::string_view neither : {"", "o", "onn", "truer", "2", "yes "}) {
    EXPECT_EQ(pgBoolean(neither), std::nullopt) << neither;
  }
}

// A transaction keeps a SET when it commits and undoes it when it rolls back; SET LOCAL lasts
// to its end either way, and outside one does nothing.
TEST(PgStandardStringsTest, FollowsTheSettingThroughTransactions) {
  using T = PgTransactionStep;
  const PgStringsSet off{false, false};
  const PgStringsSet on{false, true};
  const PgStringsSet localOff{true, false};
  const PgStringsSet reset{false, std::nullopt};
  struct Case {
    std::vector<PgSessionStep> steps;
    bool standard;
  };
  // In the chained case the rollback undoes off and opens a new transaction, localOff holds inside
  // that one, and its commit ends localOff, which leaves true.
  const Case cases[] = {
      {{off}, false},
      {{localOff}, true},
      {{T::Begin, localOff}, false},
      {{T::Begin, localOff, T::Commit}, true},
      {{T::Begin, off, T::Commit}, false},
      {{T::Begin, off, T::Rollback}, true},
      {{T::Begin, off, localOff, on, T::Commit}, true},
      {{T::Begin, off, T::RollbackAndChain, localOff, T::CommitAndChain}, true},
      {{off, T::Begin, on, T::Rollback}, false},
      {{off, reset}, true},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh session, so no setting or open transaction leaks into the next.
    PgStringsSession session(true, true);
    for (const PgSessionStep& step : c.steps) session.apply(step);
    EXPECT_EQ(session.standard(), c.standard) << "case " << (&c - cases);
  }
  // The arguments differ so that the false expected after the reset can only come from the second
  // one.
  PgStringsSession startedOff(true, false);
  startedOff.apply(reset);
  EXPECT_FALSE(startedOff.standard()) << "RESET returns to the session's own start";
}

}  // namespace
}  // namespace lumra::sql
