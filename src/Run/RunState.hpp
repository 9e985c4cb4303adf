#pragma once
// The live state of one query run and the registry of a client's runs.
//
// A RunState that a reader has been handed is an immutable snapshot: it never changes, so a
// reader always sees a statement and its dataset from the same moment. A step changes a run in
// its RunCell: either in place, on a state no reader has been handed (the executor's steps cost
// what they change, not the size of the run), or by swapping in a whole new state.
//
// One mutex guards the registry and every cell made by it, so a step may span both (register a
// run and mark its first statement; find a run and rewrite it). The clock is read before a step,
// never inside it, and a step only changes the state.
// Threads: every operation may be called from any thread.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Entity/Model/EntityRecords.hpp"
#include "Entity/Types/Field.hpp"
#include "Run/CancelSignal.hpp"

namespace lumra::run {

// A row of result cells, in column order.
using CellRow = std::vector<entity::Field>;
// The first rows of a result (at most 1000), shared by every snapshot that holds them.
using FirstRows = std::shared_ptr<const std::vector<CellRow>>;

// How a statement of a run reaches the server (UnsentStatement.hpp).
enum class Sending : std::uint8_t {
  Text,                       // its text goes
  NothingToRun,               // nothing goes: the script holds only white space, comments, ";"
  RefusedNoDelimiter,         // nothing goes: "DELIMITER" or "\d" without a delimiter
  RefusedDelimiterBackslash,  // nothing goes: a delimiter with a backslash in it
  ClientCommand               // nothing goes: a command the mysql client carries out itself
};

struct RunState {
  entity::Run rsRun;
  // The same signal for the run's whole life; never null.
  std::shared_ptr<CancelSignal> rsCancel = std::make_shared<CancelSignal>();
  // Keyed by the dataset key: the text of the statement's datasetId.
  std::unordered_map<std::string, entity::Dataset> rsDatasets;
  std::unordered_map<std::string, FirstRows> rsComputing;
  // What the split of the run's text assumed of the session, in statement order: the
  // standard_conforming_strings each statement was lexed under, where the split depends on it.
  // Null when no statement's does. Shared by every snapshot; never changes.
  std::shared_ptr<const std::vector<std::optional<bool>>> rsLexedWithStandardStrings = nullptr;
  // How each statement reaches the server, in statement order; null when every statement sends
  // its text. Shared by every snapshot; never changes.
  std::shared_ptr<const std::vector<Sending>> rsSending = nullptr;
};

// The dataset key of a statement: the text of its datasetId.
inline const std::string& datasetKey(const entity::Statement& statement) noexcept {
  return statement.datasetId.text();
}

// The variable holding one run's current RunState.
//
// The cell writes its state in place until it hands the state to a reader; from then on that
// state is frozen, and the next in-place step first takes a private copy of it (copied outside the
// lock, since nothing writes a frozen state). A run that nobody reads while it runs is thus never
// copied, and one that is polled is copied at most once per read.
class RunCell {
 public:
  RunCell(std::shared_ptr<std::mutex> lock, RunState initial)
      : lock_(std::move(lock)), state_(std::make_shared<RunState>(std::move(initial))) {}
  RunCell(const RunCell&) = delete;
  RunCell& operator=(const RunCell&) = delete;

  // The current state, which never changes afterwards.
  std::shared_ptr<const RunState> read() const {
    std::lock_guard<std::mutex> guard(*lock_);
    return readLocked();
  }
  // look(state) on the current state, under the lock, without handing the state out: a step that
  // only needs a field of it costs nothing later (read() would make the next edit copy the whole
  // run). Returns what look returns, which must not refer into the state.
  template <class Look>
  auto inspect(Look&& look) const {
    std::lock_guard<std::mutex> guard(*lock_);
    return look(std::as_const(*state_));
  }
  // Replaces the state by change(current) in one step. change must only build the new value.
  template <class Change>
  void update(Change&& change) {
    std::lock_guard<std::mutex> guard(*lock_);
    storeLocked(change(std::as_const(*state_)));
  }
  // Applies edit(state) to the current state in place, in one step; readers see all of it or
  // none of it. Requires: edit only changes the state, and leaves it as it was when it throws.
  template <class Edit>
  void edit(Edit&& edit) {
    std::unique_lock<std::mutex> guard(*lock_);
    if (handedOut_) {
      const std::shared_ptr<const RunState> frozen = state_;
      guard.unlock();
      auto own = std::make_shared<RunState>(*frozen);
      guard.lock();
      if (state_ == frozen) {
        state_ = std::move(own);
        handedOut_ = false;
      } else if (handedOut_) {
        // Another step swapped in a state that was handed out meanwhile.
        state_ = std::make_shared<RunState>(*state_);
        handedOut_ = false;
      }
    }
    edit(*state_);
  }

  // For steps that already hold lock() (RunRegistry::transact). The state returned never changes
  // afterwards.
  std::shared_ptr<const RunState> readLocked() const noexcept {
    handedOut_ = true;
    return state_;
  }
  void storeLocked(RunState state) {
    state_ = std::make_shared<RunState>(std::move(state));
    handedOut_ = false;
  }
  std::mutex& lock() const noexcept { return *lock_; }

 private:
  std::shared_ptr<std::mutex> lock_;  // shared with the registry that made the cell
  // Guarded by *lock_:
  std::shared_ptr<RunState> state_;
  mutable bool handedOut_ = false;  // state_ was handed to a reader: it must not change any more
};

// The client's runs by run id text (clientRuns).
class RunRegistry {
 public:
  using Map = std::unordered_map<std::string, std::shared_ptr<RunCell>>;

  RunRegistry() = default;
  RunRegistry(const RunRegistry&) = delete;
  RunRegistry& operator=(const RunRegistry&) = delete;

  // A cell under this registry's lock, not yet registered.
  std::shared_ptr<RunCell> newCell(RunState initial) const {
    return std::make_shared<RunCell>(lock_, std::move(initial));
  }
  // Runs step(map) while holding the lock shared by the registry and its cells; inside, cells
  // are read and written with readLocked and storeLocked only.
  template <class Step>
  auto transact(Step&& step) {
    std::lock_guard<std::mutex> guard(*lock_);
    return step(runs_);
  }
  // The run's current snapshot, or null when the id is not registered.
  std::shared_ptr<const RunState> readRun(const std::string& id) {
    return transact([&](Map& runs) -> std::shared_ptr<const RunState> {
      const auto found = runs.find(id);
      return found == runs.end() ? nullptr : found->second->readLocked();
    });
  }
  void forget(const std::string& id) {
    transact([&](Map& runs) { runs.erase(id); });
  }

 private:
  std::shared_ptr<std::mutex> lock_ = std::make_shared<std::mutex>();
  Map runs_;  // guarded by *lock_
};

}  // namespace lumra::run
