#include "Client/RunFlow.hpp"

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

#include "Client/Client.hpp"
#include "Run/ExecuteRun.hpp"
#include "Run/Progress.hpp"
#include "Sql/Connect/Connect.hpp"
#include "Sql/Core/CancelLimit.hpp"
#include "Sql/Lex/PasswordMask.hpp"
#include "Support/Platform.hpp"

namespace lumra::client {

namespace {

using SlotValue = ClientConnectionSlot::Value;

void replaceAll(std::string& text, const std::optional<std::string>& maybeSecret) {
  if (!maybeSecret || maybeSecret->empty()) return;
  const std::string& secret = *maybeSecret;
  for (std::size_t at = text.find(secret); at != std::string::npos;
       at = text.find(secret, at + sql::kMaskedSecret.size())) {
    text.replace(at, secret.size(), sql::kMaskedSecret);
  }
}

// A run that never reaches its database must not look as if it ran: its statements are done and
// its datasets failed with why (or cancelled, when the run was cancelled already).
void endWithoutRunning(run::RunCell& cell, std::string_view why) {
  const entity::UtcTime now = support::utcNow();
  cell.update([&](const run::RunState& current) {
    run::RunState state = current;
    const bool cancelled = state.rsCancel && state.rsCancel->isSignalled();
    for (entity::Statement& statement : state.rsRun.statements) {
      statement = run::markStatementDone(now, statement);
    }
    for (auto& [key, dataset] : state.rsDatasets) {
      dataset = cancelled ? run::cancelDataset(std::move(dataset))
                          : run::markDatasetError(std::string(why), std::move(dataset));
    }
    state.rsComputing.clear();
    return state;
  });
}

// Cancels the run of the cell: a run none of whose statements has started ends cancelled at once,
// and the signal stops the one under way. Returns the signal to fill, which the caller fills
// outside the registry's lock.
std::shared_ptr<run::CancelSignal> endIfWaitingLocked(run::RunCell& cell, entity::UtcTime now) {
  // Held, not borrowed: storing the rewritten state below releases the cell's reference.
  const std::shared_ptr<const run::RunState> current = cell.readLocked();
  const run::RunState& state = *current;
  bool allWaiting = true;
  for (const entity::Statement& statement : state.rsRun.statements) {
    allWaiting = allWaiting &&
                 statement.statementState.stage == entity::StatementStage::WaitingStatementState;
  }
  if (allWaiting) {
    run::RunState finished = state;
    for (entity::Statement& statement : finished.rsRun.statements) {
      statement = run::markStatementDone(now, statement);
    }
    for (auto& [key, dataset] : finished.rsDatasets) {
      dataset = run::cancelDataset(std::move(dataset));
    }
    finished.rsComputing.clear();
    cell.storeLocked(std::move(finished));
  }
  return state.rsCancel;
}

void cancelRunCell(Client& client, run::RunCell& cell) {
  const entity::UtcTime now = support::utcNow();
  const std::shared_ptr<run::CancelSignal> signal =
      client.runs().transact([&](run::RunRegistry::Map&) { return endIfWaitingLocked(cell, now); });
  signal->signal();
}

// The results no prune may remove: those of every run the client holds (until DELETE run/{id}
// forgets it) and of every run whose flow has not ended.
std::vector<entity::Bid> heldResults(Client& client) {
  std::vector<entity::Bid> held = client.runsUnderWay().datasets();
  client.runs().transact([&](run::RunRegistry::Map& runs) {
    for (const auto& [id, cell] : runs) {
      for (const auto& [key, dataset] : cell->readLocked()->rsDatasets) held.push_back(dataset.bid);
    }
  });
  return held;
}

void logFlowFailure(Client& client, std::string text) {
  client.logger()(logging::RawLogEvent{
      support::JsonObject{{"message", std::string(kRunFlowFailureText)}, {"payload", text}},
      support::utcNow(),
      std::string(logging::logEventTypeName(logging::LogEventType::ErrorEventType)),
      logging::Level::ERROR});
}

std::vector<entity::Bid> datasetsOf(const run::RunState& state) {
  std::vector<entity::Bid> datasets;
  for (const auto& [key, dataset] : state.rsDatasets) datasets.push_back(dataset.bid);
  return datasets;
}

// One run's life. The members are made in the order the run must be known in: under way before
// its cell exists (so every prune knows the run before its first result is made), in the
// connection's line once it can be cancelled there.
class RunFlow {
 public:
  RunFlow(Client& client, run::RunState initial, ConnectionTarget target)
      : client_(client),
        target_(std::move(target)),
        underWay_(client.runsUnderWay().enter(datasetsOf(initial))),
        cell_(client.runs().newCell(std::move(initial))),
        // A close or a switch asked for from now on cancels the run.
        entry_(client.connectionUsers().enter(
            [&client, cell = cell_] { cancelRunCell(client, *cell); })) {}
  RunFlow(const RunFlow&) = delete;
  RunFlow& operator=(const RunFlow&) = delete;

