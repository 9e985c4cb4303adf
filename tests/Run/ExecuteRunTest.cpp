// The executor's state machine over an in-process driver and a real result cache in a
// temporary directory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <limits>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

#include "Run/ExecuteRun.hpp"
#include "Run/FakeDriver.hpp"
#include "Run/QueryCells.hpp"
#include "Run/UnsentStatement.hpp"
#include "TestSupport/Bounded.hpp"
#include "TestSupport/Threads.hpp"

namespace lumra::run {
namespace {

namespace fs = std::filesystem;
using entity::DatasetState;
using entity::StatementStage;
using testing::FakeDriver;
using testing::Script;

const sql::QueryHeader kOneColumn{{"n", sql::ColumnType::IntType}};
// What a statement the fake driver ran to its end says after its result failed the back end: the
// fake knows no transaction.
const std::string kRanResultNotKept =
    " This statement ran to its end on the database, and what it did stands (committed, or in the "
    "transaction it ran in). Only its result could not be kept.";

class ExecuteRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    root_ = fs::temp_directory_path() / ("lumra-run-test-" + std::to_string(random()));
    cache_ = std::make_unique<cache::ResultCache>(root_, 20, [](support::Json) {});
    services_.cache = cache_.get();
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // A run of waiting statements with these texts, as run creation leaves it (with what their
  // split assumed of standard_conforming_strings, and how they are sent, when given).
  std::shared_ptr<RunCell> makeRun(const std::vector<std::string>& texts,
                                   std::vector<std::optional<bool>> lexedWith = {},
                                   std::vector<Sending> sending = {}) {
    const entity::UtcTime now = support::utcNow();
    const entity::Bid runId = entity::newRandomBid();
    RunState state{entity::Run{runId,
                               entity::UserId{entity::newRandomBid()},
                               entity::QueryId{entity::newRandomBid()},
                               {},
                               now},
                   std::make_shared<CancelSignal>(),
                   {},
                   {}};
    for (std::size_t i = 0; i < texts.size(); ++i) {
      entity::Statement statement{support::SharedText(texts[i]), {}, entity::newRandomBid()};
      state.rsDatasets.emplace(datasetKey(statement), entity::Dataset{statement.datasetId,
                                                                      entity::RunId{runId},
                                                                      static_cast<std::int64_t>(i),
                                                                      DatasetState::DSWaiting,
                                                                      std::nullopt,
                                                                      {},
                                                                      std::nullopt,
                                                                      std::nullopt,
                                                                      std::nullopt,
                                                                      std::nullopt,
                                                                      now});
      state.rsRun.statements.push_back(std::move(statement));
    }
    if (!lexedWith.empty()) {
      state.rsLexedWithStandardStrings =
          std::make_shared<const std::vector<std::optional<bool>>>(std::move(lexedWith));
    }
    if (!sending.empty()) {
      state.rsSending = std::make_shared<const std::vector<Sending>>(std::move(sending));
    }
    return registry_.newCell(std::move(state));
  }

  ExecuteResult execute(RunCell& cell, std::optional<sql::Connection> connection,
                        ReconnectAction reconnect = {}) {
    return executeRun(std::move(connection), reconnect, services_, cell);
  }

  static const entity::Dataset& dataset(const RunState& state, std::size_t i) {
    return state.rsDatasets.at(datasetKey(state.rsRun.statements.at(i)));
  }
  static StatementStage stage(const RunState& state, std::size_t i) {
    return state.rsRun.statements.at(i).statementState.stage;
  }
  bool hasRows(const RunState& state, std::size_t i) const {
    return fs::exists(cache_->resultDirPath(state.rsRun.statements.at(i).datasetId) /
                      "results.sqlite3");
  }
  std::int64_t storedRows(const RunState& state, std::size_t i, const entity::Schema& columns) {
    auto stream = cache_->readResultRows(state.rsRun.statements.at(i).datasetId, columns);
    std::int64_t count = 0;
    double expected = 0;
    for (;;) {
      auto batch = stream->next();
      if (batch.isFailure() || !batch.result()) break;
      for (const auto& row : *batch.result()) {
        EXPECT_EQ(std::get<entity::NumberF>(row.at(0)).number, expected++) << "order";
        ++count;
      }
    }
    return count;
  }

  fs::path root_;
  std::unique_ptr<cache::ResultCache> cache_;
  RunServices services_;
  RunRegistry registry_;
  FakeDriver driver_;
};

TEST_F(ExecuteRunTest, AFailingStatementWithAHealthyConnectionLetsTheNextOnesRun) {
  driver_.script("select a", Script{kOneColumn, 10});
  driver_.script("bad", Script{.failAtResult = "syntax error at or near \"bad\""});
  driver_.script("update t", Script{});
  auto cell = makeRun({"select a", "bad", "update t"});

  const ExecuteResult result = execute(*cell, driver_.connection());

  EXPECT_EQ(result.status, sql::ConnectionStatus::ConnectionOk);
  EXPECT_TRUE(result.connection.has_value());
  EXPECT_EQ(driver_.queries(), (std::vector<std::string>{"select a", "bad", "update t"}));
  const auto state = cell->read();
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(stage(*state, i), StatementStage::DoneStatementState) << i;
    EXPECT_TRUE(state->rsRun.statements[i].statementState.timeState.doneAt) << i;
  }
  const entity::TimeState& first = state->rsRun.statements[0].statementState.timeState;
  EXPECT_TRUE(first.executingAt && first.cachingAt && first.computingAt && !first.cancelingAt);

  EXPECT_EQ(dataset(*state, 0).state, DatasetState::DSSuccess);
  EXPECT_EQ(dataset(*state, 0).rowCount, 10);
  EXPECT_EQ(dataset(*state, 0).isTruncated, false);
  EXPECT_GT(dataset(*state, 0).cachedSize.value_or(0), 0);
  EXPECT_EQ(dataset(*state, 0).schema, (entity::Schema{{"n", entity::ColumnKind::NumberT}}));
  EXPECT_EQ(storedRows(*state, 0, *dataset(*state, 0).schema), 10);
  EXPECT_EQ(state->rsComputing.at(datasetKey(state->rsRun.statements[0]))->size(), 10u);

  EXPECT_EQ(dataset(*state, 1).state, DatasetState::DSError);
  EXPECT_EQ(dataset(*state, 1).message, "syntax error at or near \"bad\"");
  EXPECT_FALSE(hasRows(*state, 1));

  // No result set: success with nothing stored.
  EXPECT_EQ(dataset(*state, 2).state, DatasetState::DSSuccess);
  EXPECT_EQ(dataset(*state, 2).cachedSize, 0);
  EXPECT_EQ(dataset(*state, 2).rowCount, 0);
  EXPECT_FALSE(hasRows(*state, 2));
  EXPECT_EQ(driver_.finalised(), 2);
}

// A statement split as if the session's standard_conforming_strings were what the script's
// statements before it set is sent only while the session has that value: where a SET did not
// take, it and those after it end with the reason, unsent, and the others run.
TEST_F(ExecuteRunTest, AStatementSplitForAnotherStringSettingIsNotSent) {
  const std::vector<std::string> texts = {"set standard_conforming_strings = off", "select 'a\\'b'",
                                          "select 2", "select 3"};
  for (const std::string& text : texts) driver_.script(text, Script{});
  sql::Connection connection = driver_.connection();
  bool standard = true;
  connection.cRaw.rcStandardStrings = [&standard] { return sql::StandardStrings{standard, true}; };

  auto kept = makeRun(texts, {std::nullopt, true, true, true});
  execute(*kept, connection);
  EXPECT_EQ(driver_.queries(), texts) << "the session reads strings as the split assumed";

  auto refused = makeRun(texts, {std::nullopt, false, false, std::nullopt});
  execute(*refused, connection);
  EXPECT_EQ(driver_.queries().size(), texts.size() + 2) << "only the SET and the last go out";
  EXPECT_EQ(driver_.queries().back(), "select 3");
  const auto state = refused->read();
  for (std::size_t i : {1u, 2u}) {
    EXPECT_EQ(stage(*state, i), StatementStage::DoneStatementState);
    EXPECT_EQ(dataset(*state, i).state, DatasetState::DSError);
    EXPECT_TRUE(dataset(*state, i).message->starts_with(
        "Not run: the script was split with standard_conforming_strings off here"))
        << *dataset(*state, i).message;
    EXPECT_NE(dataset(*state, i).message->find("the session has it on"), std::string::npos);
  }
  EXPECT_EQ(dataset(*state, 3).state, DatasetState::DSSuccess);
}

