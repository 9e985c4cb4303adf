// The run cell's snapshots under concurrent steps.
#include <gtest/gtest.h>

#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>

#include "Run/RunState.hpp"
#include "Support/UtcTime.hpp"

namespace lumra::run {
namespace {

const std::string kMarker = "marker";

// A run with many datasets, so that copying it takes a while, and one whose row count tells
// the states apart.
RunState largeRun(std::int64_t marker) {
  const entity::UtcTime now = support::utcNow();
  const entity::Bid runId = entity::newRandomBid();
  RunState state{entity::Run{runId, entity::UserId{runId}, std::nullopt, {}, now},
                 std::make_shared<CancelSignal>(),
                 {},
                 {}};
  const auto dataset = [&](std::optional<std::int64_t> rowCount) {
    return entity::Dataset{entity::newRandomBid(),
                           entity::RunId{runId},
                           0,
                           entity::DatasetState::DSWaiting,
                           "a dataset",
                           {},
                           std::nullopt,
                           rowCount,
                           std::nullopt,
                           std::nullopt,
                           now};
  };
  for (int i = 0; i < 500; ++i) state.rsDatasets.emplace(std::to_string(i), dataset(i));
  state.rsDatasets.emplace(kMarker, dataset(marker));
  return state;
}

std::int64_t markerOf(const RunState& state) { return *state.rsDatasets.at(kMarker).rowCount; }

TEST(RunCellTest, AnEditNeverChangesASnapshotThatAnotherStepSwappedInMeanwhile) {
  RunRegistry registry;
  const std::shared_ptr<RunCell> cell = registry.newCell(largeRun(0));
  const RunState swapped = largeRun(-1);

  // Each edit finds a state that was handed out and copies it outside the lock; meanwhile this
  // thread swaps in a new state and takes it, which the edit must then copy again.
  std::jthread editor([&cell](std::stop_token stop) {
    while (!stop.stop_requested()) {
      cell->edit([](RunState& state) { ++*state.rsDatasets.at(kMarker).rowCount; });
    }
  });
  // A snapshot is checked once the next swap has replaced it: no step can reach it after that.
  std::shared_ptr<const RunState> held;
  std::int64_t heldMarker = 0;
  constexpr int kReads = 200;
  int changed = 0;
  const auto checkHeld = [&] { changed += held && markerOf(*held) != heldMarker ? 1 : 0; };
  for (int read = 0; read < kReads; ++read) {
    RunState next = swapped;
    cell->update([&next](const RunState&) { return std::move(next); });
    // Under the lock that edits hold, so the marker is read as the snapshot is taken.
    std::lock_guard<std::mutex> guard(cell->lock());
    checkHeld();
    held = cell->readLocked();
    heldMarker = markerOf(*held);
  }
  editor.request_stop();
  editor.join();
  checkHeld();
  EXPECT_EQ(changed, 0) << "of " << kReads << " snapshots, an edit changed these";
}

// What the executor looks at between its steps must not freeze the state: the next edit would
// copy the whole run, once per statement. A state handed to a reader is never changed.
TEST(RunCellTest, AnInspectedStateIsEditedInPlaceAndAReadOneIsCopiedFirst) {
  RunRegistry registry;
  const std::shared_ptr<RunCell> cell = registry.newCell(largeRun(0));
  const auto where = [&] { return cell->inspect([](const RunState& state) { return &state; }); };
  const RunState* const first = where();
  cell->edit([](RunState& state) { ++*state.rsDatasets.at(kMarker).rowCount; });
  EXPECT_EQ(where(), first) << "an inspection froze the state";
  EXPECT_EQ(cell->inspect(markerOf), 1);

  const std::shared_ptr<const RunState> read = cell->read();
  cell->edit([](RunState& state) { ++*state.rsDatasets.at(kMarker).rowCount; });
  EXPECT_NE(where(), read.get());
  EXPECT_EQ(markerOf(*read), 1);
  EXPECT_EQ(cell->inspect(markerOf), 2);
}

}  // namespace
}  // namespace lumra::run
