// Run creation: how SQL texts become statements and datasets, and what lexing reports.
#include <gtest/gtest.h>

#include "Run/CellConversion.hpp"
#include "Run/CreateRun.hpp"
#include "Run/Progress.hpp"
#include "Sql/Core/SqlValueCell.hpp"
#include "Sql/Lex/PasswordMask.hpp"

namespace lumra::run {
namespace {

const entity::UserId kUser{entity::Bid("uuuuuuuuuuuuuuuu")};
const entity::QueryId kQuery{entity::Bid("qqqqqqqqqqqqqqqq")};

struct Created {
  RunState state;
  std::vector<logging::RawLogEvent> events;
};

// The state put in first is a placeholder, replaced as a whole by the result of createRun; Created
// has to exist before the call because the callback appends to its events.
Created create(const std::string& sql, entity::DBType kind = entity::DBType::DBPostgres) {
  Created created{RunState{entity::Run{entity::Bid(""), kUser, kQuery, {}, {}}, {}, {}, {}}, {}};
  created.state = createRun([&](logging::RawLogEvent e) { created.events.push_back(e); }, kind,
                            kUser, kQuery, sql);
  return created;
}

std::vector<std::string> texts(const RunState& state) {
  std::vector<std::string> out;
  for (const auto& statement : state.rsRun.statements) out.push_back(statement.text.str());
  return out;
}

// A text the split stops in keeps its statements before that point, and the rest is one last
// statement; a text of only vacuous pieces is one statement of it all, and one of only delimiter
// commands has none. Each of those three is reported.
TEST(CreateRunTest, SplitsTextsIntoStatementsAndTheRestWhereTheSplitStopped) {
  struct Case {
    std::string sql;
    std::vector<std::string> statements;
    std::string event;  // the event's message, empty for none
  };
  // A statement keeps its semicolon and the white space before it, so the one after the first
  // semicolon starts with a space. The newline after the last semicolon and the empty piece in
  // ";;" make no statement. A custom delimiter is not part of the text, hence "\nselect 1" without
  // its $$; but where the split stops at an open quote, the rest is taken verbatim and the $$
  // stays in it.
  const std::vector<Case> cases = {
      {"select 1; select 2", {"select 1;", " select 2"}, ""},
      {"select 1;\n", {"select 1;"}, ""},
      {"select 1;;select 2", {"select 1;", "select 2"}, ""},
      {"", {""}, std::string(kOnlyVacuousText)},
      {" -- only a comment\n", {" -- only a comment\n"}, std::string(kOnlyVacuousText)},
      {"select 1; select 'open", {"select 1;", " select 'open"}, std::string(kFailedToLexText)},
      {"select 'open; select 2", {"select 'open; select 2"}, std::string(kFailedToLexText)},
      {"select 1;\n\\set x 1\nselect 2;",
       {"select 1;", "\n\\set x 1\nselect 2;"},
       std::string(kFailedToLexText)},
      {"DELIMITER $$\n-- only a comment\n$$\nDELIMITER ;\n", {}, std::string(kOnlyVacuousText)},
      {"DELIMITER $$\nselect 1$$\nselect 'open$$",
       {"\nselect 1", "\nselect 'open$$"},
       std::string(kFailedToLexText)},
  };
  for (const Case& c : cases) {
    // DELIMITER is a command of the mysql client, so texts that start with it are split by the
    // MySQL rules.
    const Created created =
        create(c.sql, c.sql.starts_with("DELIMITER") ? entity::DBType::DBMySQL
                                                     : entity::DBType::DBPostgres);
    EXPECT_EQ(texts(created.state), c.statements) << c.sql;
    ASSERT_EQ(created.events.size(), c.event.empty() ? 0u : 1u) << c.sql;
    if (c.event.empty()) continue;
    const logging::RawLogEvent& event = created.events.front();
    EXPECT_EQ(event.rawEventType, "clientQueryLexError");
    EXPECT_EQ(event.rawLevel, logging::Level::INFO);
    EXPECT_EQ(*event.rawEventData.asObject()->find("message"), support::Json(c.event));
    EXPECT_EQ(event.rawEventData.asObject()->find("fragment")->isNull(),
              c.event == kOnlyVacuousText)
        << c.sql;
    // An unset rsSending stands for sending every statement, so a text the split could not finish
    // must not hold any statement back.
    EXPECT_FALSE(created.state.rsSending && c.event == kFailedToLexText)
        << c.sql << ": every statement is sent";
  }
}

// A run of only vacuous statements, in either dialect, sends nothing; nor does a delimiter
// command the mysql client refuses, which is a statement of the run the way the client reports it.
TEST(CreateRunTest, StatementsThatHoldNothingForTheServerAreMarked) {
  for (entity::DBType kind : {entity::DBType::DBPostgres, entity::DBType::DBMySQL}) {
    // Vacuous pieces vanish next to real statements but not on their own: the entire text,
    // semicolons and comment included, becomes one NothingToRun statement.
    for (const std::string sql : {"", "   ;  ; -- c", ";;"}) {
      const Created created = create(sql, kind);
      EXPECT_EQ(texts(created.state), std::vector<std::string>{sql}) << sql;
      ASSERT_TRUE(created.state.rsSending) << sql;
      EXPECT_EQ(*created.state.rsSending, std::vector<Sending>{Sending::NothingToRun}) << sql;
      ASSERT_EQ(created.events.size(), 1u) << sql;
    }
    // The empty piece between the semicolons is dropped by the split, so no statement needs a mark
    // and rsSending stays unset.
    EXPECT_FALSE(create("select 1;;select 2", kind).state.rsSending);
  }
  // Two commands are refused: DELIMITER without an argument, and one whose argument, once the C++
  // escapes are resolved, is two backslashes. The first leaves the semicolon in force, so select 2
  // still ends at its own.
  const Created refused =
      create("select 1;\nDELIMITER\nselect 2;\ndelimiter \\\\\n", entity::DBType::DBMySQL);
  EXPECT_EQ(texts(refused.state),
            (std::vector<std::string>{"select 1;", "DELIMITER", "\nselect 2;", "delimiter \\\\"}));
  ASSERT_TRUE(refused.state.rsSending);
  EXPECT_EQ(*refused.state.rsSending,
            (std::vector<Sending>{Sending::Text, Sending::RefusedNoDelimiter, Sending::Text,
                                  Sending::RefusedDelimiterBackslash}));
  EXPECT_TRUE(refused.events.empty());
}

TEST(CreateRunTest, EveryStatementHasAWaitingDatasetAtItsPosition) {
  const RunState state = create("select 1; select 2; select 3").state;
  EXPECT_TRUE(state.rsRun.bid.isWellFormed());
  EXPECT_TRUE(state.rsComputing.empty());
  EXPECT_FALSE(state.rsCancel->isSignalled());
  ASSERT_EQ(state.rsDatasets.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const entity::Statement& statement = state.rsRun.statements[i];
    EXPECT_EQ(statement.statementState, entity::StatementState{});
    // at() throws if the map has no entry under the key derived from the statement, so the lookup
    // is itself a check.
    const entity::Dataset& dataset = state.rsDatasets.at(datasetKey(statement));
    // The link runs both ways: the statement names its dataset, and the dataset names its run and
    // the statement's zero-based position.
    EXPECT_EQ(dataset.bid, statement.datasetId);
    EXPECT_EQ(dataset.runBid.unRunKey, state.rsRun.bid);
    EXPECT_EQ(dataset.statementIdx, static_cast<std::int64_t>(i));
    EXPECT_EQ(dataset.state, entity::DatasetState::DSWaiting);
    EXPECT_EQ(dataset.createdAt, state.rsRun.createdAt);
  }
}

TEST(CreateRunTest, TheDialectFollowsTheDatabaseKind) {
  // A backslash escapes the quote for MySQL only, so the PostgreSQL lexer ends the literal.
  const std::string sql = "select 'a\\'; select 2";
  EXPECT_EQ(texts(create(sql, entity::DBType::DBPostgres).state).size(), 2u);
  // For MySQL the literal then never closes, so the split finds no semicolon outside it and the
  // whole text stays one statement.
  EXPECT_EQ(texts(create(sql, entity::DBType::DBMySQL).state), std::vector<std::string>{sql});
}

// A session whose standard_conforming_strings is off reads a backslash in a quoted string as an
// escape; the run records the setting each statement was split under once that matters.
TEST(CreateRunTest, TheSessionsStringSettingDecidesTheSplitAndIsRecordedWhereItMatters) {
  const std::string sql =
      "select 1; select 'a\\'; b'; set standard_conforming_strings = on; "
      "select 'c\\'";
  // SplitStart carries the session's setting into the split, here off, and a change made inside
  // the text counts from the next statement on.
  const RunState off =
      createRun({}, entity::DBType::DBPostgres, kUser, kQuery, sql, sql::SplitStart{false, false});
  EXPECT_EQ(texts(off),
            (std::vector<std::string>{"select 1;", " select 'a\\'; b';",
                                      " set standard_conforming_strings = on;", " select 'c\\'"}));
  ASSERT_TRUE(off.rsLexedWithStandardStrings);
  // The first statement has no string and records nothing. In the second the escaped quote keeps
  // the literal open up to the quote after b, so the semicolon inside does not split. The set
  // statement is itself still read with the setting off; the last one is read with it on, which
  // lets its literal end right after the backslash.
  EXPECT_EQ(*off.rsLexedWithStandardStrings,
            (std::vector<std::optional<bool>>{std::nullopt, false, false, true}));
  // A doubled quote reads the same under both settings, so no vector is stored at all.
  EXPECT_FALSE(create("select 1; select 'a''b'").state.rsLexedWithStandardStrings)
      << "nothing depends on the setting";

  // Where the split stops, the rest records the setting when a backslash may make it matter:
  // read with it off, 'a\'; select 2; never ends.
  const RunState stopped =
      createRun({}, entity::DBType::DBPostgres, kUser, kQuery, "select 1; select 'a\\'; select 2;",
                sql::SplitStart{false, false});
  EXPECT_EQ(texts(stopped), (std::vector<std::string>{"select 1;", " select 'a\\'; select 2;"}));
  ASSERT_TRUE(stopped.rsLexedWithStandardStrings);
  // The rest gets false, the setting in force where the split stopped; it holds a backslash, so
  // the other setting could have split it differently.
  EXPECT_EQ(*stopped.rsLexedWithStandardStrings,
            (std::vector<std::optional<bool>>{std::nullopt, false}));
  EXPECT_FALSE(create("select 1; select 'open").state.rsLexedWithStandardStrings)
      << "an open quote without a backslash ends nowhere either way";
}

TEST(CreateRunTest, PasswordLiteralsAreMaskedInTheLexEvent) {
  // The open quote at the end is there to cause a lex event; the password sits in the statement
  // before it.
  const Created created = create("alter user bob password 'hunter2'; select 'open");
  const std::string data = support::writeJson(created.events.at(0).rawEventData);
  EXPECT_EQ(data.find("hunter2"), std::string::npos) << data;
  EXPECT_EQ(texts(created.state),
            (std::vector<std::string>{"alter user bob password 'hunter2';", " select 'open"}))
      << "the statements themselves run unchanged";

  // Masking replaces the contents of a literal and keeps its quotes. A doubled or
  // backslash-escaped quote counts as part of the literal, so 'a''b' becomes one '***' with no
  // tail left visible. An unterminated literal is masked to the end and gets no closing quote. The
  // word alone is not enough: password followed by from, or as the end of mypassword, changes
  // nothing.
  for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{
           {"ALTER ROLE x PASSWORD 'a''b' VALID", "ALTER ROLE x PASSWORD '***' VALID"},
           {"create user u identified by \"pw\"", "create user u identified by \"***\""},
           {"CREATE USER u IDENTIFIED WITH mysql_native_password BY 'pw';",
            "CREATE USER u IDENTIFIED WITH mysql_native_password BY '***';"},
           {"set password = 'x\\'y'", "set password = '***'"},
           {"select password from users", "select password from users"},
           {"alter user u password 'unterminated", "alter user u password '***"},
           {"select mypassword 'x'", "select mypassword 'x'"}}) {
    EXPECT_EQ(sql::maskPasswordLiterals(in), out) << in;
  }
}

TEST(CellConversionTest, EveryDriverValueHasTheCellOfItsColumnKind) {
  using entity::DateF;
  using entity::NumberF;
  using entity::TextF;
  const entity::UtcTime midnight{std::chrono::sys_days{std::chrono::year{2020} / 2 / 29}};
  // 2^53 + 1 has no exact double and rounds to 2^53. Seconds are counted in picoseconds:
  // 59'500'000'000'000 is 59.5 s, which a time cell cuts to 59, while a timestamp keeps ticks of
  // 100 ns, so 3'000'000'100'000 becomes 30'000'001 ticks. A byte that is not valid UTF-8, such as
  // 0xFF, turns into U+FFFD, written as EF BF BD. The binary literals are split because a b right
  // after the hex escape would be read as another hex digit. An empty OtherValue is an empty text,
  // not a null cell.
  const std::vector<std::pair<sql::SqlValue, entity::Field>> cases = {
      {sql::NullValue{}, entity::NullF{}},
      {sql::BoolValue{true}, NumberF{1}},
      {sql::BoolValue{false}, NumberF{0}},
      {sql::IntValue{(std::int64_t{1} << 53) + 1}, NumberF{9007199254740992.0}},
      // A decimal no double holds becomes the nearest finite, nonzero double.
      {sql::NumericValue{*support::JsonNumber::fromText("1e400")},
       NumberF{std::numeric_limits<double>::max()}},
      {sql::NumericValue{*support::JsonNumber::fromText("-1e400")},
       NumberF{-std::numeric_limits<double>::max()}},
      {sql::NumericValue{*support::JsonNumber::fromText("1e-400")},
       NumberF{std::numeric_limits<double>::denorm_min()}},
      {sql::TimeValue{23, 59, 59'500'000'000'000}, TextF{"23:59:59"}},
      {sql::TimeValue{7, 3, 2'000'000'000'000}, TextF{"07:03:02"}},
      {sql::TimeValue{}, TextF{"00:00:00"}},
      {sql::DateValue{2020, 2, 29}, DateF{midnight}},
      {sql::TimestampValue{{2020, 2, 29}, {}}, DateF{midnight}},
      {sql::TimestampValue{{2020, 2, 29}, {1, 2, 3'000'000'100'000}},
       DateF{midnight + std::chrono::hours{1} + std::chrono::minutes{2} +
             support::UtcTicks{30'000'001}}},
      // A leap second stays on its own day.
      {sql::TimestampValue{{2016, 12, 31}, {23, 59, 60'500'000'000'000}},
       DateF{
           entity::UtcTime::inLeapSecondOf(std::chrono::sys_days{std::chrono::year{2016} / 12 / 31},
                                           std::chrono::milliseconds{500})}},
      {sql::BinaryValue{"a\xFF"
                        "b"},
       TextF{"a\xEF\xBF\xBD"
             "b"}},
      {sql::OtherValue{""}, TextF{""}},
      {sql::TextValue{"t"}, TextF{"t"}},
  };
  for (const auto& [value, cell] : cases) {
    EXPECT_EQ(sql::sqlValueToCell(value), cell) << sql::showSqlValue(value);
  }
  // Beyond the years a UtcTime spans a date is its text, still a date column's value (the
  // range's edges: tests/Sql/Core).
  EXPECT_TRUE(std::holds_alternative<entity::DateTextF>(
      rowToCells(sql::Row{sql::DateValue{100'000'000, 1, 1}}).at(0)));
  EXPECT_EQ(columnKind(sql::ColumnType::TimeType), entity::ColumnKind::TextT);
  EXPECT_EQ(columnKind(sql::ColumnType::BoolType), entity::ColumnKind::NumberT);
  EXPECT_EQ(columnKind(sql::ColumnType::TimestampType), entity::ColumnKind::DateT);
  EXPECT_TRUE(rowToCells(sql::Row{}).empty());
}

TEST(ProgressTest, StageUpdatesSetOneTimeAndKeepTheOthers) {
  const entity::UtcTime t1{std::chrono::seconds{1}};
  const entity::UtcTime t2{std::chrono::seconds{2}};
  const entity::Statement waiting{
      support::SharedText("select 1"), {}, entity::Bid("dddddddddddddddd")};
  const entity::Statement executing = markStatementExecuting(t1, waiting);
  EXPECT_EQ(markStatementExecuting(t2, executing), executing) << "the first time stays";
  // The inner call runs first, so the statement is canceling at t1 and done at t2, and the final
  // stage is that of the outer call.
  const entity::Statement done = markStatementDone(t2, markStatementCanceling(t1, executing));
  EXPECT_EQ(done.statementState.stage, entity::StatementStage::DoneStatementState);
  EXPECT_EQ(done.statementState.timeState.cancelingAt, t1);
  EXPECT_EQ(done.statementState.timeState.doneAt, t2);
  // Stages are not ordered: a later call may move a done statement back to canceling, and doneAt
  // survives that.
  const entity::Statement canceling = markStatementCanceling(t2, done);
  EXPECT_EQ(canceling.statementState.stage, entity::StatementStage::CancelingStatementState);
  EXPECT_EQ(canceling.statementState.timeState.doneAt, t2);
  EXPECT_EQ(markStatementComputing(t1, waiting).statementState.timeState,
            (entity::TimeState{std::nullopt, std::nullopt, t1, std::nullopt, std::nullopt}));
}

TEST(ProgressTest, DatasetOutcomesReplaceOnlyTheirFields) {
  // Starts with a notice and position 3, the values that must outlast each change below, and with
  // the five optional fields unset.
  entity::Dataset dataset{entity::Bid("dddddddddddddddd"),
                          entity::RunId{entity::Bid("r")},
                          3,
                          entity::DatasetState::DSWaiting,
                          std::nullopt,
                          {"notice"},
                          std::nullopt,
                          std::nullopt,
                          std::nullopt,
                          std::nullopt,
                          {}};
  const entity::Schema schema{{"a", entity::ColumnKind::TextT}};
  // Streaming is applied first and stores the schema; the error then adds its message and leaves
  // the schema in place.
  const entity::Dataset failed = markDatasetError("boom", markDatasetStreaming(schema, dataset));
  EXPECT_EQ(failed.schema, schema);
  EXPECT_EQ(failed.message, "boom");
  EXPECT_FALSE(failed.rowCount || failed.cachedSize || failed.isTruncated);
  const entity::Dataset success = markDatasetSuccess(5, 100, false, failed);
  EXPECT_EQ(success.message, "boom");
  EXPECT_EQ(success.schema, schema);
  const entity::Dataset cancelled = cancelDataset(success);
  EXPECT_EQ(cancelled.state, entity::DatasetState::DSCanceled);
  // This tests whether the optionals hold anything, so the cancel has to reset isTruncated; the
  // false stored by the success would still count as set.
  EXPECT_FALSE(cancelled.message || cancelled.schema || cancelled.rowCount ||
               cancelled.cachedSize || cancelled.isTruncated);
  EXPECT_EQ(cancelled.notices, dataset.notices);
  EXPECT_EQ(cancelled.statementIdx, 3);

  RunState state{entity::Run{entity::Bid("r"), kUser, kQuery, {}, {}}, {}, {}, {}};
  // An unknown key or an index past the end leaves these collections empty: the update is not
  // applied and no entry is created. A caller may thus report progress for a dataset or statement
  // the run does not hold.
  EXPECT_TRUE(updateRunDataset("missing", cancelDataset, state).rsDatasets.empty());
  EXPECT_TRUE(setRunComputing("missing", nullptr, state).rsComputing.empty());
  EXPECT_TRUE(updateRunStatement(0, {}, markStatementDone, state).rsRun.statements.empty());
}

}  // namespace
}  // namespace lumra::run