// Nothing goes to the server for a text with nothing to run, which ends as a statement that
// returned nothing, nor for a delimiter command the mysql client refuses, which ends with the
// client's error while the statements around it run.
TEST_F(ExecuteRunTest, StatementsThatHoldNothingForTheServerAreNotSent) {
  auto vacuous = makeRun({"   ;  ; -- c"}, {}, {Sending::NothingToRun});
  EXPECT_EQ(execute(*vacuous, driver_.connection()).status, sql::ConnectionStatus::ConnectionOk);
  EXPECT_TRUE(driver_.queries().empty());
  auto state = vacuous->read();
  EXPECT_EQ(stage(*state, 0), StatementStage::DoneStatementState);
  EXPECT_EQ(dataset(*state, 0).state, DatasetState::DSSuccess);
  EXPECT_EQ(dataset(*state, 0).rowCount, 0);
  EXPECT_EQ(dataset(*state, 0).schema, entity::Schema{});
  EXPECT_EQ(dataset(*state, 0).notices, std::vector<std::string>{std::string(kNothingToRunText)});

  driver_.script("select 1", Script{kOneColumn, 1});
  driver_.script("select 2", Script{kOneColumn, 1});
  auto refused = makeRun({"select 1", "DELIMITER", "select 2", "delimiter \\\\"}, {},
                         {Sending::Text, Sending::RefusedNoDelimiter, Sending::Text,
                          Sending::RefusedDelimiterBackslash});
  execute(*refused, driver_.connection());
  EXPECT_EQ(driver_.queries(), (std::vector<std::string>{"select 1", "select 2"}));
  state = refused->read();
  EXPECT_EQ(dataset(*state, 0).state, DatasetState::DSSuccess);
  EXPECT_EQ(dataset(*state, 2).state, DatasetState::DSSuccess);
  for (const auto& [i, start] :
       {std::pair{1u, "DELIMITER must be followed by a 'delimiter' character or string."},
        std::pair{3u, "DELIMITER cannot contain a backslash character."}}) {
    EXPECT_EQ(stage(*state, i), StatementStage::DoneStatementState);
    EXPECT_EQ(dataset(*state, i).state, DatasetState::DSError);
    EXPECT_TRUE(dataset(*state, i).message->starts_with(start)) << *dataset(*state, i).message;
    EXPECT_FALSE(state->rsRun.statements[i].statementState.timeState.executingAt);
  }

  // Once the run is cancelled they reach no driver call either: only a statement with a text goes
  // to its driver, with its cancel.
  std::vector<std::string> started;
  sql::Connection counted = driver_.connection();
  counted.cRaw.rcQuery = [&started, query = counted.cRaw.rcQuery](const std::string& sql) {
    started.push_back(sql);
    return query(sql);
  };
  auto cancelled = makeRun(
      {"   ;  ; -- c", "DELIMITER", "source a.sql", "select 1"}, {},
      {Sending::NothingToRun, Sending::RefusedNoDelimiter, Sending::ClientCommand, Sending::Text});
  cancelled->read()->rsCancel->signal();
  execute(*cancelled, counted);
  EXPECT_EQ(started, std::vector<std::string>{"select 1"});
  state = cancelled->read();
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(dataset(*state, i).state, DatasetState::DSCanceled) << i;
  }
}

TEST_F(ExecuteRunTest, WithoutAConnectionEveryStatementEndsLostWithoutReachingTheDatabase) {
  auto cell = makeRun({"select a", "select b"});
  const ExecuteResult result = execute(*cell, std::nullopt);
  EXPECT_EQ(result.status, sql::ConnectionStatus::ConnectionBad);
  EXPECT_FALSE(result.connection);
  const auto state = cell->read();
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(dataset(*state, i).state, DatasetState::DSError);
    EXPECT_EQ(dataset(*state, i).message,
              "Database connection was lost. This statement was not sent to the database.");
    EXPECT_FALSE(state->rsRun.statements[i].statementState.timeState.executingAt);
  }
}

TEST_F(ExecuteRunTest, ARunWithoutStatementsHandsTheConnectionBack) {
  auto cell = makeRun({});
  EXPECT_EQ(execute(*cell, driver_.connection()).status, sql::ConnectionStatus::ConnectionOk);
  EXPECT_EQ(execute(*cell, std::nullopt).status, sql::ConnectionStatus::ConnectionBad);
}

// A connection whose path (an SSH tunnel) says why it went has that in its message too.
TEST_F(ExecuteRunTest, ALostConnectionIsClosedReconnectedOnceAndSparesTheDatabaseAfterwards) {
  struct Case {
    bool reconnects;
    std::optional<std::string> pathLost;
    std::string message;
  };
  const std::string tunnelEnded = "The SSH tunnel ended: the SSH server did not answer for 15s.";
  for (const Case& c :
       {Case{true, std::nullopt,
             "Database connection was lost. Lumra automatically reconnected (new session)."},
        Case{false, std::nullopt, "Database connection was lost. Lumra could not reconnect."},
        Case{false, tunnelEnded,
             "Database connection was lost. " + tunnelEnded + " Lumra could not reconnect."}}) {
    FakeDriver driver;
    FakeDriver replacement;
    driver.script("select a", Script{.header = kOneColumn,
                                     .rows = 5000,
                                     .failAfterRows = 2000,
                                     .failText = "server closed the connection unexpectedly",
                                     .loseConnectionOnFailure = true});
    int reconnects = 0;
    ReconnectAction reconnect = [&](std::optional<std::chrono::milliseconds> limit) {
      ++reconnects;
      EXPECT_FALSE(limit) << "a connection lost by itself reconnects as any connect";
      if (!c.reconnects) return Reconnected{};
      return Reconnected{replacement.connection()};
    };
    auto cell = makeRun({"select a", "select b", "select c"});
    sql::Connection connection = driver.connection();
    // The path goes with the statement, which finds it gone.
    if (c.pathLost) {
      connection.cPathLost = [&c, &driver]() -> std::optional<std::string> {
        return driver.queries().empty() ? std::nullopt : c.pathLost;
      };
    }
    const ExecuteResult result = execute(*cell, connection, reconnect);

    EXPECT_EQ(result.status, sql::ConnectionStatus::ConnectionBad);
    EXPECT_EQ(result.connection.has_value(), c.reconnects);
    EXPECT_EQ(reconnects, 1);
    EXPECT_EQ(driver.closes(), 1);
    EXPECT_EQ(driver.queries(), std::vector<std::string>{"select a"});
    EXPECT_TRUE(replacement.queries().empty());
    const auto state = cell->read();
    EXPECT_EQ(dataset(*state, 0).message, c.message);
    EXPECT_FALSE(hasRows(*state, 0));
    EXPECT_FALSE(state->rsComputing.count(datasetKey(state->rsRun.statements[0])));
    for (std::size_t i = 1; i < 3; ++i) {
      EXPECT_EQ(dataset(*state, i).message,
                "Database connection was lost. This statement was not sent to the database.");
    }
  }
}