  // Takes the connection lock now when nothing is ahead of the run, registers the run in the
  // client's runs, and returns its record: executing from this answer on when it took the lock,
  // else waiting.
  entity::Run registerRun() {
    const bool holds = entry_.takeTurnNow();
    const entity::UtcTime now = support::utcNow();
    const std::string id = cell_->read()->rsRun.bid.text();
    return client_.runs().transact([&](run::RunRegistry::Map& runs) {
      runs[id] = cell_;
      const std::shared_ptr<const run::RunState> state = cell_->readLocked();
      const entity::Statements& statements = state->rsRun.statements;
      // A takeover since the entry may have ended the run already.
      if (holds && !statements.empty() &&
          statements.front().statementState.stage ==
              entity::StatementStage::WaitingStatementState) {
        cell_->storeLocked(run::updateRunStatement(0, now, run::markStatementExecuting, *state));
      }
      return cell_->readLocked()->rsRun;
    });
  }

  void endUnstarted() { endWithoutRunning(*cell_, run::kFlowNotStartedText); }

  // Waits for the run's turn, executes it and prunes; nothing leaves it (its failures are
  // logged). On stop the run is cancelled instead of waited for.
  void live(const std::stop_token& stop) {
    const std::stop_callback cancelOnStop(stop,
                                          [cell = cell_] { cell->read()->rsCancel->signal(); });
    try {
      ConnectionLockGuard turn = entry_.waitForTurn(stop);
      modifyClientConnection(client_, std::move(turn),
                             [&](const SlotValue& current) { return executeOn(current); });
      // This run's results are among the held ones: its flow has not ended.
      client_.resultCache().pruneResults([&client = client_] { return heldResults(client); });
      // What the run's threads freed (its batches, its files' pages, a long cell's copies) would
      // stay with the allocator; given back once the connection is free for the next run.
      support::releaseFreedMemory();
    } catch (const std::exception& e) {
      logFlowFailure(
          client_, info_ ? withoutSecrets(e.what(), *info_) : sql::maskPasswordLiterals(e.what()));
    } catch (...) {
      logFlowFailure(client_, "unknown exception");
    }
  }

 private:
  // Under the connection lock: executes the run on the slot's connection current (or on none),
  // and returns what the slot is to hold after it.
  std::pair<SlotValue, sql::Unit> executeOn(const SlotValue& current) {
    // Split by the lexer of the connection it was written for, its text must not reach another,
    // whatever kind of database that is. A closed slot is left to the executor, which ends the
    // statements as after a lost connection, unless the open meant to fill it failed.
    if (current && !reachesSameDatabase(current->target(), target_)) {
      endWithoutRunning(*cell_, run::kConnectionChangedText);
      return {current, sql::Unit{}};
    }
    // An open that has not succeeded has emptied the slot (it closes what the slot held first).
    const std::optional<ConnectionTarget>& unopened = client_.unopenedTargetLocked();
    if (unopened) {
      endWithoutRunning(*cell_, reachesSameDatabase(*unopened, target_)
                                    ? run::kConnectionNotOpenedText
                                    : run::kConnectionChangedText);
      return {current, sql::Unit{}};
    }
    std::optional<sql::Connection> connection;
    run::ReconnectAction reconnect = [](std::optional<std::chrono::milliseconds>) {
      return run::Reconnected{};
    };
    if (current) {
      info_ = current->ccConnectionInfo;
      connection = current->ccConnection;
      reconnect = [this](std::optional<std::chrono::milliseconds> limit) {
        return this->reconnect(limit);
      };
    }
    entry_.holding();
    run::ExecuteResult result = [&] {
      try {
        return run::executeRun(std::move(connection), reconnect, services(), *cell_);
      } catch (...) {
        entry_.released();
        throw;
      }
    }();
    entry_.released();
    SlotValue replacement;
    if (current && result.connection) {
      replacement =
          std::make_shared<const ClientConnection>(current->withConnection(*result.connection));
    }
    return {std::move(replacement), sql::Unit{}};
  }

