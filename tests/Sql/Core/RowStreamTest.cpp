/*
 * Drives row streams, and the functions that start queries and collect their rows, against a
 * scripted query that counts pulls, cancels, finaliser runs and scope releases. collectQueryRows
 * gathers the rows into one value and leaves the cancel alone. collectParsedRows gives a Listing
 * that starts a query on the first pull of each run and cancels it when the scope ends. Everything
 * a FakeQuery's start returns points back at the fake, so the fake must stay in place and outlive
 * both the stream and the scope.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Sql/Core/RawConnection.hpp"
#include "Sql/Core/RowStream.hpp"

namespace lumra::sql {
namespace {

// A scripted query: a header, batches of rows, then either the end or a failure; counts what
// the consumer made it do.
struct FakeQuery {
  // Makes the query fail after its release is registered but before a stream exists, so the
  // release still runs while finalised stays 0.
  std::optional<Failure> resultFailure;
  std::vector<RowBatch> batches;
  std::optional<Failure> fetchFailure;  // after the batches
  // Tested before fetchFailure, so the exception wins if both are set.
  bool fetchThrows = false;             // after the batches, instead of ending
  int starts = 0;
  int cancels = 0;
  int finalised = 0;
  // Counts fetches, including the one that finds the end or fails: two batches read to the end
  // make three pulls.
  int pulls = 0;
  // Goes up when a release runs, not when it is registered, since the increment sits inside the
  // callback. A value of 1 therefore proves that the scope was cleaned up.
  int releasesRegistered = 0;

  QueryStart start() {
    ++starts;
    return QueryStart{[this] { ++cancels; },
                      [this](ResourceScope& scope) -> Outcome<QueryResult> {
                        scope.registerRelease([this] { ++releasesRegistered; });
                        if (resultFailure) return *resultFailure;
                        // The position is shared because the fetch lambda is const and copies of
                        // it must advance together. Each run gets a new one at 0, so starting the
                        // same fake again replays its batches from the first.
                        auto next = std::make_shared<std::size_t>(0);
                        auto rows = makeStream<Row>(
                            [this, next]() -> Outcome<std::optional<RowBatch>> {
                              ++pulls;
                              if (*next < batches.size()) return std::optional(batches[(*next)++]);
                              if (fetchThrows) throw std::runtime_error("connection reset");
                              if (fetchFailure) return *fetchFailure;
                              // An absent batch means the end. An empty batch is a normal answer,
                              // and fetching goes on after it.
                              return std::optional<RowBatch>{};
                            },
                            [this]() -> Outcome<Unit> {
                              ++finalised;
                              return Unit{};
                            });
                        return QueryResult{{{"n", ColumnType::IntType}}, std::move(rows)};
                      }};
  }
};

Row intRow(std::int64_t n) { return Row{IntValue{n}}; }

TEST(RowStreamTest, FinaliserRunsOnceWhenStoppedEarly) {
  int finalised = 0;
  {
    // This source has no end, as it gives {1, 2} on each pull. Only the destruction of the stream
    // at the closing brace can run the finaliser.
    auto stream = makeStream<int>(
        [] {
          return Outcome<std::optional<std::vector<int>>>(std::optional(std::vector{1, 2}));
        },
        [&]() -> Outcome<Unit> {
          ++finalised;
          return Unit{};
        });
    ASSERT_TRUE(stream->next().result().has_value());
  }
  EXPECT_EQ(finalised, 1);

  finalised = 0;
  {
    auto stream = makeStream<int>(
        [] { return Outcome<std::optional<std::vector<int>>>(std::optional<std::vector<int>>()); },
        [&]() -> Outcome<Unit> {
          ++finalised;
          return Unit{};
        });
    EXPECT_FALSE(stream->next().result().has_value());
    // Pulling past the end reports the end again and must not finalise a second time.
    EXPECT_FALSE(stream->next().result().has_value());
    EXPECT_TRUE(stream->close().isResult());
  }
  EXPECT_EQ(finalised, 1) << "exhausted, pulled again, closed and destroyed";
}

TEST(RowStreamTest, FailureEndsTheStreamAndFinalises) {
  int finalised = 0;
  auto stream =
      makeStream<int>([] { return Outcome<std::optional<std::vector<int>>>(Failure{"fetch"}); },
                      [&]() -> Outcome<Unit> {
                        ++finalised;
                        return Unit{};
                      });
  EXPECT_EQ(stream->next().failure(), Failure{"fetch"});
  // The finaliser has run by the time the failure is handed out, while the stream is still alive.
  // The next pull reports the end and does not repeat the failure.
  EXPECT_EQ(finalised, 1);
  EXPECT_FALSE(stream->next().result().has_value());
}

TEST(CollectQueryRowsTest, GathersRowsAndReleasesTheScope) {
  FakeQuery fake;
  // The empty batch in the middle must not be taken for the end, or row 3 would be lost.
  fake.batches = {{intRow(1), intRow(2)}, {}, {intRow(3)}};
  Outcome<QueryRows> rows =
      collectQueryRows([&](const std::string&) { return fake.start(); }, "select 1");
  ASSERT_TRUE(rows.isResult());
  EXPECT_EQ(rows.result().header, (QueryHeader{{"n", ColumnType::IntType}}));
  EXPECT_EQ(rows.result().rows, (std::vector<Row>{intRow(1), intRow(2), intRow(3)}));
  // A query read to its end is not cancelled, but its release still runs with the scope.
  EXPECT_EQ(fake.cancels, 0);
  EXPECT_EQ(fake.finalised, 1);
  EXPECT_EQ(fake.releasesRegistered, 1);
}

TEST(CollectQueryRowsTest, FailuresWinOverGatheredRows) {
  FakeQuery rejected;
  rejected.resultFailure = Failure{"syntax error"};
  EXPECT_EQ(collectQueryRows([&](const std::string&) { return rejected.start(); }, "x"),
            Outcome<QueryRows>(Failure{"syntax error"}));
  EXPECT_EQ(rejected.cancels, 0);
  // The release was registered before the query reported its failure, so the scope still has it to
  // run.
  EXPECT_EQ(rejected.releasesRegistered, 1);

  FakeQuery broken;
  // The first pull delivers three rows and the second fails. The caller gets only the failure, not
  // the rows gathered so far.
  broken.batches = {{intRow(1), intRow(2), intRow(3)}};
  broken.fetchFailure = Failure{"connection lost"};
  EXPECT_EQ(collectQueryRows([&](const std::string&) { return broken.start(); }, "x"),
            Outcome<QueryRows>(Failure{"connection lost"}));

  // With no batches the first pull is already the end, which gives a result without rows and not a
  // failure.
  FakeQuery empty;
  Outcome<QueryRows> none =
      collectQueryRows([&](const std::string&) { return empty.start(); }, "x");
  ASSERT_TRUE(none.isResult());
  EXPECT_TRUE(none.result().rows.empty());
}

Outcome<int> parseSingleInt(const Row& row) {
  // The size is tested first so that row[0] is not read on an empty row. A row with a second
  // column is refused even when its first is an integer.
  if (row.size() != 1 || !std::holds_alternative<IntValue>(row[0])) {
    return Failure{"Querying the database's tables list yielded malformed data: " + showRow(row)};
  }
  return static_cast<int>(std::get<IntValue>(row[0]).value);
}

TEST(CollectParsedRowsTest, BadRowEndsTheListingAfterEarlierItems) {
  FakeQuery fake;
  // The bad row is third of four in the first batch: 1 and 2 must come through, while 4, already
  // fetched, and 5, in the next batch, must not.
  fake.batches = {{intRow(1), intRow(2), Row{IntValue{3}, NullValue{}}, intRow(4)}, {intRow(5)}};
  Listing<int> listing = collectParsedRows<int>([&] { return fake.start(); }, parseSingleInt);
  std::vector<int> items;
  Outcome<Unit> end = runScoped([&](ResourceScope& scope) -> Outcome<Unit> {
    auto stream = listing(scope);
    EXPECT_EQ(fake.starts, 0) << "nothing runs before the first pull";
    while (true) {
      auto batch = stream->next();
      // The good items and the failure arrive from separate pulls of the listing, although one
      // fetch supplied both. Were the failure to replace the whole batch, 1 and 2 would be lost.
      if (batch.isFailure()) return std::move(batch).failure();
      if (!batch.result()) return Unit{};
      for (int item : *batch.result()) items.push_back(item);
    }
  });
  EXPECT_EQ(items, (std::vector<int>{1, 2}));
  EXPECT_EQ(end.failure().message,
            "Querying the database's tables list yielded malformed data: "
            "[IntValue 3,NullValue]");
  EXPECT_EQ(fake.pulls, 1) << "no row after the bad one is fetched";
  EXPECT_EQ(fake.cancels, 1);
  EXPECT_EQ(fake.finalised, 1);
}

TEST(CollectParsedRowsTest, EveryRunStartsAndCancelsItsOwnQuery) {
  FakeQuery fake;
  Listing<int> listing = collectParsedRows<int>([&] { return fake.start(); }, parseSingleInt);
  // The run number doubles as the expected total. Inside run 2 there is still one cancel, from run
  // 1; after its scope ends there are two.
  for (int run = 1; run <= 2; ++run) {
    runScoped([&](ResourceScope& scope) -> Outcome<Unit> {
      auto stream = listing(scope);
      EXPECT_FALSE(stream->next().result().has_value());
      EXPECT_EQ(fake.cancels, run - 1) << "cancel waits for the scope's end";
      return Unit{};
    });
    EXPECT_EQ(fake.starts, run);
    EXPECT_EQ(fake.cancels, run);
  }

  FakeQuery rejected;
  rejected.resultFailure = Failure{"permission denied"};
  Listing<int> failing = collectParsedRows<int>([&] { return rejected.start(); }, parseSingleInt);
  Outcome<Unit> end = runScoped([&](ResourceScope& scope) -> Outcome<Unit> {
    // The stream is a temporary that is gone after this statement, so batch keeps its own copy of
    // the outcome.
    auto batch = failing(scope)->next();
    if (batch.isFailure()) return std::move(batch).failure();
    return Unit{};
  });
  EXPECT_EQ(end, Outcome<Unit>(Failure{"permission denied"}));
  // The cancel is due even when the query was rejected, whereas collectQueryRows leaves it at 0 in
  // the same case.
  EXPECT_EQ(rejected.cancels, 1);
}

TEST(CollectParsedRowsTest, ExceptionsPropagateAfterTheCancelAndTheFinaliserRan) {
  FakeQuery listed;
  listed.batches = {{intRow(1)}};
  listed.fetchThrows = true;
  Listing<int> listing = collectParsedRows<int>([&] { return listed.start(); }, parseSingleInt);
  std::vector<int> items;
  EXPECT_THROW(runScoped([&](ResourceScope& scope) -> Outcome<Unit> {
                 auto stream = listing(scope);
                 // The optional is held by value because the outcome it comes from is a temporary.
                 // The first pull gives {1}; the second throws out of next(), so the loop does not
                 // reach an end.
                 while (auto batch = stream->next().result()) {
                   for (int item : *batch) items.push_back(item);
                 }
                 return Unit{};
               }),
               std::runtime_error);
  EXPECT_EQ(items, std::vector<int>{1});
  // Both counts are reached while the exception unwinds, before the caller sees it.
  EXPECT_EQ(listed.cancels, 1);
  EXPECT_EQ(listed.finalised, 1);

  FakeQuery collected;
  collected.batches = {{intRow(1)}};
  collected.fetchThrows = true;
  EXPECT_THROW(collectQueryRows([&](const std::string&) { return collected.start(); }, "x"),
               std::runtime_error);
  EXPECT_EQ(collected.releasesRegistered, 1) << "the scope was cleaned up";
  EXPECT_EQ(collected.finalised, 1);
  EXPECT_EQ(collected.cancels, 0);
}

TEST(ConnectionStatusTest, StatusCheckRunsTheConnectionsQueryAndShowsNamesBare) {
  FakeQuery fake;
  fake.batches = {{intRow(1)}};
  RawConnection raw;
  std::string asked;
  // Recording the text shows that the connection's own query function was used and got the
  // statement unchanged.
  raw.rcQuery = [&](const std::string& sql) {
    asked = sql;
    return fake.start();
  };
  Outcome<QueryRows> rows = collectConnectionRows(raw, "select 1");
  EXPECT_EQ(asked, "select 1");
  ASSERT_TRUE(rows.isResult());
  EXPECT_EQ(rows.result().rows, std::vector<Row>{intRow(1)});
  EXPECT_EQ(fake.cancels, 0);

  EXPECT_EQ(showConnectionStatus(ConnectionStatus::ConnectionBad), "ConnectionBad");
  EXPECT_EQ(
      showConnectionStatuses({ConnectionStatus::ConnectionOk, ConnectionStatus::ConnectionBad}),
      "[ConnectionOk,ConnectionBad]");
  EXPECT_EQ(showConnectionStatuses({}), "[]");
}

// startQuery takes the row-bounded query when the driver has one, then the shared-text one, then
// the plain one; each gets the statement's own text.
TEST(StartQueryTest, PrefersTheBoundedThenTheSharedQuery) {
  FakeQuery fake;
  std::string used;
  RawConnection raw;
  raw.rcQuery = [&](const std::string& sql) {
    used = "rcQuery " + sql;
    return fake.start();
  };
  const auto text = std::make_shared<const std::string>("select 1");
  // Only rcQuery is set, so it is the fallback. It takes nothing but the text, so the limit of 10
  // is not passed on.
  startQuery(raw, text, 10);
  EXPECT_EQ(used, "rcQuery select 1");
  raw.rcQueryShared = [&](std::shared_ptr<const std::string> sql) {
    // Comparing the two shared_ptrs compares addresses, not characters. The suffix appears only if
    // the caller's own string object was handed over, so a copy with equal text would fail the
    // test.
    used = "rcQueryShared " + *sql + (sql == text ? " (shared)" : "");
    return fake.start();
  };
  startQuery(raw, text, 10);
  EXPECT_EQ(used, "rcQueryShared select 1 (shared)");
  // The two earlier functions remain set, so this one is chosen by preference and not for lack of
  // another. Of the three, only it receives the row limit.
  raw.rcQueryAtMost = [&](const std::string& sql, std::int64_t rowLimit) {
    used = "rcQueryAtMost " + sql + " " + std::to_string(rowLimit);
    return fake.start();
  };
  startQuery(raw, text, 10);
  EXPECT_EQ(used, "rcQueryAtMost select 1 10");
}

}  // namespace
}  // namespace lumra::sql