// A path (an SSH tunnel) known to have ended before a statement's turn carries nothing: the
// statement is not sent into it, the connection is replaced as after a failure, and the statement
// says why, what the reconnect did and that it was not sent.
TEST_F(ExecuteRunTest, AStatementWhosePathHasEndedIsNotSentAndTheConnectionIsReplaced) {
  const std::string ended =
      "The SSH tunnel ended: the connection to the SSH server 127.0.0.1:22 was lost: Socket error: "
      "disconnected";
  for (const bool reconnects : {true, false}) {
    SCOPED_TRACE(reconnects ? "reconnected" : "not reconnected");
    FakeDriver driver;
    FakeDriver replacement;
    int reconnected = 0;
    ReconnectAction reconnect = [&](std::optional<std::chrono::milliseconds>) {
      ++reconnected;
      return reconnects ? Reconnected{replacement.connection()} : Reconnected{};
    };
    sql::Connection connection = driver.connection();
    connection.cPathLost = [&ended]() -> std::optional<std::string> { return ended; };
    auto cell = makeRun({"insert into t values (1)", "select b"});
    const ExecuteResult result = execute(*cell, connection, reconnect);

    EXPECT_TRUE(driver.queries().empty());
    EXPECT_TRUE(replacement.queries().empty());
    EXPECT_EQ(driver.closes(), 1);
    EXPECT_EQ(reconnected, 1);
    EXPECT_EQ(result.status, sql::ConnectionStatus::ConnectionBad);
    EXPECT_EQ(result.connection.has_value(), reconnects);
    const auto state = cell->read();
    EXPECT_EQ(dataset(*state, 0).state, DatasetState::DSError);
    EXPECT_EQ(dataset(*state, 0).message,
              "Database connection was lost. " + ended + " " +
                  (reconnects ? "Lumra automatically reconnected (new session)."
                              : "Lumra could not reconnect.") +
                  " This statement was not sent to the database.");
    EXPECT_EQ(dataset(*state, 1).message,
              "Database connection was lost. This statement was not sent to the database.");
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_FALSE(state->rsRun.statements[i].statementState.timeState.executingAt) << i;
    }
  }
}

TEST_F(ExecuteRunTest, CancellingWhileAQueryRunsCancelsItAndEveryLaterStatement) {
  driver_.script("select a", Script{kOneColumn, 3});
  driver_.script("select pg_sleep(100)", Script{.header = kOneColumn, .blockUntilCancelled = true});
  auto cell = makeRun({"select a", "select pg_sleep(100)", "select b", "select c"});
  std::optional<ExecuteResult> result;
  std::thread executor([&] { result = execute(*cell, driver_.connection()); });
  driver_.waitUntilBlocked();
  cell->read()->rsCancel->signal();
  testsupport::joinWithin(executor, "the run to end");

  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, sql::ConnectionStatus::ConnectionOk);
  // The running statement's, and the next one's, which goes to its driver with its cancel while
  // the transaction may be open (the driver sends nothing of it and says the transaction is
  // idle); the last needs no driver: a cancel leaves an idle session as it is.
  EXPECT_EQ(driver_.cancels(), 2);
  EXPECT_EQ(driver_.cutOffs(), 0) << "a server that gives the statement up keeps its connection";
  EXPECT_EQ(driver_.queries(), (std::vector<std::string>{"select a", "select pg_sleep(100)"}));
  const auto state = cell->read();
  // The statement done before the cancel keeps its outcome; its stage was marked canceling.
  EXPECT_EQ(dataset(*state, 0).state, DatasetState::DSSuccess);
  EXPECT_EQ(stage(*state, 0), StatementStage::CancelingStatementState);
  EXPECT_TRUE(state->rsRun.statements[0].statementState.timeState.doneAt);
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(dataset(*state, i).state, DatasetState::DSCanceled) << i;
    EXPECT_EQ(stage(*state, i), StatementStage::DoneStatementState) << i;
    EXPECT_TRUE(state->rsRun.statements[i].statementState.timeState.cancelingAt) << i;
  }
  EXPECT_FALSE(state->rsRun.statements[2].statementState.timeState.executingAt);
}

// A connection being closed or replaced (the cancel then comes from a connection route) is not
// reconnected, and its statement says what happened instead of that it could not reconnect. The
// server may stop answering before the result comes or while the rows it sent are given up.
TEST_F(ExecuteRunTest, ACancelTheServerNeverAnswersCutsTheConnectionOffAndEndsTheStatementLost) {
  // Odd, so that the server's half (25 ms) and the reconnect's rest (26 ms) tell apart.
  services_.cancelLimit = std::chrono::milliseconds(51);
  struct Case {
    Reconnected (*reconnect)(FakeDriver& replacement);
    std::string message;
    bool whileRowsAreGivenUp;
  };
  std::vector<Case> cases;
  for (const bool rows : {false, true}) {
    cases.push_back({[](FakeDriver& r) { return Reconnected{r.connection()}; },
                     "Database connection was lost. Lumra automatically reconnected (new session).",
                     rows});
    cases.push_back({[](FakeDriver&) { return Reconnected{}; },
                     "Database connection was lost. Lumra could not reconnect.", rows});
    cases.push_back({[](FakeDriver&) {
                       return Reconnected{std::nullopt, false};
                     },
                     std::string(kCutForCloseText), rows});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message + (c.whileRowsAreGivenUp ? " (rows given up)" : ""));
    FakeDriver hung;
    std::atomic<bool> streaming{false};
    if (c.whileRowsAreGivenUp) {
      hung.script("select hang", Script{.header = kOneColumn,
                                        .rows = std::numeric_limits<std::int64_t>::max(),
                                        .row =
                                            [&streaming](std::int64_t i) {
                                              streaming = true;
                                              return sql::Row{sql::IntValue{i}};
                                            },
                                        .closeBlocksUntilCutOff = true,
                                        .stoppedBeforeItsEnd = true});
    } else {
      hung.script("select hang", Script{.header = kOneColumn, .blockUntilCutOff = true});
    }
    FakeDriver replacement;
    std::vector<std::optional<std::chrono::milliseconds>> limits;
    ReconnectAction reconnect = [&](std::optional<std::chrono::milliseconds> limit) {
      limits.push_back(limit);
      return c.reconnect(replacement);
    };
    auto cell = makeRun({"select hang", "select b"});
    std::optional<ExecuteResult> result;
    std::thread executor([&] { result = execute(*cell, hung.connection(), reconnect); });
    if (c.whileRowsAreGivenUp) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!streaming && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      EXPECT_TRUE(streaming) << "the rows never began";
    } else {
      hung.waitUntilBlocked();
    }
    cell->read()->rsCancel->signal();
    testsupport::joinWithin(executor, "the run to end");

    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, sql::ConnectionStatus::ConnectionBad);
    EXPECT_EQ(result->connection.has_value(), c.message.ends_with("(new session)."));
    // Rows given up are asked to stop by the store as well as by the watcher; a driver sends the
    // server one request for both.
    EXPECT_EQ(hung.cancels(), c.whileRowsAreGivenUp ? 2 : 1);
    EXPECT_EQ(hung.cutOffs(), 1);
    EXPECT_EQ(hung.closes(), 1);
    EXPECT_EQ(
        limits,
        (std::vector<std::optional<std::chrono::milliseconds>>{std::chrono::milliseconds(26)}))
        << "the reconnect to a server that did not answer gets what its cut left of the limit";
    const auto state = cell->read();
    EXPECT_EQ(stage(*state, 0), StatementStage::DoneStatementState);
    EXPECT_EQ(dataset(*state, 0).state, DatasetState::DSCanceled);
    EXPECT_EQ(dataset(*state, 0).message, c.message);
    EXPECT_FALSE(fs::exists(cache_->resultDirPath(state->rsRun.statements[0].datasetId)));
    EXPECT_EQ(dataset(*state, 1).state, DatasetState::DSCanceled);
    EXPECT_EQ(dataset(*state, 1).message, std::nullopt);
    EXPECT_FALSE(state->rsRun.statements[1].statementState.timeState.executingAt);
    EXPECT_TRUE(replacement.queries().empty());
  }
}

TEST_F(ExecuteRunTest, AStatementThatEndedLeavesNoWatcherBehind) {
  driver_.script("select a", Script{kOneColumn, 3});
  auto cell = makeRun({"select a"});
  execute(*cell, driver_.connection());
  cell->read()->rsCancel->signal();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(driver_.cancels(), 0);
  EXPECT_EQ(cell->read()->rsRun.statements[0].statementState.stage,
            StatementStage::DoneStatementState);
}

