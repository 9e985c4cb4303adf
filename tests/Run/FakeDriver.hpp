#pragma once
// An in-process driver for the executor's tests: each statement text is answered by a script
// (columns, generated rows, a failure at a chosen point, a wait until cancelled, what the database
// did with it), the status the driver reports can be switched, and every call is counted. A
// statement whose cancel comes before its result runs is not sent (nor counted among queries()),
// as a real driver's; one it sends has run to its end once its result came, unless its script
// says otherwise.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Sql/Core/RawConnection.hpp"
#include "TestSupport/Bounded.hpp"

namespace lumra::run::testing {

struct Script {
  sql::QueryHeader header{};
  std::int64_t rows = 0;
  // Row number to values; by default row i has the value i in every column.
  std::function<sql::Row(std::int64_t)> row{};
  std::optional<std::string> failAtResult{};    // the result action fails with this text
  std::optional<std::int64_t> failAfterRows{};  // the stream fails once this many rows were sent
  std::string failText = "stream broke";
  bool blockUntilCancelled = false;  // the result waits for the cancel action, then fails
  // The result waits, whatever the cancel action does, until the connection is cut off (a server
  // that has stopped answering), then fails.
  bool blockUntilCutOff = false;
  // The close of its rows waits until the connection is cut off (a server slow to give up the
  // rows it was sending), then ends as a stop does.
  bool closeBlocksUntilCutOff = false;
  bool loseConnectionOnFailure = false;  // a failure also turns the status bad
  std::size_t batchRows = 1000;
  // The driver says the database had not run the statement to its end when its rows stopped (a
  // reader stopped them with some still to come).
  bool stoppedBeforeItsEnd = false;
  // What the driver says the database did with the statement, once its rows are over.
  std::optional<sql::StatementEnd> end{};
  // What it says of the user's transaction once its cancel came before it was sent.
  sql::TransactionState cancelledBeforeSent = sql::TransactionState::Idle;
  // Called as its rows end, before the stream says so (where a cancel that came meanwhile may
  // have ended them).
  std::function<void()> onRowsEnd{};
  // Called once it is sent, before its result comes.
  std::function<void()> onSent{};
};

class FakeDriver {
 public:
  void script(const std::string& sql, Script script) {
    std::lock_guard<std::mutex> lock(mutex_);
    scripts_[sql] = std::move(script);
  }
  void setBad() { bad_ = true; }

  // The connection over this driver.
  sql::Connection connection() {
    sql::Connection c;
    c.cClose = [this] { ++closes_; };
    c.cRaw.rcStatus = [this] {
      return bad_ ? sql::ConnectionStatus::ConnectionBad : sql::ConnectionStatus::ConnectionOk;
    };
    c.cRaw.rcClose = [this] { ++closes_; };
    c.cRaw.rcCutOff = [this] {
      std::lock_guard<std::mutex> lock(mutex_);
      ++cutOffs_;
      bad_ = true;
      changed_.notify_all();
    };
    c.cRaw.rcQuery = [this](const std::string& sql) { return start(sql); };
    return c;
  }

  // The statements sent, in order.
  std::vector<std::string> queries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queries_;
  }
  int closes() const { return closes_; }
  int cancels() const { return cancels_; }
  int cutOffs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return cutOffs_;
  }
  int finalised() const { return finalised_; }
  // Waits until a blocking query is waiting for its cancel (or its cut).
  void waitUntilBlocked() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, testsupport::kWaitBound, [this] { return blocked_; })) {
      testsupport::giveUpWaiting("a blocking query to wait for its cancel",
                                 testsupport::kWaitBound);
    }
  }

 private:
  sql::QueryStart start(const std::string& sql) {
    Script script;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      script = scripts_.count(sql) ? scripts_.at(sql) : Script{};
    }
    auto cancelled = std::make_shared<bool>(false);
    // What the database did, as the result finds it.
    auto ended = std::make_shared<sql::StatementEnd>();
    sql::QueryStart start;
    start.cancel = [this, cancelled] {
      std::lock_guard<std::mutex> lock(mutex_);
      ++cancels_;
      *cancelled = true;
      changed_.notify_all();
    };
    start.result = [this, script, sql, cancelled,
                    ended](sql::ResourceScope&) -> sql::Outcome<sql::QueryResult> {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (*cancelled) {
          ended->unsent = sql::Unsent::Canceled;
          ended->transaction = script.cancelledBeforeSent;
          return sql::QueryResult{
              {}, sql::makeStream<sql::Row>([] {
                return sql::Outcome<std::optional<sql::RowBatch>>(std::optional<sql::RowBatch>{});
              })};
        }
        queries_.push_back(sql);
      }
      if (script.onSent) script.onSent();
      if (script.blockUntilCancelled) {
        std::unique_lock<std::mutex> lock(mutex_);
        blocked_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return *cancelled; });
        return sql::Failure{"canceling statement due to user request"};
      }
      if (script.blockUntilCutOff) {
        std::unique_lock<std::mutex> lock(mutex_);
        blocked_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return cutOffs_ > 0; });
        return sql::Failure{"server closed the connection unexpectedly"};
      }
      if (script.failAtResult) {
        if (script.loseConnectionOnFailure) bad_ = true;
        return sql::Failure{*script.failAtResult};
      }
      ended->ranToEnd = true;
      auto sent = std::make_shared<std::int64_t>(0);
      auto rows = sql::makeStream<sql::Row>(
          [this, script, sent, ended]() -> sql::Outcome<std::optional<sql::RowBatch>> {
            if (script.failAfterRows && *sent >= *script.failAfterRows) {
              if (script.loseConnectionOnFailure) bad_ = true;
              // The database failed the statement as its rows came.
              ended->ranToEnd = false;
              return sql::Failure{script.failText};
            }
            if (*sent >= script.rows) {
              if (script.onRowsEnd) script.onRowsEnd();
              return std::optional<sql::RowBatch>{};
            }
            sql::RowBatch batch;
            std::int64_t end = std::min<std::int64_t>(
                script.rows, *sent + static_cast<std::int64_t>(script.batchRows));
            if (script.failAfterRows) end = std::min(end, *script.failAfterRows);
            for (; *sent < end; ++*sent) {
              if (script.row) {
                batch.push_back(script.row(*sent));
              } else {
                batch.push_back(sql::Row(script.header.size(), sql::IntValue{*sent}));
              }
            }
            return std::optional<sql::RowBatch>{std::move(batch)};
          },
          [this, script]() -> sql::Outcome<sql::Unit> {
            ++finalised_;
            if (script.closeBlocksUntilCutOff) {
              std::unique_lock<std::mutex> lock(mutex_);
              changed_.wait(lock, [&] { return cutOffs_ > 0; });
            }
            return sql::Unit{};
          });
      return sql::QueryResult{script.header, std::move(rows)};
    };
    start.end = [script, ended] {
      if (ended->unsent != sql::Unsent::No) return *ended;
      if (script.end) return *script.end;
      if (script.stoppedBeforeItsEnd) return sql::StatementEnd{};
      return *ended;
    };
    return start;
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_:
  std::map<std::string, Script> scripts_;
  std::vector<std::string> queries_;
  bool blocked_ = false;
  int cutOffs_ = 0;
  std::atomic<bool> bad_{false};
  std::atomic<int> closes_{0};
  std::atomic<int> cancels_{0};
  std::atomic<int> finalised_{0};
};

}  // namespace lumra::run::testing
