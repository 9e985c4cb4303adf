/*
 * Drives the schema load without a network by giving it hand-built connections, and once against a
 * real PostgreSQL server. The fake main connection offers only a reconnect, and the connection
 * this returns serves tables and columns from canned listings and counts its closes. Some tests
 * call loadSchema directly and check the worker's status as soon as it returns. Others go through
 * a cell that starts, replaces and stops loads running in the background, so they wait with a time
 * bound for what happens on the other thread. One test works on the status cell alone, with a
 * reader racing the writer.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "Client/SchemaLoad.hpp"
#include "Sql/Connect/Connect.hpp"
#include "Sql/Postgres/PgConnection.hpp"
#include "TestSupport/Bounded.hpp"
#include "TestSupport/PostgresServer.hpp"
#include "TestSupport/Require.hpp"

namespace lumra::client {
namespace {

using namespace std::chrono_literals;
using sql::ColumnItem;
using sql::ColumnType;
using sql::SchemaPath;
using sql::TableItem;

// The first pull returns all items as one batch and the next returns an empty optional, which ends
// the stream. The flag is made anew each time the listing is opened, so one listing can serve
// several loads. It sits behind a shared pointer because the lambda is not mutable and its copies
// must agree on whether the batch has gone out.
template <class T>
sql::Listing<T> listingOf(std::vector<T> items) {
  return [items](sql::ResourceScope&) {
    auto done = std::make_shared<bool>(false);
    return sql::makeStream<T>([items, done]() -> sql::Outcome<std::optional<std::vector<T>>> {
      if (*done) return std::optional<std::vector<T>>{};
      *done = true;
      return std::optional<std::vector<T>>{items};
    });
  };
}

// Opening this listing succeeds and the first pull fails, so the error reaches the load while it
// reads rows, not while it opens the query.
template <class T>
sql::Listing<T> failingListing(std::string message) {
  return [message](sql::ResourceScope&) {
    return sql::makeStream<T>([message]() -> sql::Outcome<std::optional<std::vector<T>>> {
      return sql::Failure{message};
    });
  };
}

// Log records, gathered from the worker's thread.
struct Events {
  // Guards records, which a load running in the background may append to while the test's thread
  // reads them.
  std::mutex mutex;
  std::vector<logging::RawLogEvent> records;
  // The returned function keeps a bare pointer to this object, so an Events must outlive every
  // load that was given it.
  logging::LogFn fn() {
    return [this](logging::RawLogEvent e) {
      std::lock_guard<std::mutex> lock(mutex);
      records.push_back(std::move(e));
    };
  }
};

// A main connection whose reconnect gives raw, counting the closes of that second connection.
sql::Connection mainConnection(sql::RawConnection raw, std::shared_ptr<std::atomic<int>> closes) {
  // Only the reconnect is filled in here. The counter belongs to the connection it hands out, so a
  // count of 1 means that the load closed its own connection once.
  sql::Connection main;
  main.cReconnect = [raw, closes]() -> sql::ReconnectResult {
    sql::Connection own;
    own.cRaw = raw;
    own.cClose = [closes] { ++*closes; };
    return own;
  };
  return main;
}

using testsupport::eventually;

TEST(SchemaLoadTest, LoadsTablesThenColumnsInArrivalOrderAndClosesItsConnection) {
  sql::RawConnection raw;
  // The repeated public.a must collapse into one entry, and s.empty, which gets no column below,
  // must still be listed with an empty column list.
  raw.rcTables =
      listingOf<TableItem>({{"public", "a"}, {"public", "b"}, {"public", "a"}, {"s", "empty"}});
  // The ghost column names a table that the tables pass never listed, so it is dropped and creates
  // no entry. The two id columns of public.a are both kept, in arrival order, even though they
  // share a name.
  raw.rcColumns = listingOf<ColumnItem>({{"public", "a", "id", ColumnType::IntType},
                                         {"public", "ghost", "x", ColumnType::TextType},
                                         {"public", "a", "id", ColumnType::TextType},
                                         {"public", "b", "name", ColumnType::TextType}});
  auto closes = std::make_shared<std::atomic<int>>(0);
  auto worker = std::make_shared<SchemaLoadWorker>();
  Events events;

  loadSchema(mainConnection(raw, closes), worker, events.fn());

  const SchemaTableMap expected = {
      {SchemaPath{"public", "a"}, {{"id", ColumnType::IntType}, {"id", ColumnType::TextType}}},
      {SchemaPath{"public", "b"}, {{"name", ColumnType::TextType}}},
      {SchemaPath{"s", "empty"}, {}}};
  EXPECT_EQ(*worker->status()->snapshot(),
            SchemaLoadStatus(SchemaLoadProgress{LoadingStage::Finished, expected}));
  EXPECT_EQ(closes->load(), 1);
  EXPECT_TRUE(events.records.empty());
}

TEST(SchemaLoadTest, FailuresArePublishedOnceAndLogged) {
  // The expected closes differ by case: 0 when the reconnect fails, since there is no second
  // connection to close, and 1 when the load fails after getting one.
  struct Case {
    std::string name;
    std::function<sql::Connection(std::shared_ptr<std::atomic<int>>)> connection;
    std::string message;
    int closes;
  };
  auto withRaw = [](sql::RawConnection raw) {
    return [raw](std::shared_ptr<std::atomic<int>> closes) { return mainConnection(raw, closes); };
  };
  sql::RawConnection columnsFail;
  columnsFail.rcTables = listingOf<TableItem>({{"public", "a"}});
  columnsFail.rcColumns = failingListing<ColumnItem>("permission denied for schema x");
  sql::RawConnection throws;
  // Throws while the query is being opened instead of returning a Failure, so the load has to turn
  // an exception into a published failure and still close its connection.
  throws.rcTables = [](sql::ResourceScope&) -> std::unique_ptr<sql::Stream<TableItem>> {
    throw support::Error(support::ErrorKind::External, "driver exploded");
  };
  const std::vector<Case> cases = {
      {"reconnect fails",
       [](std::shared_ptr<std::atomic<int>>) {
         sql::Connection main;
         main.cReconnect = []() -> sql::ReconnectResult {
           return sql::ConnectException(sql::ConnectError{"no route"});
         };
         return main;
       },
       "ConnectError \"no route\"", 0},
      {"columns pass fails", withRaw(columnsFail), "permission denied for schema x", 1},
      {"driver throws", withRaw(throws), "driver exploded", 1},
  };
  for (const Case& c : cases) {
    auto closes = std::make_shared<std::atomic<int>>(0);
    auto worker = std::make_shared<SchemaLoadWorker>();
    Events events;
    loadSchema(c.connection(closes), worker, events.fn());
    EXPECT_EQ(*worker->status()->snapshot(), SchemaLoadStatus(SchemaLoadFailure{c.message}))
        << c.name;
    EXPECT_EQ(closes->load(), c.closes) << c.name;
    // Asserted, not merely expected, because the checks below index the first record.
    ASSERT_EQ(events.records.size(), 1u) << c.name;
    EXPECT_EQ(events.records[0].rawEventType, "clientSchemaError");
    EXPECT_EQ(events.records[0].rawLevel, logging::Level::ERROR);
    EXPECT_EQ(events.records[0].rawEventData,
              support::Json(support::JsonObject{{"errorMessage", c.message}}));
  }
}

TEST(SchemaLoadTest, CancelledWorkerStopsPublishesNothingAndClosesItsConnection) {
  // The tables query blocks until the worker's connection is closed, as a driver's does when
  // its connection is closed under a running statement.
  struct Blocked {
    std::mutex mutex;
    std::condition_variable changed;
    bool pulling = false;
    bool closed = false;
  };
  auto blocked = std::make_shared<Blocked>();
  sql::RawConnection raw;
  raw.rcTables = [blocked](sql::ResourceScope&) {
    return sql::makeStream<TableItem>(
        [blocked]() -> sql::Outcome<std::optional<std::vector<TableItem>>> {
          std::unique_lock<std::mutex> lock(blocked->mutex);
          // Tells the test that the worker is inside the query. Without this signal the stop could
          // come before the first pull, and the blocked case would go untested.
          blocked->pulling = true;
          blocked->changed.notify_all();
          (void)blocked->changed.wait_for(lock, testsupport::kWaitBound,
                                          [&] { return blocked->closed; });
          // This failure is a consequence of the cancel, so the worker must neither publish nor
          // log it.
          return sql::Failure{"connection closed"};
        });
  };
  auto closes = std::make_shared<std::atomic<int>>(0);
  sql::Connection main;
  main.cReconnect = [raw, closes, blocked]() -> sql::ReconnectResult {
    sql::Connection own;
    own.cRaw = raw;
    own.cClose = [closes, blocked] {
      ++*closes;
      // The waiting pull gives up the mutex while it sleeps, so the closing thread can take it.
      // Setting the flag under the lock keeps the wake-up from being lost between the pull's check
      // and its wait.
      std::lock_guard<std::mutex> lock(blocked->mutex);
      blocked->closed = true;
      blocked->changed.notify_all();
    };
    return own;
  };
  SchemaLoadCell cell;
  Events events;
  startSchemaLoad(cell, main, events.fn());
  // The test keeps its own reference because stopping empties the cell, and the worker's status is
  // still examined after that.
  const std::shared_ptr<SchemaLoadWorker> worker = cell.current();
  ASSERT_NE(worker, nullptr);
  // Holds whatever the thread timing, since the tables query yields no row before the connection
  // is closed.
  EXPECT_EQ(*cell.currentStatus(), SchemaLoadStatus(SchemaLoadProgress{}));
  {
    std::unique_lock<std::mutex> lock(blocked->mutex);
    ASSERT_TRUE(blocked->changed.wait_for(lock, 20s, [&] { return blocked->pulling; }));
  }

  stopSchemaLoad(cell);

  EXPECT_EQ(cell.current(), nullptr);
  EXPECT_EQ(cell.currentStatus(), nullptr);
  EXPECT_TRUE(worker->cancelled());
  EXPECT_EQ(closes->load(), 1) << "the cancel must close the worker's connection";
  // Give the worker every chance to (wrongly) publish its failure before looking.
  EXPECT_TRUE(eventually([&] { return worker.use_count() == 1; }));
  // Once the test holds the last reference, nothing else can write to this worker, so the status
  // read here is final. It still equals the initial progress.
  EXPECT_EQ(*worker->status()->snapshot(), SchemaLoadStatus(SchemaLoadProgress{}));
  EXPECT_EQ(closes->load(), 1);
  std::lock_guard<std::mutex> lock(events.mutex);
  EXPECT_TRUE(events.records.empty());
}

TEST(SchemaLoadTest, ReplacingTheWorkerCancelsThePreviousOne) {
  sql::RawConnection raw;
  raw.rcTables = listingOf<TableItem>({{"public", "t"}});
  raw.rcColumns = listingOf<ColumnItem>({});
  auto closes = std::make_shared<std::atomic<int>>(0);
  SchemaLoadCell cell;
  Events events;
  startSchemaLoad(cell, mainConnection(raw, closes), events.fn());
  const std::shared_ptr<SchemaLoadWorker> first = cell.current();
  startSchemaLoad(cell, mainConnection(raw, closes), events.fn());
  const std::shared_ptr<SchemaLoadWorker> second = cell.current();
  ASSERT_NE(first, second);
  EXPECT_TRUE(eventually([&] { return first->cancelled(); }));
  EXPECT_FALSE(second->cancelled());
  EXPECT_TRUE(eventually([&] {
    // The local pointer keeps the snapshot alive while progress points into it. A null status
    // gives a null progress, so the poll simply tries again.
    auto status = cell.currentStatus();
    auto* progress = std::get_if<SchemaLoadProgress>(status.get());
    return progress && progress->stage == LoadingStage::Finished;
  }));
  clearSchemaLoad(cell);
  EXPECT_EQ(cell.currentStatus(), nullptr);
  EXPECT_TRUE(eventually([&] { return second->cancelled(); }));
}

TEST(SchemaLoadTest, SnapshotsKeepTheirMomentWhileRowsArriveOnAnotherThread) {
  SchemaStatusCell cell;
  constexpr int kTables = 3000;  // several of the log's chunks
  std::atomic<bool> done{false};
  // Reads without pause while the main thread writes. The table count may only grow or stay level,
  // also when the columns pass begins, because columns are added to tables already listed.
  std::thread reader([&] {
    std::size_t last = 0;
    while (!done) {
      const auto status = cell.snapshot();
      const auto& progress = std::get<SchemaLoadProgress>(*status);
      EXPECT_GE(progress.tables.size(), last);  // never goes back
      last = progress.tables.size();
    }
  });
  std::shared_ptr<const SchemaLoadStatus> half;
  for (int i = 0; i < kTables; ++i) {
    cell.addTable(SchemaPath{"s", "t" + std::to_string(i)});
    // Taken after the add, so with i at 1500 the snapshot holds t0 to t1500, which is 1501 tables.
    // The later writes must not show in it.
    if (i == kTables / 2) half = cell.snapshot();
  }
  cell.beginColumns();
  for (int i = 0; i < kTables; ++i) {
    cell.addColumn(SchemaPath{"s", "t" + std::to_string(i)}, "a", ColumnType::IntType);
    cell.addColumn(SchemaPath{"s", "t" + std::to_string(i)}, "b", ColumnType::TextType);
  }
  cell.finish();
  // The reader loops until this is set, so it has to come before the join.
  done = true;
  testsupport::joinWithin(reader, "the reading thread to end");

  const auto& before = std::get<SchemaLoadProgress>(*half);
  EXPECT_EQ(before.stage, LoadingStage::Tables);
  EXPECT_EQ(before.tables.size(), static_cast<std::size_t>(kTables / 2 + 1));
  const auto& after = std::get<SchemaLoadProgress>(*cell.snapshot());
  EXPECT_EQ(after.stage, LoadingStage::Finished);
  ASSERT_EQ(after.tables.size(), static_cast<std::size_t>(kTables));
  EXPECT_EQ(after.tables.at(SchemaPath{"s", "t2999"}),
            (SchemaColumns{{"a", ColumnType::IntType}, {"b", ColumnType::TextType}}));
  // Compares the shared pointers, not the contents: two calls with no write between them must
  // return the same object.
  EXPECT_EQ(cell.snapshot(), cell.snapshot()) << "an unchanged status is built once";
}

TEST(SchemaLoadTest, LoadsATableOfTheTestServer) {
  const auto server = testsupport::postgresServerFromEnv();
  if (!server) LUMRA_COMPONENT_ABSENT(testsupport::kNoPostgresServer);
  const auto admin = sql::PgConnection::open(sql::postgresConnInfo(
      {server->host, server->port, server->database, server->user, server->password}));
  // A name of its own keeps this run's table apart from whatever else the test server holds.
  const std::string schema = testsupport::uniquePostgresName("lumra_load_");
  auto run = [&](const std::string& sql) {
    const sql::PgConnection::ExecResult result = admin->exec(sql);
    EXPECT_TRUE(result.result) << sql << ": " << result.connectionError;
  };
  run("CREATE SCHEMA " + schema + "; CREATE TABLE " + schema + ".t (id integer, name text)");

  const sql::ConnectionInfo info = testsupport::postgresConnectionInfo(*server);
  Events events;
  sql::ConnectResult main = sql::connectDatabase(events.fn(), ssh::KnownHostsDB{}, info);
  // The streamed text is evaluated only when the assertion fails, and then the result does hold
  // the exception that std::get asks for.
  ASSERT_TRUE(std::holds_alternative<sql::Connection>(main))
      << std::get<sql::ConnectException>(main).what();
  auto worker = std::make_shared<SchemaLoadWorker>();

  loadSchema(std::get<sql::Connection>(main), worker, events.fn());

  const auto status = worker->status()->snapshot();
  const auto* progress = std::get_if<SchemaLoadProgress>(status.get());
  ASSERT_NE(progress, nullptr) << std::get<SchemaLoadFailure>(*status).message;
  EXPECT_EQ(progress->stage, LoadingStage::Finished);
  // The test looks up its own table instead of comparing the whole map, as the load may list other
  // schemas of the database too.
  const auto table = progress->tables.find(SchemaPath{schema, "t"});
  ASSERT_NE(table, progress->tables.end());
  EXPECT_EQ(table->second,
            (SchemaColumns{{"id", ColumnType::IntType}, {"name", ColumnType::TextType}}));
  // The load closes only the connection it opened through the reconnect, so the main one is left
  // for the test to close.
  std::get<sql::Connection>(main).cClose();
  run("DROP SCHEMA " + schema + " CASCADE");
}

}  // namespace
}  // namespace lumra::client