// Whether the dataset and first rows of statement i are those of its stage, as one step leaves
// them in a run whose statements all succeed.
bool wholeAt(const RunState& state, std::size_t i) {
  const entity::Statement& statement = state.rsRun.statements.at(i);
  const DatasetState dataset = state.rsDatasets.at(datasetKey(statement)).state;
  const bool rows = state.rsComputing.count(datasetKey(statement)) > 0;
  switch (statement.statementState.stage) {
    case StatementStage::WaitingStatementState:
    case StatementStage::ExecutingStatementState:
      return dataset == DatasetState::DSWaiting && !rows;
    case StatementStage::CachingStatementState:
      return dataset == DatasetState::DSStreaming && !rows;
    case StatementStage::ComputingStatementState:
      return dataset == DatasetState::DSStreaming && rows;
    case StatementStage::DoneStatementState:
      return dataset == DatasetState::DSSuccess && rows;
    case StatementStage::CancelingStatementState:
      return false;
  }
  return false;
}

TEST_F(ExecuteRunTest, ASnapshotNeverChangesUnderItsReaderAndIsAlwaysWhole) {
  driver_.script("select a", Script{kOneColumn, 10});
  const std::vector<std::string> texts(40, "select a");
  auto cell = makeRun(texts);
  const auto before = cell->read();
  const entity::Run waiting = before->rsRun;
  execute(*cell, driver_.connection());
  ASSERT_EQ(before->rsRun, waiting) << "the run wrote into a state it had handed out";

  // A reader polling all through a run sees every statement beside its own dataset.
  auto polled = makeRun(texts);
  std::atomic<bool> over{false};
  std::size_t torn = 0;
  std::size_t changed = 0;
  std::thread reader([&] {
    while (!over) {
      const auto snapshot = polled->read();
      const entity::Run seen = snapshot->rsRun;
      for (std::size_t i = 0; i < seen.statements.size(); ++i) torn += !wholeAt(*snapshot, i);
      std::this_thread::yield();
      changed += !(snapshot->rsRun == seen);
    }
  });
  execute(*polled, driver_.connection());
  over = true;
  testsupport::joinWithin(reader, "the reading thread to end");
  EXPECT_EQ(torn, 0u);
  EXPECT_EQ(changed, 0u);
  const auto after = polled->read();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(stage(*after, i), StatementStage::DoneStatementState) << i;
    EXPECT_TRUE(wholeAt(*after, i)) << i;
  }
}

// A result is truncated, and says what became of its statement, only when rows were left out: one
// of exactly the cap's rows is whole, in its first batch (which the run's state holds) as in later
// ones.
TEST_F(ExecuteRunTest, TheRowCapMarksTruncationOnlyWhenRowsWereLeftOut) {
  struct Case {
    std::int64_t cap;
    std::int64_t rows;
    std::size_t batch;
    std::int64_t kept;
    bool truncated;
  };
  sql::StatementEnd ran;
  ran.ranToEnd = true;
  for (const Case& c :
       {Case{2500, 10, 1000, 10, false}, Case{2500, 2499, 1000, 2499, false},
        Case{2500, 2500, 1000, 2500, false}, Case{2500, 2500, 500, 2500, false},
        Case{2500, 2501, 1000, 2500, true}, Case{2500, 2501, 500, 2500, true},
        Case{2500, 9000, 1000, 2500, true}, Case{5, 5, 1000, 5, false}, Case{5, 6, 1000, 5, true},
        Case{5, 4, 1000, 4, false}, Case{5, 5, 2, 5, false}, Case{5, 6, 2, 5, true}}) {
    const std::string name = std::to_string(c.rows) + "/" + std::to_string(c.batch) + " at most " +
                             std::to_string(c.cap);
    services_.maxResultRows = c.cap;
    FakeDriver driver;
    driver.script("select a", Script{.header = kOneColumn, .rows = c.rows, .batchRows = c.batch});
    auto cell = makeRun({"select a"});
    execute(*cell, driver.connection());
    const auto state = cell->read();
    const entity::Dataset& d = dataset(*state, 0);
    EXPECT_EQ(d.state, DatasetState::DSSuccess) << name;
    EXPECT_EQ(d.rowCount, c.kept) << name;
    EXPECT_EQ(d.isTruncated, c.truncated) << name;
    EXPECT_EQ(d.notices, c.truncated ? std::vector<std::string>{rowCapText(ran, c.kept)}
                                     : std::vector<std::string>{})
        << name;
    EXPECT_EQ(storedRows(*state, 0, *d.schema), c.kept) << name;
    // The rows the run holds for the result routes are those pulled first (the back end's cap is
    // never below them).
    if (c.cap >= static_cast<std::int64_t>(kFirstRowsLimit)) {
      EXPECT_EQ(state->rsComputing.at(datasetKey(state->rsRun.statements[0]))->size(),
                std::min<std::size_t>(kFirstRowsLimit, static_cast<std::size_t>(c.kept)));
    }
    EXPECT_EQ(driver.finalised(), 1);
  }
}

TEST_F(ExecuteRunTest, ARowOfTheWrongWidthFailsTheStatementInsteadOfBeingRead) {
  driver_.script("select a", Script{.header = kOneColumn, .rows = 1500, .row = [](std::int64_t i) {
                                      return i == 1200 ? sql::Row{} : sql::Row{sql::IntValue{i}};
                                    }});
  driver_.script("select b", Script{kOneColumn, 1});
  auto cell = makeRun({"select a", "select b"});
  execute(*cell, driver_.connection());
  const auto state = cell->read();
  EXPECT_EQ(dataset(*state, 0).state, DatasetState::DSError);
  EXPECT_EQ(dataset(*state, 0).message, rowWidthFailureText(0, 1) + kRanResultNotKept);
  EXPECT_FALSE(hasRows(*state, 0));
  EXPECT_EQ(dataset(*state, 1).state, DatasetState::DSSuccess);
}

// Statistics that keep the row count as their document, or throw at a chosen row (or at their
// finish, once every row is stored).
class CountingStats final : public StatsSink {
 public:
  explicit CountingStats(std::int64_t throwAt, bool throwAtFinish = false)
      : throwAt_(throwAt), throwAtFinish_(throwAtFinish) {}
  void push(std::span<const CellRow> rows) override {
    count_ += static_cast<std::int64_t>(rows.size());
    if (throwAt_ >= 0 && count_ > throwAt_) throw std::runtime_error("statistics broke");
  }
  std::optional<support::Json> finish() override {
    if (throwAtFinish_) throw std::runtime_error("statistics broke");
    return support::JsonObject{{"count", static_cast<long long>(count_)}};
  }

 private:
  std::int64_t throwAt_;
  bool throwAtFinish_;
  std::int64_t count_ = 0;
};

TEST_F(ExecuteRunTest, StatisticsAreWrittenBesideTheRowsAndTheirExceptionEndsOnlyTheirStatement) {
  driver_.script("select a", Script{kOneColumn, 3000});
  driver_.script("select b", Script{kOneColumn, 5000});
  driver_.script("select c", Script{kOneColumn, 2});
  int made = 0;
  services_.stats = [&made](std::span<const entity::Column>) -> std::unique_ptr<StatsSink> {
    return std::make_unique<CountingStats>(made++ == 1 ? 2000 : -1);
  };
  auto cell = makeRun({"select a", "select b", "select c"});
  execute(*cell, driver_.connection());
  const auto state = cell->read();

  const auto stats = cache_->readStatsJson(state->rsRun.statements[0].datasetId);
  ASSERT_TRUE(stats);
  EXPECT_EQ(support::writeJson(support::Json(*stats)), "{\"count\":3000}");
  EXPECT_EQ(dataset(*state, 1).state, DatasetState::DSError);
  EXPECT_EQ(dataset(*state, 1).message, "statistics broke." + kRanResultNotKept);
  EXPECT_EQ(stage(*state, 1), StatementStage::DoneStatementState);
  EXPECT_FALSE(hasRows(*state, 1));
  EXPECT_FALSE(state->rsComputing.count(datasetKey(state->rsRun.statements[1])));
  EXPECT_EQ(dataset(*state, 2).state, DatasetState::DSSuccess);
  EXPECT_EQ(driver_.finalised(), 3);
}

