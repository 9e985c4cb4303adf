#pragma once
// The live state of one query run and the registry of a client's runs.
//
// A RunState is an immutable snapshot: whoever changes a run builds a new RunState from the old
// one and swaps it into the run's RunCell in one step. Readers keep the snapshot they read, so
// they always see a statement and its dataset from the same moment.
//
// One mutex guards the registry and every cell made by it, so a step may span both (register a
// run and mark its first statement; find a run and rewrite it). The clock is read before a step,
// never inside it, and a step only builds values.
// Threads: every operation may be called from any thread.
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

struct RunState {
  entity::Run rsRun;
  // The same signal for the run's whole life; never null.
  std::shared_ptr<CancelSignal> rsCancel = std::make_shared<CancelSignal>();
  // Keyed by the dataset key: the text of the statement's datasetId.
  std::unordered_map<std::string, entity::Dataset> rsDatasets;
  std::unordered_map<std::string, FirstRows> rsComputing;
};

// The dataset key of a statement: the text of its datasetId.
inline const std::string& datasetKey(const entity::Statement& statement) noexcept {
  return statement.datasetId.text();
}

// The variable holding one run's current RunState.
class RunCell {
 public:
  RunCell(std::shared_ptr<std::mutex> lock, RunState initial)
      : lock_(std::move(lock)), state_(std::make_shared<const RunState>(std::move(initial))) {}
  RunCell(const RunCell&) = delete;
  RunCell& operator=(const RunCell&) = delete;

  std::shared_ptr<const RunState> read() const {
    std::lock_guard<std::mutex> guard(*lock_);
    return state_;
  }
  // Replaces the state by change(current) in one step. change must only build the new value.
  template <class Change>
  void update(Change&& change) {
    std::lock_guard<std::mutex> guard(*lock_);
    state_ = std::make_shared<const RunState>(change(*state_));
  }

  // For steps that already hold lock() (RunRegistry::transact).
  const std::shared_ptr<const RunState>& readLocked() const noexcept { return state_; }
  void storeLocked(RunState state) { state_ = std::make_shared<const RunState>(std::move(state)); }
  std::mutex& lock() const noexcept { return *lock_; }

 private:
  std::shared_ptr<std::mutex> lock_;       // shared with the registry that made the cell
  std::shared_ptr<const RunState> state_;  // guarded by *lock_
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
