#include "Run/ExecuteRun.hpp"

#include <atomic>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "Run/CancelWatcher.hpp"
#include "Run/Progress.hpp"
#include "Run/RowStreaming.hpp"
#include "Run/RunThreads.hpp"
#include "Run/SendChecks.hpp"
#include "Run/StatementEnding.hpp"
#include "Run/StatementRecord.hpp"
#include "Run/StatementStates.hpp"
#include "Support/ResourceScope.hpp"

// The run loop: each statement through its stages, each transition recorded as it is made. The
// stages' own work is in files of their own: the checks before a statement is sent
// (SendChecks.hpp), its rows to the cache and the files worker (RowStreaming.hpp), its end from
// the driver's word on it (StatementEnding.hpp) and how an end is written (StatementRecord.hpp).
namespace lumra::run {

namespace execution {
namespace {

ExecutingNext runExecuting(SExecuting state, StmtEnv& env) {
  support::Outcome<CellResult> result = [&] {
    const DriverCalls::Guard call = env.calls.begin();
    return state.result(env.scope);
  }();
  if (result.isFailure()) {
    return NextExecutingToDone{failStatement(std::move(result).failure().message, env)};
  }
  CellResult cells = std::move(result).result();
  return NextExecutingToCaching{SCaching{std::move(cells.columns), std::move(cells.rows)}};
}

// --- Recording transitions ---

template <class Next>
void record(const StmtEnv& env, const Next& next) {
  const entity::UtcTime time = support::utcNow();
  if constexpr (std::is_same_v<Next, NextWaitingToExecuting>) {
    record(env, ProgressStep{env.index, time, markStatementExecuting});
  } else if constexpr (std::is_same_v<Next, NextExecutingToCaching>) {
    ProgressStep step{env.index, time, markStatementCaching};
    step.dataset = [&columns = next.to.columns](entity::Dataset d) {
      return markDatasetStreaming(columns, std::move(d));
    };
    record(env, step);
  } else if constexpr (std::is_same_v<Next, NextCachingToComputing>) {
    ProgressStep step{env.index, time, markStatementComputing};
    step.computing = next.to.firstRows;
    record(env, step);
  } else {
    // The cancel's marking of the run, on the watcher's thread, lands before the statement's end:
    // marked after it, the statement would read canceling for good.
    env.threads.watcher.disarm();
    if constexpr (std::is_same_v<Next, NextComputingToDone>) {
      // Recorded by the files worker, which sees to the same for the cancels that come later.
      if (next.to.later) return recordLater(env, next.to);
    }
    record(env, doneStep(env.index, time, next.to.status));
  }
}

// --- The machine ---

// Records the transition and hands back the state it enters.
template <class Next>
auto advance(const StmtEnv& env, Next&& next) {
  record(env, next);
  return std::move(next.to);
}

template <class Variant, class Continue>
SDone advanceAny(const StmtEnv& env, Variant&& next, Continue&& onward) {
  return std::visit(
      [&](auto&& n) -> SDone {
        using N = std::decay_t<decltype(n)>;
        auto entered = advance(env, std::move(n));
        if constexpr (std::is_same_v<decltype(entered), SDone>) {
          (void)onward;
          return entered;
        } else {
          static_assert(!std::is_same_v<N, SDone>);
          return onward(std::move(entered));
        }
      },
      std::forward<Variant>(next));
}

SDone drive(StmtEnv& env) {
  return advanceAny(env, runWaiting(SWaiting{}, env), [&](SExecuting executing) {
    return advanceAny(env, runExecuting(std::move(executing), env), [&](SCaching caching) {
      return advanceAny(env, runCaching(std::move(caching), env), [&](SComputing computing) {
        return advance(env, runComputing(std::move(computing), env));
      });
    });
  });
}

SDone runStatement(std::size_t index, const entity::Statement& statement,
                   std::optional<bool> lexedWithStandardStrings, Sending sending,
                   const std::shared_ptr<CancelSignal>& cancel, RunConnStatus connStatus,
                   const ReconnectAction& reconnect, const RunServices& services, RunCell& cell,
                   RunThreads& threads, RunMemory& memory) {
  support::ResourceScope scope;
  DriverCalls calls;
  std::atomic<bool> cutOff{false};
  StmtEnv env{index,     statement, lexedWithStandardStrings,
              sending,   cancel,    std::move(connStatus),
              reconnect, services,  cell,
              scope,     threads,   calls,
              cutOff,    memory};
  SDone done;
  std::optional<std::string> exceptionText;
  try {
    done = drive(env);
  } catch (...) {
    exceptionText = exceptionWords(std::current_exception(), *services.cache);
  }
  threads.watcher.disarm();
  try {
    scope.cleanup();
  } catch (...) {
    // Release actions run whatever happens; a scope already closed has nothing left to do.
  }
  if (exceptionText) {
    done = failAfterException(std::move(*exceptionText), env);
    recordOutcome(env, done.status);
  }
  if (env.end) {
    const sql::StatementEnd end = env.end();
    // Later statements would run on a session the user did not set up.
    if (end.sessionReplaced) memory.sessionReplaced = true;
    memory.transaction = end.transaction;
  }
  return done;
}

}  // namespace
}  // namespace execution

void markRunCanceling(RunCell& cell) {
  const entity::UtcTime time = support::utcNow();
  cell.edit([&](RunState& state) { markAllCanceling(time, state); });
}

ExecuteResult executeRun(std::optional<sql::Connection> connection,
                         const ReconnectAction& reconnect, const RunServices& services,
                         RunCell& cell) {
  using namespace execution;
  // What never changes in a run, taken without handing the state out: a state handed out is
  // copied whole by the next step that changes it.
  struct Fixed {
    std::shared_ptr<CancelSignal> cancel;
    std::shared_ptr<const std::vector<std::optional<bool>>> assumed;
    std::shared_ptr<const std::vector<Sending>> sendings;
    std::size_t count = 0;
  };
  const Fixed fixed = cell.inspect([](const RunState& state) {
    return Fixed{state.rsCancel, state.rsLexedWithStandardStrings, state.rsSending,
                 state.rsRun.statements.size()};
  });
  RunMemory memory;
  if (connection) memory.newSessionUntold = connection->cNewSessionUntold;
  RunConnStatus health =
      connection ? RunConnStatus{CsOk{std::move(*connection)}} : RunConnStatus{CsNotOk{}};
  RunThreads threads(fixed.cancel, cell, services.cancelLimit, services.queueBatches);
  for (std::size_t index = 0; index < fixed.count; ++index) {
    threads.begin();
    // The statement as it stands (its text and dataset never change), unless a cancel ended it
    // before it began (one that waited for the connection): then nothing of it goes to the driver.
    const bool cancelled = fixed.cancel->isSignalled();
    const std::optional<entity::Statement> statement =
        cell.inspect([&](const RunState& state) -> std::optional<entity::Statement> {
          const entity::Statement& current = state.rsRun.statements.at(index);
          if (cancelled &&
              current.statementState.stage == entity::StatementStage::DoneStatementState) {
            return std::nullopt;
          }
          return current;
        });
    if (!statement) continue;
    const std::optional<bool> lexedWith =
        fixed.assumed && index < fixed.assumed->size() ? (*fixed.assumed)[index] : std::nullopt;
    const Sending sending =
        fixed.sendings && index < fixed.sendings->size() ? (*fixed.sendings)[index] : Sending::Text;
    SDone done = runStatement(index, *statement, lexedWith, sending, fixed.cancel,
                              std::move(health), reconnect, services, cell, threads, memory);
    health = std::move(done.connStatus);
  }
  // Every statement recorded before the run is over.
  threads.drainFiles(*fixed.cancel);
  if (auto* ok = std::get_if<CsOk>(&health)) {
    ok->connection.cNewSessionUntold = memory.newSessionUntold || memory.sessionReplaced;
    return ExecuteResult{sql::ConnectionStatus::ConnectionOk, std::move(ok->connection)};
  }
  return ExecuteResult{sql::ConnectionStatus::ConnectionBad,
                       std::move(std::get<CsNotOk>(health).connection)};
}

}  // namespace lumra::run