// A result of one batch is stored and counted by the run's files worker while the next statement
// is sent: each statement still reads as done only with its files written, and a failure there
// (statistics that throw, a row of the wrong width) ends only its own statement, as an error
// without rows, the statements after it sent all the same.
TEST_F(ExecuteRunTest, AResultOfOneBatchIsStoredBesideTheNextStatementAndItsFailureEndsOnlyIt) {
  driver_.script("select a", Script{kOneColumn, 2});
  driver_.script("select c", Script{kOneColumn, 1});
  enum class Throws { No, InPush, InFinish };
  struct Case {
    const char* what;
    Script failing;
    Throws throwingStats;
    std::string message;
  };
  const std::vector<Case> cases{
      {"statistics that throw", Script{kOneColumn, 3}, Throws::InPush,
       "statistics broke." + kRanResultNotKept},
      // Its result's file is whole by then.
      {"statistics that throw once the rows are stored", Script{kOneColumn, 3}, Throws::InFinish,
       "statistics broke." + kRanResultNotKept},
      {"a row of the wrong width",
       Script{
           .header = kOneColumn,
           .rows = 3,
           .row = [](std::int64_t i) { return i == 1 ? sql::Row{} : sql::Row{sql::IntValue{i}}; }},
       Throws::No, rowWidthFailureText(0, 1) + kRanResultNotKept},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    driver_.script("select b", c.failing);
    int made = 0;
    services_.stats = [&made, &c](std::span<const entity::Column>) -> std::unique_ptr<StatsSink> {
      const bool failing = made++ == 1;
      return std::make_unique<CountingStats>(failing && c.throwingStats == Throws::InPush ? 0 : -1,
                                             failing && c.throwingStats == Throws::InFinish);
    };
    auto cell = makeRun({"select a", "select b", "select c"});
    execute(*cell, driver_.connection());
    const auto state = cell->read();
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(stage(*state, i), StatementStage::DoneStatementState) << i;
    }
    EXPECT_EQ(dataset(*state, 0).state, DatasetState::DSSuccess);
    EXPECT_TRUE(hasRows(*state, 0));
    EXPECT_EQ(storedRows(*state, 0, *dataset(*state, 0).schema), 2);
    const auto stats = cache_->readStatsJson(state->rsRun.statements[0].datasetId);
    ASSERT_TRUE(stats);
    EXPECT_EQ(support::writeJson(support::Json(*stats)), "{\"count\":2}");
    EXPECT_EQ(dataset(*state, 1).state, DatasetState::DSError);
    EXPECT_EQ(dataset(*state, 1).message, c.message);
    EXPECT_FALSE(fs::exists(cache_->resultDirPath(state->rsRun.statements[1].datasetId)));
    EXPECT_FALSE(state->rsComputing.count(datasetKey(state->rsRun.statements[1])));
    EXPECT_EQ(dataset(*state, 2).state, DatasetState::DSSuccess);
    EXPECT_EQ(storedRows(*state, 2, *dataset(*state, 2).schema), 1);
  }
}

// A fold of the rows it is handed: how many, and the sum of their first cells.
struct CountAndSum {
  std::int64_t rows = 0;
  double sum = 0;
  void push(std::span<const entity::Field> row) {
    ++rows;
    sum += std::get<entity::NumberF>(row[0]).number;
  }
  CountAndSum finish() && { return *this; }
};

TEST_F(ExecuteRunTest, TheStatisticsFoldSeesEveryRowOfEveryBatch) {
  // Batches of 300 put the first rows, those read past them and the rest in separate batches.
  driver_.script("select a", Script{.header = kOneColumn, .rows = 1204, .batchRows = 300});
  services_.stats = foldingStats(
      [](std::span<const entity::Column>) { return CountAndSum{}; },
      [](const CountAndSum& fold) -> std::optional<support::Json> {
        return support::JsonObject{{"rows", static_cast<long long>(fold.rows)}, {"sum", fold.sum}};
      });
  auto cell = makeRun({"select a"});
  execute(*cell, driver_.connection());
  const auto stats = cache_->readStatsJson(cell->read()->rsRun.statements[0].datasetId);
  ASSERT_TRUE(stats);
  EXPECT_EQ(support::writeJson(support::Json(*stats)), "{\"rows\":1204,\"sum\":724206}");
}

// The kernel's ids of the threads that the statistics of every statement are pushed on.
class ThreadRecordingStats final : public StatsSink {
 public:
  explicit ThreadRecordingStats(std::set<pid_t>& threads) : threads_(threads) {}
  void push(std::span<const CellRow>) override { threads_.insert(::gettid()); }
  std::optional<support::Json> finish() override { return std::nullopt; }

 private:
  std::set<pid_t>& threads_;
};

TEST_F(ExecuteRunTest, AllStatementsOfARunShareItsThreadsAndNoneOutlivesTheRun) {
  // Longer than a batch, so the rows go to the consumer threads rather than being consumed on
  // the executor's own.
  driver_.script("select a", Script{kOneColumn, 2500});
  std::set<pid_t> statsThreads;
  services_.stats = [&statsThreads](std::span<const entity::Column>) {
    return std::unique_ptr<StatsSink>(std::make_unique<ThreadRecordingStats>(statsThreads));
  };
  // A sanitizer's runtime starts a thread of its own with the process's first one.
  std::thread([] {}).join();
  const std::size_t before = testsupport::threadsOfThisProcess();
  // Kernel thread ids are not reused soon, so a thread started per statement shows as many.
  auto cell = makeRun(std::vector<std::string>(40, "select a"));
  execute(*cell, driver_.connection());
  for (std::size_t i = 0; i < 40; ++i) {
    EXPECT_EQ(dataset(*cell->read(), i).state, DatasetState::DSSuccess) << i;
  }
  EXPECT_EQ(statsThreads.size(), 1u);
  EXPECT_EQ(testsupport::threadsOnceSettled(before), before);
}

// Statistics whose finish waits until the test lets it go: the rows are all read by then, and
// the result is still being completed.
class HeldStats final : public StatsSink {
 public:
  HeldStats(std::promise<void>& reached, std::shared_future<void> release)
      : reached_(reached), release_(std::move(release)) {}
  void push(std::span<const CellRow>) override {}
  std::optional<support::Json> finish() override {
    reached_.set_value();
    release_.wait();
    return support::JsonObject{};
  }

 private:
  std::promise<void>& reached_;
  std::shared_future<void> release_;
};