  // What the executor works with besides the connection.
  run::RunServices services() const {
    run::RunServices services{&client_.resultCache(), client_.stats()};
    services.cancelLimit = sql::cancelTimeLimit();
    if (const ConnectionCache* stored = client_.storedConnections()) {
      services.heldFolders.push_back(stored->folder());
    }
    return services;
  }

  // The executor's one call up, once it has found its connection lost: a new connection opened
  // from the settings the client connected with, as the connection route does, and not through
  // the lost connection's own reconnect (the executor closes the lost connection before it
  // reconnects, and closing a tunnelled connection stops the tunnel that its reconnect would go
  // through). A connection about to be closed or replaced gets no new session. A failure is not
  // reported here; the run says it could not reconnect.
  run::Reconnected reconnect(std::optional<std::chrono::milliseconds> limit) {
    entry_.failed();
    if (client_.connectionUsers().takeoverPending()) return run::Reconnected{std::nullopt, false};
    sql::ConnectResult connected =
        limit ? sql::connectDatabaseWithin(client_.logger(), knownHostsDatabase(client_), *info_,
                                           *limit, &client_.cutStatementKills())
              : sql::connectDatabase(client_.logger(), knownHostsDatabase(client_), *info_, {},
                                     &client_.cutStatementKills());
    auto* reconnected = std::get_if<sql::Connection>(&connected);
    if (reconnected == nullptr) return run::Reconnected{std::nullopt};
    entry_.holding();
    return run::Reconnected{std::move(*reconnected)};
  }

  Client& client_;
  const ConnectionTarget target_;
  const RunsUnderWay::Entry underWay_;
  const std::shared_ptr<run::RunCell> cell_;
  ConnectionUsers::Entry entry_;
  // The settings of the connection the run executes on, once it has one.
  std::optional<sql::ConnectionInfo> info_;
};

}  // namespace

entity::Run startRun(Client& client, run::RunState initial, ConnectionTarget target) {
  // Held by the flow's thread; by this function too until that has started.
  auto flow = std::make_shared<RunFlow>(client, std::move(initial), std::move(target));
  // In line and registered before the answer, so that runs take the connection in the order
  // their POSTs were answered.
  entity::Run started = flow->registerRun();
  try {
    client.runFlows().start([flow](std::stop_token stop) { flow->live(stop); });
  } catch (...) {
    flow->endUnstarted();
    throw;
  }
  return started;
}

void cancelRun(Client& client, const std::string& id) {
  const entity::UtcTime now = support::utcNow();
  const std::shared_ptr<run::CancelSignal> signal =
      client.runs().transact([&](run::RunRegistry::Map& runs) {
        const auto found = runs.find(id);
        if (found == runs.end()) return std::shared_ptr<run::CancelSignal>{};
        return endIfWaitingLocked(*found->second, now);
      });
  if (signal) signal->signal();
}

std::string withoutSecrets(std::string text, const sql::ConnectionInfo& info) {
  replaceAll(text, info.ciPassword);
  replaceAll(text, info.ciSshPassword);
  replaceAll(text, info.ciBigQueryKey);
  return sql::maskPasswordLiterals(text);
}

}  // namespace lumra::client
