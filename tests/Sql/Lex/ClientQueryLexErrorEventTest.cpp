#include <gtest/gtest.h>

#include <vector>

#include "Sql/Lex/ClientQueryLexErrorEvent.hpp"
#include "Sql/Lex/Lexer.hpp"

namespace lumra::sql {
namespace {

using entity::DBType;

TEST(ClientQueryLexErrorEventTest, WritesTheKeysInOrderWithNullAndEmptyForms) {
  EXPECT_EQ(support::writeJson(
                clientQueryLexErrorEventToJSON("m", DBType::DBSqlWarehouse, "x", {}, std::nullopt)),
            R"({"message":"m","dBType":"sqlwarehouse","input":"x","statements":[],)"
            R"("fragment":null})");
  const std::vector<std::string> statements = {"select 1;", " select \"2\""};
  EXPECT_EQ(support::writeJson(
                clientQueryLexErrorEventToJSON("m", DBType::DBMySQL, "in", statements, "frag")),
            R"({"message":"m","dBType":"mysql","input":"in",)"
            R"("statements":["select 1;"," select \"2\""],"fragment":"frag"})");
}

// The event of a lex that stopped early: the complete statements by their text, the fragment by
// its display text; logged once, as an INFO "clientQueryLexError" record.
TEST(ClientQueryLexErrorEventTest, DescribesALexResultAndLogsAsOneInfoRecord) {
  const std::string sql = "select 1; select 'x";
  const ClientQueryLexErrorEvent event = lexErrorEventFor(
      "failed to lex input for run", DBType::DBRedshift, sql, lexSqlFor(DBType::DBRedshift, sql));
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
      lexErrorEventFor("lexed only vacuous statements for run", DBType::DBPostgres, ";\n",
                       lexSqlFor(DBType::DBPostgres, ";\n"));
  EXPECT_EQ(vacuous.statements, (std::vector<std::string>{";", "\n"}));
  EXPECT_EQ(support::writeJson(vacuous.data()),
            R"({"message":"lexed only vacuous statements for run","dBType":"postgres",)"
            R"("input":";\n","statements":[";","\n"],"fragment":null})");
}

}  // namespace
}  // namespace lumra::sql