// A cancel that comes once the statement has run to its end on the database (here while its
// statistics are being finished) cannot undo it: the statement keeps its rows and says so. One
// whose driver says it had not run to its end (its rows stopped with some still to come) is
// cancelled.
TEST_F(ExecuteRunTest, ACancelAfterTheStatementRanToItsEndKeepsItsResultAndSaysSo) {
  // Long past the limit, the statement is busy with its rows and waits on no server: its
  // connection is not cut off.
  services_.cancelLimit = std::chrono::milliseconds(20);
  for (const bool stoppedBeforeItsEnd : {false, true}) {
    SCOPED_TRACE(stoppedBeforeItsEnd);
    FakeDriver driver;
    driver.script(
        "select a",
        Script{.header = kOneColumn, .rows = 10, .stoppedBeforeItsEnd = stoppedBeforeItsEnd});
    std::promise<void> reached;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    services_.stats = [&](std::span<const entity::Column>) -> std::unique_ptr<StatsSink> {
      return std::make_unique<HeldStats>(reached, released);
    };
    auto cell = makeRun({"select a"});
    std::thread executor([&] { execute(*cell, driver.connection()); });
    const bool held =
        reached.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    if (held) {
      cell->read()->rsCancel->signal();
      // The cancel's watcher marks every statement canceling on a thread of its own; the statement
      // is let go once it has, as a statement a cancel reaches during its statistics would be.
      for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
           stage(*cell->read(), 0) != StatementStage::CancelingStatementState &&
           std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    release.set_value();
    testsupport::joinWithin(executor, "the run to end");
    ASSERT_TRUE(held) << "the statistics were never finished";

    EXPECT_EQ(driver.cutOffs(), 0);
    const auto state = cell->read();
    const entity::Dataset& d = dataset(*state, 0);
    EXPECT_EQ(stage(*state, 0), StatementStage::DoneStatementState);
    if (stoppedBeforeItsEnd) {
      EXPECT_EQ(d.state, DatasetState::DSCanceled);
      EXPECT_EQ(d.message, std::nullopt);
      EXPECT_FALSE(state->rsComputing.count(datasetKey(state->rsRun.statements[0])));
      EXPECT_FALSE(fs::exists(cache_->resultDirPath(state->rsRun.statements[0].datasetId)));
    } else {
      EXPECT_EQ(d.state, DatasetState::DSSuccess);
      EXPECT_EQ(d.rowCount, 10);
      EXPECT_EQ(d.isTruncated, false);
      EXPECT_EQ(d.notices, std::vector<std::string>{std::string(kRanBeforeCancelText)});
      EXPECT_TRUE(hasRows(*state, 0));
    }
  }
}

// A statement whose files are still being written when the cancel meets the query after it ends
// as in a run that wrote them before that query began: its stage canceling, as the marking leaves
// a statement done by then, whichever of its end and the marking comes first, and its dataset in
// the words the check after its files gives (here the cancel came first). The query is cancelled
// while the files are still held.
TEST_F(ExecuteRunTest, AStatementWhoseFilesAreWrittenWhileTheNextIsCancelledReadsEndedBeforeIt) {
  driver_.script("select a", Script{kOneColumn, 10});
  driver_.script("select pg_sleep(100)", Script{.header = kOneColumn, .blockUntilCancelled = true});
  std::promise<void> reached;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  int made = 0;
  services_.stats = [&](std::span<const entity::Column>) -> std::unique_ptr<StatsSink> {
    if (made++ == 0) return std::make_unique<HeldStats>(reached, released);
    return std::make_unique<CountingStats>(-1);
  };
  auto cell = makeRun({"select a", "select pg_sleep(100)"});
  std::thread executor([&] { execute(*cell, driver_.connection()); });
  const bool held =
      reached.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  bool cancelledBeside = false;
  if (held) {
    driver_.waitUntilBlocked();
    cell->read()->rsCancel->signal();
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         !cancelledBeside && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      cancelledBeside = stage(*cell->read(), 1) == StatementStage::DoneStatementState;
    }
  }
  release.set_value();
  testsupport::joinWithin(executor, "the run to end");
  ASSERT_TRUE(held) << "the statistics were never finished";
  EXPECT_TRUE(cancelledBeside) << "the query waited for the files before it was cancelled";

  const auto state = cell->read();
  EXPECT_EQ(stage(*state, 0), StatementStage::CancelingStatementState);
  EXPECT_TRUE(state->rsRun.statements[0].statementState.timeState.doneAt);
  const entity::Dataset& first = dataset(*state, 0);
  EXPECT_EQ(first.state, DatasetState::DSSuccess);
  EXPECT_EQ(first.rowCount, 10);
  EXPECT_EQ(first.notices, std::vector<std::string>{std::string(kRanBeforeCancelText)});
  EXPECT_EQ(storedRows(*state, 0, *first.schema), 10);
  EXPECT_EQ(stage(*state, 1), StatementStage::DoneStatementState);
  EXPECT_EQ(dataset(*state, 1).state, DatasetState::DSCanceled);
}

// Statistics that signal the run's cancel when they are finished: every row is stored by then,
// and the database is done with the statement as its driver says.
class CancellingStats final : public StatsSink {
 public:
  explicit CancellingStats(std::shared_ptr<CancelSignal> cancel) : cancel_(std::move(cancel)) {}
  void push(std::span<const CellRow>) override {}
  std::optional<support::Json> finish() override {
    cancel_->signal();
    return support::JsonObject{};
  }

 private:
  std::shared_ptr<CancelSignal> cancel_;
};

// A statement's end as a driver reports it.
sql::StatementEnd endWith(const std::function<void(sql::StatementEnd&)>& facts) {
  sql::StatementEnd end;
  facts(end);
  return end;
}

