#include "Client/Routes/RunRoutes.hpp"

#include <chrono>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "Client/Client.hpp"
#include "Client/Routes/BidRoute.hpp"
#include "Entity/Model/EntityJson.hpp"
#include "Run/CreateRun.hpp"
#include "Run/ExecuteRun.hpp"
#include "Run/Progress.hpp"
#include "Sql/Connect/Connect.hpp"
#include "Sql/Core/CancelLimit.hpp"
#include "Sql/Lex/PasswordMask.hpp"

namespace lumra::client {

namespace {

using SlotValue = ClientConnectionSlot::Value;

constexpr std::string_view kFlowNotStartedText = "The run could not be started.";

// About this much of a run's answer goes out per chunk.
constexpr std::size_t kAnswerChunkBytes = 64u * 1024;

void replaceAll(std::string& text, const std::optional<std::string>& maybeSecret) {
  if (!maybeSecret || maybeSecret->empty()) return;
  const std::string& secret = *maybeSecret;
  for (std::size_t at = text.find(secret); at != std::string::npos;
       at = text.find(secret, at + sql::kMaskedSecret.size())) {
    text.replace(at, secret.size(), sql::kMaskedSecret);
  }
}

// Opens a new connection from the settings the client connected with, as the connection route
// does, and not through the lost connection's own reconnect: the executor closes the lost
// connection before it reconnects, and closing a tunnelled connection stops the tunnel that its
// reconnect would go through. A failure is not reported here; the run says it could not
// reconnect.
std::function<std::optional<sql::Connection>(std::optional<std::chrono::milliseconds>)>
reconnectFromSettings(Client& client, sql::ConnectionInfo info) {
  return [&client, info = std::move(info)](
             std::optional<std::chrono::milliseconds> limit) -> std::optional<sql::Connection> {
    sql::ConnectResult result =
        limit ? sql::connectDatabaseWithin(client.logger(), knownHostsDatabase(client), info,
                                           *limit, &client.cutStatementKills())
              : sql::connectDatabase(client.logger(), knownHostsDatabase(client), info, {},
                                     &client.cutStatementKills());
    if (auto* connected = std::get_if<sql::Connection>(&result)) return std::move(*connected);
    return std::nullopt;
  };
}

// A run's JSON answer (recordToEncoding of the run), written from the run a chunk at a time:
// answering a run of a 100 MB statement holds about kAnswerChunkBytes of the answer at once,
// never a tree or a whole text of it. Holds the run's statements, which share their texts with
// the run state.
class RunAnswerSource final : public http::ChunkSource {
 public:
  explicit RunAnswerSource(entity::Run run)
      : statements_(std::exchange(run.statements, {})), writer_(statements_) {
    // The members around the statements, as the record's writer writes them.
    std::string members = entity::recordToEncoding(run);
    constexpr std::string_view kEmptyStatements = R"("statements":[])";
    const std::size_t at = members.find(kEmptyStatements) + kEmptyStatements.size();
    tail_ = members.substr(at);
    members.resize(at - 2);
    head_ = std::move(members);
  }
  RunAnswerSource(const RunAnswerSource&) = delete;
  RunAnswerSource& operator=(const RunAnswerSource&) = delete;

  std::optional<http::StreamElement> next() override {
    if (done_) return std::nullopt;
    std::string out = std::exchange(head_, std::string());
    if (!writer_.writeSome(out, kAnswerChunkBytes)) {
      out += tail_;
      done_ = true;
    }
    return http::StreamElement(http::StreamChunk{std::move(out)});
  }

