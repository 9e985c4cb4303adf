#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Sql/Lex/Lexer.hpp"
#include "Sql/Lex/ScriptSplitter.hpp"

namespace lumra::sql {
namespace {

// The statements' texts (a refused delimiter command's after a "!", another client command's
// after a "?"), then "|" and the fragment's text (its tokens and the rest) when the split stopped
// early.
std::vector<std::string> split(ScriptDialect dialect, std::string_view text,
                               const SplitStart& start = {}) {
  const StatementSpans spans = splitScript(dialect, text, start);
  std::vector<std::string> out;
  for (const StatementSpan& s : spans.statements) {
    out.push_back((s.refusal != DelimiterRefusal::None ? "!"
                   : s.clientCommand                   ? "?"
                                                       : "") +
                  std::string(spanText(text, s)));
  }
  if (spans.fragment) out.push_back("|" + std::string(text.substr(spans.fragment->begin)));
  return out;
}

struct Case {
  std::string text;
  std::vector<std::string> statements;
};

// As psql sends them: a routine's BEGIN ATOMIC body and a parenthesised list of rule actions
// stay in their statement; dollar-quoted bodies, transactions and everything else split at
// their semicolons.
TEST(ScriptSplitterTest, PostgresKeepsRoutineBodiesAndParenthesesWhole) {
  const Case cases[] = {
      {"create table keep(v int); insert into keep values (1),(2); create function f() returns "
       "int language sql begin atomic select 1; delete from keep; end; select count(*) from keep",
       {"create table keep(v int);", " insert into keep values (1),(2);",
        " create function f() returns int language sql begin atomic select 1; delete from keep; "
        "end;",
        " select count(*) from keep"}},
      // CASE ... END inside a body, nested parentheses, OR REPLACE PROCEDURE, any letter case.
      {"CREATE OR REPLACE PROCEDURE p() LANGUAGE sql BEGIN ATOMIC insert into t values ((1));\n"
       "  select case when true then 1 else 2 end; END;\nselect 2;",
       {"CREATE OR REPLACE PROCEDURE p() LANGUAGE sql BEGIN ATOMIC insert into t values ((1));\n"
        "  select case when true then 1 else 2 end; END;",
        "\nselect 2;"}},
      {"create rule r as on insert to y do instead (notify foo; notify bar); select 1",
       {"create rule r as on insert to y do instead (notify foo; notify bar);", " select 1"}},
      {"create function h() returns int as $$ begin return 1; end; $$ language plpgsql; select 2",
       {"create function h() returns int as $$ begin return 1; end; $$ language plpgsql;",
        " select 2"}},
      {"begin; select 1; commit; begin work; end;",
       {"begin;", " select 1;", " commit;", " begin work;", " end;"}},
      // BEGIN opens a body only in a routine's definition, outside parentheses, unquoted.
      {"create table t (begin int); select begin from t; create function \"begin\"() returns int "
       "language sql return 1; select 3",
       {"create table t (begin int);", " select begin from t;",
        " create function \"begin\"() returns int language sql return 1;", " select 3"}},
      // An unclosed parenthesis holds the rest, as psql holds it.
      {"select (1; select 2", {"select (1; select 2"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(split(ScriptDialect::PostgresSession, c.text), c.statements) << c.text;
    EXPECT_EQ(split(ScriptDialect::PostgresText, c.text), c.statements) << c.text;
  }
}

// Each statement is lexed as the ones before it leave standard_conforming_strings, from the
// session's value; the kinds that are no PostgreSQL server always read standard strings.
TEST(ScriptSplitterTest, PostgresFollowsStandardConformingStrings) {
  struct StringsCase {
    SplitStart start;
    std::string_view text;
    std::vector<std::string> statements;
  };
  const SplitStart off{false, false};
  const StringsCase cases[] = {
      {{},
       "select 1 as first; set standard_conforming_strings = off; select 'a\\'b' as x; select 2",
       {"select 1 as first;", " set standard_conforming_strings = off;", " select 'a\\'b' as x;",
        " select 2"}},
      // A session already off; then back on.
      {off,
       "select 'a\\'; b'; set standard_conforming_strings to on; select 'c\\'; select 3",
       {"select 'a\\'; b';", " set standard_conforming_strings to on;", " select 'c\\';",
        " select 3"}},
      // SET LOCAL lasts to the end of its transaction.
      {off,
       "begin; set local standard_conforming_strings = on; select 'c\\'; commit; select 'e\\'f';",
       {"begin;", " set local standard_conforming_strings = on;", " select 'c\\';", " commit;",
        " select 'e\\'f';"}},
      // RESET returns to the session's value at its start.
      {SplitStart{true, false},
       "reset standard_conforming_strings; select 'a\\'b';",
       {"reset standard_conforming_strings;", " select 'a\\'b';"}},
  };
  for (const StringsCase& c : cases) {
    EXPECT_EQ(split(ScriptDialect::PostgresSession, c.text, c.start), c.statements) << c.text;
  }
  EXPECT_EQ(
      split(ScriptDialect::PostgresText, cases[0].text),
      (std::vector<std::string>{"select 1 as first;", " set standard_conforming_strings = off;",
                                "| select 'a\\'b' as x; select 2"}));
}

// What each statement was lexed under is told from the first plain quoted string with a
// backslash on, whose end the setting decides, and the statements after it, whose starts follow
// from its end.
TEST(ScriptSplitterTest, TellsTheSettingEachStatementWasLexedUnderOnceItMatters) {
  const std::string_view text =
      "select 1; select E'\\\\'; set standard_conforming_strings = off; select 'a\\'b'; "
      "set standard_conforming_strings = on; select 2";
  const StatementSpans spans = splitScript(ScriptDialect::PostgresSession, text);
  std::vector<std::optional<bool>> lexedWith;
  for (const StatementSpan& s : spans.statements) lexedWith.push_back(s.lexedWithStandardStrings);
  EXPECT_EQ(lexedWith, (std::vector<std::optional<bool>>{std::nullopt, std::nullopt, std::nullopt,
                                                         false, false, true}));
  for (const StatementSpan& s :
       splitScript(ScriptDialect::PostgresText, "select 'a\\'; select 1").statements) {
    EXPECT_FALSE(s.lexedWithStandardStrings);
  }
}

// Compound statements stay whole the way the server nests them; a BEGIN that starts a
// transaction, and everything else, ends at its semicolon.
TEST(ScriptSplitterTest, MySqlKeepsCompoundStatementsWhole) {
  const std::string kProcedure =
      "CREATE DEFINER=`root`@`localhost` PROCEDURE p(IN n INT)\n"
      "outer_block: BEGIN\n"
      "  DECLARE i INT DEFAULT 0;\n"
      "  DECLARE CONTINUE HANDLER FOR SQLSTATE '23000', NOT FOUND BEGIN SET i = -1; END;\n"
      "  BEGIN select 'inner; end'; END;\n"
      "  l: LOOP SET i = i + 1; IF i > n THEN LEAVE l; ELSEIF i = 2 THEN ITERATE l; "
      "ELSE SET @x = if(i > 1, 'a', 'b'); END IF; END LOOP l;\n"
      "  WHILE i > 0 DO SET i = i - 1; END WHILE;\n"
      "  REPEAT SET i = i + 1; UNTIL i > 3 END REPEAT;\n"
      "  CASE i WHEN 4 THEN SELECT CASE WHEN i THEN 1 ELSE 2 END; ELSE DO 0; END CASE;\n"
      "  FOR r IN 1..2 DO SELECT r; END FOR;\n"
      "END outer_block;";
  const Case cases[] = {
      {"create procedure p() begin select 1; delete from o; end; select 2",
       {"create procedure p() begin select 1; delete from o; end;", " select 2"}},
      {"BEGIN; insert into o values (1); COMMIT; BEGIN WORK; ROLLBACK;",
       {"BEGIN;", " insert into o values (1);", " COMMIT;", " BEGIN WORK;", " ROLLBACK;"}},
      // Nested blocks, labels, END IF / END CASE / END LOOP / END WHILE / END REPEAT / END FOR,
      // a CASE expression and an IF() function inside.
      {kProcedure + " select 'after'", {kProcedure, " select 'after'"}},
      // A body that holds strings and comments with ";" and END.
      {"create function f() returns varchar(20) character set utf8 deterministic begin\n"
       "  -- end; here\n  /* begin; end; */ return 'end;';\nend; select 1",
       {"create function f() returns varchar(20) character set utf8 deterministic begin\n"
        "  -- end; here\n  /* begin; end; */ return 'end;';\nend;",
        " select 1"}},
      // Single-statement bodies end at their semicolon, an IF() in them opens nothing.
      {"create function g(a int) returns int return if(a > 1, 1, 2); select 2",
       {"create function g(a int) returns int return if(a > 1, 1, 2);", " select 2"}},
      {"create trigger t before insert on o for each row set new.v = if(new.v > 1, 1, 0); "
       "select 3",
       {"create trigger t before insert on o for each row set new.v = if(new.v > 1, 1, 0);",
        " select 3"}},
      {"create trigger t2 after update on o for each row follows t if new.v > 1 then insert into "
       "log values (1); end if; select 4",
       {"create trigger t2 after update on o for each row follows t if new.v > 1 then insert "
        "into log values (1); end if;",
        " select 4"}},
      {"create event e on schedule every 1 day do begin delete from o; insert into o values (1); "
       "end; select 5",
       {"create event e on schedule every 1 day do begin delete from o; insert into o values (1); "
        "end;",
        " select 5"}},
      {"alter definer=current_user event e do begin delete from o; end; alter table o add c int; "
       "alter procedure p comment 'x;'; select 6",
       {"alter definer=current_user event e do begin delete from o; end;",
        " alter table o add c int;", " alter procedure p comment 'x;';", " select 6"}},
      // What the server runs outside any routine.
      {"begin not atomic select 1; delete from o; end; if @a then select 1; delete from o; end "
       "if; lbl: while @b do set @b = 0; end while lbl; for i in 1..3 do select i; end for;",
       {"begin not atomic select 1; delete from o; end;",
        " if @a then select 1; delete from o; end if;",
        " lbl: while @b do set @b = 0; end while lbl;", " for i in 1..3 do select i; end for;"}},
      // Other statements with compound words in them end at their semicolon.
      {"drop table if exists t; select a from t for update; select repeat('a', 2); select case "
       "when 1 then 2 end;",
       {"drop table if exists t;", " select a from t for update;", " select repeat('a', 2);",
        " select case when 1 then 2 end;"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(split(ScriptDialect::MySql, c.text), c.statements) << c.text;
}

// The mysql client's DELIMITER lines: never part of a statement, and a custom delimiter not
// part of the statement it ends, found outside quotes and comments, also inside a word.
TEST(ScriptSplitterTest, MySqlFollowsDelimiterLines) {
  const Case cases[] = {
      {"DELIMITER $$\ncreate procedure p()\nbegin\n  select 1; delete from o;\nend$$\n"
       "select '$$' /* $$ */ -- $$\n$$\ndelimiter ;\nselect 2;",
       {"\ncreate procedure p()\nbegin\n  select 1; delete from o;\nend",
        "\nselect '$$' /* $$ */ -- $$\n", "\n", "\nselect 2;"}},
      // mysqldump's form of a trigger: the server runs the executable comments.
      {"DELIMITER ;;\n/*!50003 CREATE*/ /*!50017 DEFINER=`root`@`%`*/ /*!50003 TRIGGER t BEFORE "
       "INSERT ON o FOR EACH ROW BEGIN\n  SET NEW.v = 1;\nEND */;;\nDELIMITER ;\n",
       {"\n/*!50003 CREATE*/ /*!50017 DEFINER=`root`@`%`*/ /*!50003 TRIGGER t BEFORE INSERT ON o "
        "FOR EACH ROW BEGIN\n  SET NEW.v = 1;\nEND */",
        "\n", "\n"}},
      // The rest of the line is the client's too, and goes nowhere; "select 1; select 2//" is
      // one statement, as the client sends it.
      {"delimiter '//' select 1; select 2//\nselect 1; select 2//select 3",
       {"\nselect 1; select 2", "select 3"}},
      // Quoted with a doubled quote, escaped, longer than the client keeps, after a CRLF.
      {"delimiter 'a''b'\nselect 1a'b", {"\nselect 1"}},
      {"DELIMITER a\\b\r\nselect 1ab", {"\nselect 1"}},
      {"delimiter 0123456789abcdefXYZ\nselect 1 0123456789abcde", {"\nselect 1 "}},
      // Only as the first word of a line where a statement may begin.
      {"select 1, delimiter from t; -- c\n  DELIMITER //\nselect 2//",
       {"select 1, delimiter from t;", " -- c\n  ", "\nselect 2"}},
      {"select 1; delimiter //\nselect 2//;", {"select 1;", " delimiter //\nselect 2//;"}},
      {"/* c */ DELIMITER //\nselect 2//;", {"/* c */ DELIMITER //\nselect 2//;"}},
      {"delimiter //\\g\nselect 1//", {"delimiter //", "\nselect 1//"}},
      // The word followed by a space, a tab or its line's end, and nothing else.
      {"DELIMITERX\nselect 1;", {"DELIMITERX\nselect 1;"}},
      {"delimiter_x = 1;\nselect 2;", {"delimiter_x = 1;", "\nselect 2;"}},
      {"delimiter$ //\nselect 3//;", {"delimiter$ //\nselect 3//;"}},
      {"delimiter\v//\nselect 4//;", {"delimiter\v//\nselect 4//;"}},
      {"delimiter\t//\nselect 5//", {"\nselect 5"}},
      // No delimiter, an unclosed quote or a backslash: the client says so and goes on with the
      // delimiter it had.
      {"select 1;\nDELIMITER\nselect 2;", {"select 1;", "\n", "!DELIMITER", "\nselect 2;"}},
      {"delimiter  \r\nselect 2;", {"!delimiter  \r", "\nselect 2;"}},
      {"delimiter '//\nselect 2;", {"!delimiter '//", "\nselect 2;"}},
      {"DELIMITER \\\\\nselect 2;", {"!DELIMITER \\\\", "\nselect 2;"}},
      // The word alone at the end is not yet a line: it may go on as a longer word.
      {"select 1;\nDELIMITER", {"select 1;", "\nDELIMITER"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(split(ScriptDialect::MySql, c.text), c.statements) << c.text;
  // Not the client's own word in PostgreSQL.
  EXPECT_EQ(split(ScriptDialect::PostgresSession, "DELIMITER $$\nselect 1$$"),
            (std::vector<std::string>{"DELIMITER $$\nselect 1$$"}));
}

// The client's backslash commands and its comment of a line that begins with "--": "\g" and
// "\G" send a statement, "\d" is DELIMITER's short form where a statement may begin, a character
// after which the client knows no command stays in the statement, and where the client does
// what no split can (clear the statement, quit, set the delimiter in a statement's middle) the
// split stops.
TEST(ScriptSplitterTest, MySqlFollowsTheClientsBackslashCommands) {
  const Case cases[] = {
      {"select 1\\g select 2\\G select 3", {"select 1", " select 2", " select 3"}},
      {"\\g\\gselect 1;", {"select 1;"}},
      {"\\d //\nselect 1//select 2//", {"\nselect 1", "select 2"}},
      {"  \\d //  select 1// select 2;", {"  ", "  select 1", " select 2;"}},
      {"\\d 0123456789abcdefXYZ\nselect 1 0123456789abcde", {"fXYZ\nselect 1 "}},
      {"\\d\nselect 1;", {"!\\d", "\nselect 1;"}},
      {"select 1 \\; select 2; select 3", {"select 1 \\; select 2;", " select 3"}},
      {"select 1 \\d // select 2//", {"|select 1 \\d // select 2//"}},
      {"\\d '//'\nselect 1//", {"|\\d '//'\nselect 1//"}},
      {"select 1; select 2 \\c select 3;", {"select 1;", "| select 2 \\c select 3;"}},
      {"select 1;\\q", {"select 1;", "|\\q"}},
      // "--" without a space after it, where a statement begins: to the line's end, its own.
      {"select 1;\n--x; select 2;\nselect 3;", {"select 1;", "\n--x; select 2;", "\nselect 3;"}},
      {"select 1; --x; select 2;", {"select 1;", " --x; select 2;"}},
      {"select 1\n--x\n;", {"select 1\n--x\n;"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(split(ScriptDialect::MySql, c.text), c.statements) << c.text;
}

// The mysql client's other commands where a statement may begin, as the first word of a line:
// each is a span of its own, to the line's end or its delimiter, and the split goes on after it
// ("exit" and "quit" end it there, as the client reads no further). Elsewhere, with arguments a
// command takes none of, or with its delimiter only in quotes, the line is a statement's.
TEST(ScriptSplitterTest, MySqlFollowsTheClientsOtherCommands) {
  const Case cases[] = {
      {"source a.sql\ndelimiter ;\nselect 1;", {"?source a.sql", "\n", "\nselect 1;"}},
      {"select 1;\r\n  SOURCE a.sql\r\nselect 2;",
       {"select 1;", "\r\n  ", "?SOURCE a.sql", "\nselect 2;"}},
      {"select 1;\nsource a.sql", {"select 1;", "\n", "?source a.sql"}},
      {"source a.sql; select 2;", {"?source a.sql", " select 2;"}},
      {"system echo 'a;b'; select 2;", {"?system echo 'a;b'", " select 2;"}},
      // A backslash escapes nothing in backticks: the quote ends at the next one.
      {"source `a\\`; select 2;", {"?source `a\\`", " select 2;"}},
      {"system echo 'a\\';b'; select 2;", {"?system echo 'a\\';b'", " select 2;"}},
      {"status\nprint\nselect 1;", {"?status", "\n", "?print", "\nselect 1;"}},
      {"DELIMITER //\nsource a.sql//\nselect 1//", {"\n", "?source a.sql", "\nselect 1"}},
      {"select 1;\nquit\nselect 2;", {"select 1;", "\n", "|quit\nselect 2;"}},
      {"exit;", {"|exit;"}},
      {"system echo 'a;b'\nselect 2;", {"system echo 'a;b'\nselect 2;"}},
      {"status # x;\nselect 2;", {"status # x;\nselect 2;"}},
      {"status x\nselect 1;", {"status x\nselect 1;"}},
      {"statusx\nselect 1;", {"statusx\nselect 1;"}},
      {"source a\\g\nselect 1;", {"source a", "\nselect 1;"}},
      {"/* c */ source a\nselect 1;", {"/* c */ source a\nselect 1;"}},
      {"select 1,\nsource from t;", {"select 1,\nsource from t;"}},
      {"use db\nselect 1;", {"use db\nselect 1;"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(split(ScriptDialect::MySql, c.text), c.statements) << c.text;
  EXPECT_EQ(split(ScriptDialect::PostgresSession, "source a.sql\nselect 1;"),
            (std::vector<std::string>{"source a.sql\nselect 1;"}));
}

// A split resumed at a statement's end from the state there goes on as one that never paused.
TEST(ScriptSplitterTest, ResumesFromTheStateBetweenStatements) {
  const std::string_view scripts[] = {
      "DELIMITER $$\nselect 1$$ create procedure p() begin select 2; end$$\nDELIMITER ;\n"
      "select 3;",
      "set standard_conforming_strings = off; begin; select 'a\\'b'; rollback; select 'c';",
      // Resumed after "select 1;", the line already holds text: no DELIMITER line there.
      "select 1; DELIMITER //\nselect 2//;\nDELIMITER\nselect 3\\g select 4;",
      "select 1;\nsource a.sql\nselect 2; status\nSTATUS\nselect 3;"};
  for (const ScriptDialect dialect : {ScriptDialect::MySql, ScriptDialect::PostgresSession}) {
    for (std::string_view text : scripts) {
      const StatementSpans whole = splitScript(dialect, text);
      for (std::size_t pause = 0; pause < whole.statements.size(); ++pause) {
        ScriptSplitter first(dialect, text);
        std::vector<StatementSpan> seen;
        for (std::size_t i = 0; i <= pause; ++i) seen.push_back(*first.next());
        const std::size_t at = first.position();
        ScriptSplitter rest(dialect, text.substr(at), first.state());
        while (std::optional<StatementSpan> s = rest.next()) {
          s->begin += at;
          s->end += at;
          seen.push_back(*s);
        }
        EXPECT_EQ(seen, whole.statements) << text << " paused after " << pause;
      }
    }
  }
}

}  // namespace
}  // namespace lumra::sql