// What a driver says the database did with a statement is what its dataset reads, in the words
// of DatasetTexts.hpp: the ends each driver reports (PostgreSQL's, MySQL's and SQL Server's over
// ODBC, BigQuery's), the run's cancel coming once the rows are stored where a case says so. The
// statement after each tells whether the run went on.
TEST_F(ExecuteRunTest, WhatTheDriverSaysTheDatabaseDidReadsInTheDataset) {
  struct Case {
    std::string name{};
    sql::StatementEnd end{};
    std::int64_t rows = 0;                 // of one column
    std::optional<std::string> failure{};  // of the result action
    bool cancelled = false;
    DatasetState state = DatasetState::DSSuccess;
    std::optional<std::string> message{};
    std::vector<std::string> notices{};
    std::optional<std::int64_t> rowCount{};  // of a success, or kept beside an error
    bool nextRuns = true;
  };
  const auto ran = [](sql::StatementEnd& e) { e.ranToEnd = true; };
  const std::string refusal = "ERROR 1314: HANDLER is not allowed in stored procedures";
  const std::string signalled = "ERROR 1644: Unhandled user-defined exception condition";
  const std::string unknown(kOutcomeUnknownText);
  const std::vector<Case> cases{
      // Cut at the row cap: run to its end and kept (a PostgreSQL read the server had finished, a
      // MySQL write with RETURNING), stopped and undone (PostgreSQL alone or in its savepoint),
      // stopped and failing the user's transaction (PostgreSQL inside BEGIN without a savepoint),
      // stopped and nothing undone (SQL Server).
      {"cut, ran to its end",
       endWith(ran),
       1500,
       {},
       false,
       DatasetState::DSSuccess,
       {},
       {rowCapText(endWith(ran), 1000)},
       1000},
      {"cut, undone",
       endWith([](auto& e) { e.undone = true; }),
       1500,
       {},
       false,
       DatasetState::DSSuccess,
       {},
       {"The statement was stopped at the row limit after its first 1000 rows, before it ran to "
        "its end on the database, and what it changed was undone."},
       1000},
      {"cut, transaction failed",
       endWith([](auto& e) { e.transaction = sql::TransactionState::Failed; }),
       1500,
       {},
       false,
       DatasetState::DSSuccess,
       {},
       {"The statement was stopped at the row limit after its first 1000 rows, before it ran to "
        "its end on the database, which failed the transaction it ran in: nothing of the "
        "transaction will be kept."},
       1000},
      {"cut, not undone",
       sql::StatementEnd{},
       1500,
       {},
       false,
       DatasetState::DSSuccess,
       {},
       {"The statement was stopped at the row limit after its first 1000 rows, before it ran to "
        "its end on the database; what it changed until then was not undone."},
       1000},
      // What the database said, and returned beside the result.
      {"notices",
       endWith([](auto& e) {
         e.ranToEnd = true;
         e.notices = {"NOTICE:  hello"};
         e.noticesLeftOut = 2;
       }),
       1,
       {},
       false,
       DatasetState::DSSuccess,
       {},
       {"NOTICE:  hello", "The database sent 2 more notices, which are left out."},
       1},
      {"one notice left out",
       endWith([](auto& e) {
         e.ranToEnd = true;
         e.noticesLeftOut = 1;
       }),
       1,
       {},
       false,
       DatasetState::DSSuccess,
       {},
       {"The database sent 1 more notice, which is left out."},
       1},
      {"further result sets",
       endWith([](auto& e) {
         e.ranToEnd = true;
         e.furtherResultSets = 2;
       }),
       3,
       {},
       false,
       DatasetState::DSSuccess,
       {},
       {"This statement returned 3 result sets; only the first is shown."},
       3},
      {"commit rolled back",
       endWith([](auto& e) {
         e.ranToEnd = true;
         e.commitRolledBack = true;
       }),
       0,
       {},
       false,
       DatasetState::DSSuccess,
       {},
       {std::string(kCommitRolledBackText)},
       0},
      {"an error after its rows",
       endWith([&](auto& e) { e.failedAfterRows = signalled; }),
       1,
       {},
       false,
       DatasetState::DSError,
       signalled,
       {},
       1},
      {"a text failed after its first statement ran",
       endWith([](auto& e) {
         e.pieces = 3;
         e.piecesRanToEnd = 1;
       }),
       0,
       "ERROR 1146: Table 'x' doesn't exist",
       false,
       DatasetState::DSError,
       "ERROR 1146: Table 'x' doesn't exist",
       {"The first of the 3 statements of this text ran to its end on the database before the "
        "failure: what it did stands, and the 2 after it did not run to their end."}},
      {"a text failed after its first statement's rows",
       endWith([&](auto& e) {
         e.pieces = 4;
         e.piecesRanToEnd = 2;
         e.failedAfterRows = signalled;
       }),
       1,
       {},
       false,
       DatasetState::DSError,
       signalled,
       {"The first 2 of the 4 statements of this text ran to their end on the database before the "
        "failure: what they did stands, and the 2 after them did not run to their end."},
       1},
      // Failures the drivers leave the run to word.
      {"rows unreadable", endWith([](auto& e) { e.unsent = sql::Unsent::RowsUnreadable; }), 0,
       refusal, false, DatasetState::DSError, rowsNotReadMessage(refusal)},
      {"session replaced",
       endWith([](auto& e) { e.sessionReplaced = true; }),
       0,
       "rows unread",
       false,
       DatasetState::DSError,
       std::string(kRowsDroppedMessage),
       {},
       std::nullopt,
       false},
      {"COPY to the client", endWith([](auto& e) {
         e.copy = sql::ClientCopy::ToClient;
         e.ranToEnd = true;
       }),
       0, "unexpected result status in query: CopyOut", false, DatasetState::DSError,
       std::string(kCopyToClientText)},
      {"COPY to the client failed on the server",
       endWith([](auto& e) { e.copy = sql::ClientCopy::ToClient; }), 0, "ERROR:  division by zero",
       false, DatasetState::DSError, "ERROR:  division by zero"},
      {"COPY from the client", endWith([](auto& e) { e.copy = sql::ClientCopy::FromClient; }), 0,
       "ERROR:  COPY from stdin failed", false, DatasetState::DSError,
       std::string(kCopyFromClientText)},
      {"outcome unknown", endWith([](auto& e) { e.outcomeUnknown = true; }), 0, "closed", false,
       DatasetState::DSError, unknown},
      // The cancel once the rows are stored.
      {"cancelled, ran to its end",
       endWith(ran),
       3,
       {},
       true,
       DatasetState::DSSuccess,
       {},
       {std::string(kRanBeforeCancelText)},
       3,
       false},
      {"cancelled before its end",
       sql::StatementEnd{},
       3,
       {},
       true,
       DatasetState::DSCanceled,
       {},
       {},
       std::nullopt,
       false},
      {"cancelled, failing the transaction",
       endWith([](auto& e) { e.transaction = sql::TransactionState::Failed; }),
       3,
       {},
       true,
       DatasetState::DSCanceled,
       {},
       {std::string(kCancelFailedTransactionText)},
       std::nullopt,
       false},
      {"cancelled, a job that may complete",
       endWith([](auto& e) { e.outcomeUnknown = true; }),
       0,
       {},
       true,
       DatasetState::DSError,
       unknown,
       {},
       std::nullopt,
       false},
      {"cancelled after a text's first statement",
       endWith([](auto& e) {
         e.pieces = 2;
         e.piecesRanToEnd = 1;
       }),
       3,
       {},
       true,
       DatasetState::DSError,
       piecesCancelledText(1, 2),
       {},
       3,
       false},
      {"cancelled after the first of a text's three statements",
       endWith([](auto& e) {
         e.pieces = 3;
         e.piecesRanToEnd = 1;
       }),
       3,
       {},
       true,
       DatasetState::DSError,
       "The cancel came once the first of the 3 statements of this text had run to its end on the "
       "database: what it did stands, and the 2 after it did not run to their end.",
       {},
       3,
       false},
  };
  services_.maxResultRows = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDriver driver;
    Script script{.header = c.rows > 0 || !c.failure ? kOneColumn : sql::QueryHeader{},
                  .rows = c.rows,
                  .failAtResult = c.failure,
                  .end = c.end};
    driver.script("statement", script);
    auto cell = makeRun({"statement", "next"});
    if (c.cancelled) {
      services_.stats = [cancel = cell->read()->rsCancel](std::span<const entity::Column>) {
        return std::unique_ptr<StatsSink>(std::make_unique<CancellingStats>(cancel));
      };
    } else {
      services_.stats = noStatistics();
    }
    execute(*cell, driver.connection());
    const auto state = cell->read();
    const entity::Dataset& d = dataset(*state, 0);
    EXPECT_EQ(d.state, c.state) << d.message.value_or("");
    EXPECT_EQ(d.message, c.message);
    EXPECT_EQ(d.notices, c.notices);
    EXPECT_EQ(d.rowCount, c.rowCount);
    const entity::Dataset& next = dataset(*state, 1);
    if (c.nextRuns) {
      EXPECT_EQ(next.state, DatasetState::DSSuccess) << next.message.value_or("");
    } else if (!c.cancelled) {
      EXPECT_EQ(next.message, std::string(kNotRunAfterSessionMoveText));
    }
  }
}

// The statements of a run whose cancel came before they were sent go to their driver with their
// cancel, which sends none of them and leaves the transaction as the database would after a cancel
// of the statement: one that fails it (PostgreSQL) says so on the first statement only. Once the
// transaction is failed, the statements after need no driver: a cancel leaves it as it is.
TEST_F(ExecuteRunTest, ACancelBeforeTheStatementsAreSentIsSaidOnceWhereItFailsTheTransaction) {
  for (const sql::TransactionState after :
       {sql::TransactionState::Failed, sql::TransactionState::Open}) {
    FakeDriver driver;
    for (const std::string text : {"insert a", "insert b", "commit"}) {
      driver.script(text, Script{.cancelledBeforeSent = after});
    }
    auto cell = makeRun({"insert a", "insert b", "commit"});
    cell->read()->rsCancel->signal();
    execute(*cell, driver.connection());
    EXPECT_TRUE(driver.queries().empty());
    EXPECT_EQ(driver.cancels(), after == sql::TransactionState::Failed ? 1 : 3);
    const auto state = cell->read();
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(dataset(*state, i).state, DatasetState::DSCanceled) << i;
      const bool told = i == 0 && after == sql::TransactionState::Failed;
      EXPECT_EQ(dataset(*state, i).notices,
                told ? std::vector<std::string>{std::string(kCancelBeforeSentFailedTransactionText)}
                     : std::vector<std::string>{})
          << i;
    }
  }
}

