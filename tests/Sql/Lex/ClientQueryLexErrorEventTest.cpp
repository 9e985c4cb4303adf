#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Logging/LogExcerpt.hpp"
#include "Sql/Lex/ClientQueryLexErrorEvent.hpp"
#include "Sql/Lex/Lexer.hpp"

namespace lumra::sql {
namespace {

using entity::DBType;
using logging::kExcerptBytes;

ClientQueryLexErrorEvent eventFor(const std::string& message, DBType kind, const std::string& sql) {
  return lexErrorEventFor(message, kind, sql, splitScript(scriptDialectFor(kind), sql));
}

// The five members of a whole text; each length only where its text was cut, after that text.
TEST(ClientQueryLexErrorEventTest, WritesTheKeysInOrderWithNullAndEmptyForms) {
  ClientQueryLexErrorEvent event{"m", DBType::DBSqlWarehouse, "x", {}, {}, {}, {}, {}};
  EXPECT_EQ(support::writeJson(clientQueryLexErrorEventToJSON(event)),
            R"({"message":"m","dBType":"sqlwarehouse","input":"x","statements":[],)"
            R"("fragment":null})");
  event = {"m", DBType::DBMySQL, "in", {"select 1;", " select \"2\""}, "frag", 9, 3, 4};
  EXPECT_EQ(support::writeJson(clientQueryLexErrorEventToJSON(event)),
            R"({"message":"m","dBType":"mysql","input":"in","inputLength":9,)"
            R"("statements":["select 1;"," select \"2\""],"statementCount":3,"fragment":"frag",)"
            R"("fragmentLength":4})");
}

// The event of a lex that stopped early: the complete statements by their text, the fragment by
// its display text; logged once, as an INFO "clientQueryLexError" record.
TEST(ClientQueryLexErrorEventTest, DescribesALexAndLogsAsOneInfoRecord) {
  const std::string sql = "select 1; select 'x";
  const ClientQueryLexErrorEvent event =
      eventFor("failed to lex input for run", DBType::DBRedshift, sql);
  EXPECT_EQ(event.statements, (std::vector<std::string>{"select 1;"}));
  EXPECT_EQ(event.fragment, R"(([TokWht " ",TokIdn "select",TokWht " "],"'x"))");

  std::vector<logging::RawLogEvent> logged;
  const logging::LogFn log = [&](logging::RawLogEvent e) { logged.push_back(std::move(e)); };
  logging::emitLogEvent(log, event);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].rawEventType, "clientQueryLexError");
  EXPECT_EQ(logged[0].rawLevel, logging::Level::INFO);
  EXPECT_EQ(support::writeJson(logged[0].rawEventData),
            R"({"message":"failed to lex input for run","dBType":"redshift",)"
            R"("input":"select 1; select 'x","statements":["select 1;"],)"
            R"j("fragment":"([TokWht \" \",TokIdn \"select\",TokWht \" \"],\"'x\")"})j");

  // Only vacuous statements: no fragment.
  const ClientQueryLexErrorEvent vacuous =
      eventFor("lexed only vacuous statements for run", DBType::DBPostgres, ";\n");
  EXPECT_EQ(vacuous.statements, (std::vector<std::string>{";", "\n"}));
  EXPECT_EQ(support::writeJson(vacuous.data()),
            R"({"message":"lexed only vacuous statements for run","dBType":"postgres",)"
            R"("input":";\n","statements":[";","\n"],"fragment":null})");
}

// However large the text, the event holds excerpts of it: the input and the statements (all of
// them together) at most kExcerptBytes each, cut between characters, beside the whole lengths;
// and password literals stay masked in what is kept, the fragment's display included.
TEST(ClientQueryLexErrorEventTest, HoldsBoundedMaskedExcerptsOfAnyText) {
  // 3,000 statements of 100 bytes; the bound falls inside the "é" (two bytes) of statement 655.
  const std::string statement =
      "select " + std::string(28, 'x') + "\xC3\xA9" + std::string(62, 'x') + ";";
  ASSERT_EQ(statement.size(), 100u);
  std::string script;
  for (int i = 0; i < 3000; ++i) script += statement;
  const std::string open = "alter user bob password 'hunter2";
  const std::string sql = script + open + std::string(300'000, 'y');
  const ClientQueryLexErrorEvent event =
      eventFor("failed to lex input for run", DBType::DBPostgres, sql);

  EXPECT_EQ(event.inputLength, static_cast<std::int64_t>(sql.size()));
  EXPECT_EQ(event.input, sql.substr(0, kExcerptBytes - 1)) << "cut before the é";
  EXPECT_EQ(event.statementCount, 3000);
  std::size_t kept = 0;
  for (const std::string& text : event.statements) kept += text.size();
  EXPECT_LE(kept, kExcerptBytes);
  EXPECT_GT(kept, kExcerptBytes - 100);
  ASSERT_EQ(event.statements.size(), kExcerptBytes / 100 + 1);
  EXPECT_EQ(event.statements.front(), statement);
  EXPECT_EQ(event.statements.back(), statement.substr(0, kExcerptBytes % 100 - 1));

  ASSERT_TRUE(event.fragment && event.fragmentLength);
  EXPECT_EQ(*event.fragmentLength, static_cast<std::int64_t>(open.size() + 300'000));
  EXPECT_LE(event.fragment->size(), kExcerptBytes);
  EXPECT_EQ(event.fragment->find("hunter2"), std::string::npos);
  EXPECT_TRUE(event.fragment->starts_with(R"(([TokIdn "alter",TokWht " ",TokIdn "user")"))
      << event.fragment->substr(0, 200);
  EXPECT_NE(event.fragment->find(R"(TokIdn "password",TokWht " "],"'***"))"), std::string::npos)
      << "the open literal is masked to the end of the excerpt";
  const std::string written = support::writeJson(event.data());
  EXPECT_LT(written.size(), 4 * kExcerptBytes);
}

}  // namespace
}  // namespace lumra::sql