 private:
  const entity::Statements statements_;
  entity::StatementArrayWriter writer_;  // borrows statements_
  std::string head_;                     // up to the statements' array; sent first
  std::string tail_;                     // after it
  bool done_ = false;
};

http::Response runAnswer(entity::Run run) {
  return http::streamResponse(
      http::kStatusOk, {},
      http::StreamingResponse{http::jsonHeaders(),
                              std::make_unique<RunAnswerSource>(std::move(run))});
}

void logFlowFailure(Client& client, std::string text) {
  client.logger()(logging::RawLogEvent{
      support::JsonObject{{"message", std::string(kRunFlowFailureText)}, {"payload", text}},
      support::utcNow(),
      std::string(logging::logEventTypeName(logging::LogEventType::ErrorEventType)),
      logging::Level::ERROR});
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

// Cancels the run of the cell: a run none of whose statements has started ends cancelled at once
// (it may be waiting for the connection lock behind a long statement), and the signal stops the
// one under way. Returns the signal to fill, which the caller fills outside the registry's lock.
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

void cancelRunCell(Client& client, run::RunCell& cell) {
  const entity::UtcTime now = support::utcNow();
  const std::shared_ptr<run::CancelSignal> signal =
      client.runs().transact([&](run::RunRegistry::Map&) { return endIfWaitingLocked(cell, now); });
  signal->signal();
}

http::Response postRun(http::RequestContext& context) {
  http::HandlerStep<NewRun> body = http::jsonBody(context.request, newRunFromJson);
  if (body.isEarly()) return body.takeEarly();
  Client& client = context.client;
  const SlotValue current = client.connectionSlot().peek();
  if (!current) return http::badRequestResponse(kMustBeConnectedToRunText);
  NewRun request = std::move(body.get());
  run::RunState initial = run::createRun(
      client.logger(), current->ccConnectionInfo.ciType,
      entity::UserId{std::move(request.nrUserId)}, entity::QueryId{std::move(request.nrQueryId)},
      std::move(request.nrQ), run::splitStartOf(current->ccConnection.cRaw));
  const std::string id = initial.rsRun.bid.text();
  ConnectionTarget target = current->target();

  std::vector<entity::Bid> datasets;
  for (const auto& [key, dataset] : initial.rsDatasets) datasets.push_back(dataset.bid);
  // Entered before its flow starts, so every prune knows the run before its first result is made.
  auto underWay =
      std::make_shared<RunsUnderWay::Entry>(client.runsUnderWay().enter(std::move(datasets)));
  std::shared_ptr<run::RunCell> cell = client.runs().newCell(std::move(initial));
  // In line before the answer, so that runs take the connection in the order their POSTs were
  // answered, and registered: a close or a switch asked for after it cancels the run.
  auto entry = std::make_shared<ConnectionUsers::Entry>(
      client.connectionUsers().enter([&client, cell] { cancelRunCell(client, *cell); }));
  // With nothing ahead of it the run takes the connection now, and its first statement is
  // executing from this answer on; else it waits, and reads so until it is sent.
  const bool holds = entry->takeTurnNow();
  const entity::UtcTime now = support::utcNow();
  entity::Run started = client.runs().transact([&](run::RunRegistry::Map& runs) {
    runs[id] = cell;
    const std::shared_ptr<const run::RunState> state = cell->readLocked();
    const entity::Statements& statements = state->rsRun.statements;
    // A takeover since the entry may have ended the run already.
    if (holds && !statements.empty() &&
        statements.front().statementState.stage == entity::StatementStage::WaitingStatementState) {
      cell->storeLocked(run::updateRunStatement(0, now, run::markStatementExecuting, *state));
    }
    return cell->readLocked()->rsRun;
  });
  try {
    client.runFlows().start(
        [&client, cell, target = std::move(target), entry, underWay](std::stop_token stop) {
          // A client shutting down cancels the run instead of waiting for it to end by itself.
          const std::stop_callback cancelOnStop(stop, [cell] { cell->read()->rsCancel->signal(); });
          runFlow(client, cell, target, *entry, stop);
        });
  } catch (...) {
    endWithoutRunning(*cell, kFlowNotStartedText);
    throw;
  }
  return runAnswer(std::move(started));
}

http::Response getRun(http::RequestContext& context, const entity::Bid& id) {
  const std::shared_ptr<const run::RunState> state = context.client.runs().readRun(id.text());
  if (!state) return http::notFoundResponse();
  return runAnswer(state->rsRun);
}

http::Response deleteRun(http::RequestContext& context, const entity::Bid& id) {
  context.client.runs().forget(id.text());
  return http::noContentResponse({});
}

http::Response cancelRun(http::RequestContext& context, const entity::Bid& id) {
  const entity::UtcTime now = support::utcNow();
  const std::shared_ptr<run::CancelSignal> signal =
      context.client.runs().transact([&](run::RunRegistry::Map& runs) {
        const auto found = runs.find(id.text());
        if (found == runs.end()) return std::shared_ptr<run::CancelSignal>{};
        return endIfWaitingLocked(*found->second, now);
      });
  if (signal) signal->signal();
  return http::noContentResponse({});
}

}  // namespace

NewRun newRunFromJson(const support::JsonIn& in) {
  const support::JsonFields fields = support::JsonFields::record(in, "NewRun", kNewRunTypeName);
  std::string q = fields.required("q").text();
  entity::Bid queryId = entity::bidFromJSON(fields.required("queryId"));
  entity::Bid userId = entity::bidFromJSON(fields.required("userId"));
  return NewRun{std::move(q), std::move(queryId), std::move(userId)};
}

std::string withoutSecrets(std::string text, const sql::ConnectionInfo& info) {
  replaceAll(text, info.ciPassword);
  replaceAll(text, info.ciSshPassword);
  replaceAll(text, info.ciBigQueryKey);
  return sql::maskPasswordLiterals(text);
}

void runFlow(Client& client, const std::shared_ptr<run::RunCell>& cell,
             const ConnectionTarget& target, ConnectionUsers::Entry& entry,
             const std::stop_token& stop) {
  std::optional<sql::ConnectionInfo> info;
  try {
    run::RunServices services{&client.resultCache(), client.stats()};
    services.cancelLimit = sql::cancelTimeLimit();
    if (const ConnectionCache* stored = client.storedConnections()) {
      services.heldFolders.push_back(stored->folder());
    }
    ConnectionUsers& users = client.connectionUsers();
    ConnectionLockGuard turn = entry.waitForTurn(stop);
    modifyClientConnection(client, std::move(turn), [&](const SlotValue& current) {
      // Split by the lexer of the connection it was written for, its text must not reach
      // another, whatever kind of database that is. A closed slot is left to the executor, which
      // ends the statements as after a lost connection, unless the open meant to fill it failed.
      if (current && !reachesSameDatabase(current->target(), target)) {
        endWithoutRunning(*cell, kConnectionChangedText);
        return std::pair{current, sql::Unit{}};
      }
      const std::optional<ConnectionTarget>& unopened = client.unopenedTargetLocked();
      if (!current && unopened) {
        endWithoutRunning(*cell, reachesSameDatabase(*unopened, target) ? kConnectionNotOpenedText
                                                                        : kConnectionChangedText);
        return std::pair{current, sql::Unit{}};
      }
      std::optional<sql::Connection> connection;
      run::ReconnectAction reconnect = [](std::optional<std::chrono::milliseconds>) {
        return run::Reconnected{};
      };
      if (current) {
        info = current->ccConnectionInfo;
        connection = current->ccConnection;
        reconnect = [&entry, &users, from = reconnectFromSettings(client, *info)](
                        std::optional<std::chrono::milliseconds> limit) {
          // Asked only once the run has found its connection lost.
          entry.failed();
          // A connection about to be closed or replaced gets no new session.
          if (users.takeoverPending()) return run::Reconnected{std::nullopt, false};
          std::optional<sql::Connection> reconnected = from(limit);
          if (reconnected) entry.holding();
          return run::Reconnected{std::move(reconnected)};
        };
      }
      entry.holding();
      run::ExecuteResult result = [&] {
        try {
          return run::executeRun(std::move(connection), reconnect, services, *cell);
        } catch (...) {
          entry.released();
          throw;
        }
      }();
      entry.released();
      SlotValue replacement;
      if (current && result.connection) {
        replacement =
            std::make_shared<const ClientConnection>(current->withConnection(*result.connection));
      }
      return std::pair{std::move(replacement), sql::Unit{}};
    });
    // This run's results are among the held ones: its flow has not ended.
    client.resultCache().pruneResults([&client] { return heldResults(client); });
  } catch (const std::exception& e) {
    logFlowFailure(client,
                   info ? withoutSecrets(e.what(), *info) : sql::maskPasswordLiterals(e.what()));
  } catch (...) {
    logFlowFailure(client, "unknown exception");
  }
}

void addRunRoutes(http::RouteTable& table) {
  table.add("run", http::route(http::Method::Post, http::segment("run"), http::Handler(postRun),
                               http::kScriptBodyLimit));
  table.add(
      "run",
      http::route(http::Method::Post,
                  http::patterns({http::segment("run"), bidSegment(), http::segment("cancel")}),
                  withCapturedBid(cancelRun)));
  table.add("run",
            http::route(http::Method::Get, http::patterns({http::segment("run"), bidSegment()}),
                        withCapturedBid(getRun)));
  table.add("run",
            http::route(http::Method::Delete, http::patterns({http::segment("run"), bidSegment()}),
                        withCapturedBid(deleteRun)));
}

}  // namespace lumra::client