// A session replaced by a statement of one run is told of once, on the first statement of the
// next run that reaches the checks before the send, whatever ends that statement: one refused for
// a moved folder carries it too, and neither the statements after it nor the next run repeat it.
TEST_F(ExecuteRunTest, ANewSessionIsToldOnceOnTheFirstStatementOfTheNextRun) {
  driver_.script("optimize t",
                 Script{.failAtResult = "rows unread",
                        .end = endWith([](sql::StatementEnd& e) { e.sessionReplaced = true; })});
  for (const std::string text : {"select a", "select b", "select c"}) {
    driver_.script(text, Script{kOneColumn, 1});
  }
  const auto replaced = [&] {
    auto replacing = makeRun({"optimize t"});
    std::optional<sql::Connection> connection =
        execute(*replacing, driver_.connection()).connection;
    EXPECT_TRUE(connection && connection->cNewSessionUntold);
    return connection.value_or(driver_.connection());
  };
  const std::vector<std::string> told{std::string(kNewSessionNoticeText)};

  auto next = makeRun({"select a", "select b", "select c"});
  const ExecuteResult after = execute(*next, replaced());
  auto state = next->read();
  EXPECT_EQ(dataset(*state, 0).notices, told);
  for (std::size_t i : {1u, 2u}) EXPECT_TRUE(dataset(*state, i).notices.empty()) << i;
  ASSERT_TRUE(after.connection);
  EXPECT_FALSE(after.connection->cNewSessionUntold);
  auto later = makeRun({"select a"});
  execute(*later, *after.connection);
  EXPECT_TRUE(dataset(*later->read(), 0).notices.empty());

  const fs::path app = root_ / "app";
  fs::create_directories(app);
  services_.heldFolders.push_back(support::HeldFolder::open(app));
  const sql::Connection onNewSession = replaced();
  fs::rename(app, root_ / "app.moved");
  fs::create_directories(app);
  auto refused = makeRun({"select a", "select b"});
  execute(*refused, onNewSession);
  state = refused->read();
  const std::string notSent =
      support::FolderMovedError(app).what() + std::string(". ") + std::string(kNotSentText);
  for (std::size_t i : {0u, 1u}) {
    EXPECT_EQ(dataset(*state, i).state, DatasetState::DSError) << i;
    EXPECT_EQ(dataset(*state, i).message, notSent) << i;
    EXPECT_EQ(dataset(*state, i).notices, i == 0 ? told : std::vector<std::string>{}) << i;
  }
}

// A connection whose status check throws after a failure is not trusted any further: the
// statement, which ran, says that its connection was lost and that none replaced it, and no later
// statement reaches the database.
TEST_F(ExecuteRunTest, AFailureWhoseStatusCheckThrowsEndsAsALostConnectionNotReplaced) {
  driver_.script("select a", Script{kOneColumn, 3});
  services_.stats = [](std::span<const entity::Column>) -> std::unique_ptr<StatsSink> {
    throw std::runtime_error("no statistics");
  };
  sql::Connection connection = driver_.connection();
  connection.cRaw.rcStatus = []() -> sql::ConnectionStatus {
    throw std::runtime_error("status exploded");
  };
  auto cell = makeRun({"select a", "select b"});
  const ExecuteResult result = execute(*cell, connection);
  EXPECT_EQ(result.status, sql::ConnectionStatus::ConnectionBad);
  EXPECT_FALSE(result.connection);
  const auto state = cell->read();
  EXPECT_EQ(dataset(*state, 0).state, DatasetState::DSError);
  EXPECT_EQ(dataset(*state, 0).message,
            "Database connection was lost. Lumra could not reconnect." + kRanResultNotKept);
  EXPECT_EQ(dataset(*state, 1).message,
            "Database connection was lost. This statement was not sent to the database.");
  EXPECT_EQ(driver_.queries(), std::vector<std::string>{"select a"});
}

// A statement that ran to its end on the database and then failed once the cancel had come says
// that it ran: one whose result failed (a row that does not fit its columns) says what stands of
// it, and a COPY TO STDOUT, whose rows no client reads, that it ran before the cancel.
TEST_F(ExecuteRunTest, AStatementThatRanToItsEndAndThenFailedAfterTheCancelSaysItRan) {
  auto cell = makeRun({"select a"});
  const std::shared_ptr<CancelSignal> cancel = cell->read()->rsCancel;
  driver_.script("select a",
                 Script{.header = kOneColumn, .rows = 2, .row = [cancel](std::int64_t i) {
                          cancel->signal();
                          return i == 1 ? sql::Row{} : sql::Row{sql::IntValue{i}};
                        }});
  execute(*cell, driver_.connection());
  const auto state = cell->read();
  EXPECT_EQ(dataset(*state, 0).state, DatasetState::DSError);
  EXPECT_EQ(dataset(*state, 0).message, rowWidthFailureText(0, 1) + kRanResultNotKept);
  EXPECT_FALSE(hasRows(*state, 0));

  sql::StatementEnd copied;
  copied.copy = sql::ClientCopy::ToClient;
  copied.ranToEnd = true;
  cell = makeRun({"copy t to stdout"});
  driver_.script("copy t to stdout",
                 Script{.failAtResult = "unexpected result status: CopyOut",
                        .end = copied,
                        .onSent = [cancel = cell->read()->rsCancel] { cancel->signal(); }});
  execute(*cell, driver_.connection());
  EXPECT_EQ(dataset(*cell->read(), 0).message,
            std::string(kCopyToClientText) + " " + std::string(kRanBeforeCancelText));
}

// The first rows show in the run's state, exactly kFirstRowsLimit of them (from batches that do not
// end there), while the rows after them are still being read and stored.
TEST_F(ExecuteRunTest, TheFirstRowsShowWhileTheRestAreStillComing) {
  auto cell = makeRun({"select a"});
  std::optional<StatementStage> stageSeen;
  std::optional<std::size_t> firstRowsSeen;
  const auto row = [&, cell](std::int64_t i) {
    if (i == 2500) {
      const auto now = cell->read();
      stageSeen = stage(*now, 0);
      const auto first = now->rsComputing.find(datasetKey(now->rsRun.statements[0]));
      if (first != now->rsComputing.end()) firstRowsSeen = first->second->size();
    }
    return sql::Row{sql::IntValue{i}};
  };
  driver_.script("select a",
                 Script{.header = kOneColumn, .rows = 3000, .row = row, .batchRows = 300});
  execute(*cell, driver_.connection());
  EXPECT_EQ(stageSeen, StatementStage::ComputingStatementState);
  EXPECT_EQ(firstRowsSeen, kFirstRowsLimit);
  EXPECT_EQ(dataset(*cell->read(), 0).rowCount, 3000);
}

// Rows that end once the cancel has come (a driver's cancel may close its cursor) may have been
// ended by it: the statement, run to its end, keeps them, cut, and says that the cancel stopped
// their storing.
TEST_F(ExecuteRunTest, RowsThatEndAfterTheCancelReadAsCutByIt) {
  auto cell = makeRun({"select a"});
  const std::shared_ptr<CancelSignal> cancel = cell->read()->rsCancel;
  driver_.script("select a", Script{.header = kOneColumn, .rows = 1500, .onRowsEnd = [cancel] {
                                      cancel->signal();
                                    }});
  execute(*cell, driver_.connection());
  const auto state = cell->read();
  const entity::Dataset& d = dataset(*state, 0);
  EXPECT_EQ(d.state, DatasetState::DSSuccess);
  EXPECT_EQ(d.rowCount, 1500);
  EXPECT_EQ(d.isTruncated, true);
  EXPECT_EQ(d.notices,
            (std::vector<std::string>{
                std::string(kRanBeforeCancelText),
                "The cancel stopped the storing of its rows: the 1500 rows shown may be only the "
                "first of them."}));
}

// The last statement of a run, whose files are still being written when the cancel comes, is
// the one under way for it: the run's marking lands before its end, so that it reads done, with
// the time of its canceling.
TEST_F(ExecuteRunTest, ACancelWhileTheLastStatementsFilesAreWrittenMarksItBeforeItsEnd) {
  driver_.script("select a", Script{kOneColumn, 3});
  auto cell = makeRun({"select a"});
  services_.stats = [cancel = cell->read()->rsCancel](std::span<const entity::Column>) {
    return std::unique_ptr<StatsSink>(std::make_unique<CancellingStats>(cancel));
  };
  execute(*cell, driver_.connection());
  const auto state = cell->read();
  const entity::TimeState& times = state->rsRun.statements[0].statementState.timeState;
  EXPECT_EQ(stage(*state, 0), StatementStage::DoneStatementState);
  ASSERT_TRUE(times.cancelingAt) << "never marked canceling";
  ASSERT_TRUE(times.doneAt);
  EXPECT_LE(*times.cancelingAt, *times.doneAt);
  EXPECT_EQ(dataset(*state, 0).state, DatasetState::DSSuccess);
  EXPECT_EQ(dataset(*state, 0).notices,
            std::vector<std::string>{std::string(kRanBeforeCancelText)});
}

}  // namespace
}  // namespace lumra::run
