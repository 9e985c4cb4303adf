/*
 * Settles, under the marking mutex, whether a cancel's marking lands before or after a statement's
 * end. handFiles notes the index whose end is pending, begin clears it, and recordFilesEnd
 * compares its own index with it. The cell's lock is taken inside the mutex, never around it.
 */
#include "Run/RunThreads.hpp"

#include <utility>

#include "Sql/Core/CancelLimit.hpp"
#include "Support/UtcTime.hpp"

namespace lumra::run::execution {

void markRunCanceling(RunCell& cell) {
  const entity::UtcTime time = support::utcNow();
  cell.edit([&](RunState& state) { markAllCanceling(time, state); });
}

RunThreads::RunThreads(std::shared_ptr<const CancelSignal> cancel, RunCell& cell,
                       std::chrono::milliseconds cancelLimit, std::size_t filesQueue)
    : cell(cell),
      files(filesQueue),
      watcher(
          std::move(cancel),
          // On the watcher's thread, when the cancel meets a query.
          [this] { markCanceling(); }, sql::cancelShares(cancelLimit).giveUp) {}

void RunThreads::markCanceling() {
  const std::lock_guard lock(marking);
  markLocked();
}

void RunThreads::begin() {
  const std::lock_guard lock(marking);
  filesUnderWay.reset();
}

void RunThreads::handFiles(std::size_t index) {
  const std::lock_guard lock(marking);
  filesUnderWay = index;
}

void RunThreads::recordFilesEnd(std::size_t index, const std::string& key,
                                const CancelSignal& cancel,
                                const std::function<ProgressStep(bool cancelled)>& stepFor) {
  // Held until the edit is done, so that no marking falls between choosing the step and applying
  // it.
  const std::lock_guard lock(marking);
  const bool cancelled = cancel.isSignalled();
  const bool underWay = filesUnderWay == index;
  if (underWay) filesUnderWay.reset();
  if (underWay && cancelled) markLocked();
  ProgressStep step = stepFor(cancelled);
  // If 3 was handed over and 4 has begun, 3 no longer matches: on a marked run its step becomes
  // done, then canceling.
  if (marked && !underWay) {
    step.statement = [](entity::UtcTime time, const entity::Statement& statement) {
      return markStatementCanceling(time, markStatementDone(time, statement));
    };
  }
  cell.edit([&](RunState& state) { applyProgress(state, key, step); });
}

void RunThreads::drainFiles(const CancelSignal& cancel) {
  while (!files.drainFor(kFilesPoll)) {
    if (!cancel.isSignalled()) continue;
    const std::lock_guard lock(marking);
    // Empty once that end is recorded, so a later cancel marks nothing here.
    if (filesUnderWay) markLocked();
  }
}

void RunThreads::markLocked() {
  if (marked) return;
  markRunCanceling(cell);
  // Set last: a marking that throws is tried again by the next caller.
  marked = true;
}

}  // namespace lumra::run::execution
