/*
 * Turns a statement's outcome into a step whose closures edit its dataset, and applies steps to
 * the run's state inside the cell's edit. Building a step touches no shared state; only record
 * does.
 */
#include "Run/StatementRecord.hpp"

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace lumra::run::execution {

ProgressStep doneStep(std::size_t index, entity::UtcTime time, const DoneStatus& status) {
  ProgressStep step{index, time, markStatementDone};
  std::visit(
      [&](const auto& outcome) {
        using O = std::decay_t<decltype(outcome)>;
        if constexpr (std::is_same_v<O, DdsSuccess>) {
          // Captures the outcome by value, because the closure leaves with the step and may run
          // after status is gone.
          step.dataset = [outcome](entity::Dataset d) {
            d.notices.insert(d.notices.end(), outcome.notices.begin(), outcome.notices.end());
            return markDatasetSuccess(outcome.rowCount, outcome.byteCount, outcome.isTruncated,
                                      std::move(d));
          };
        } else {
          bool keepsRows = false;
          if constexpr (std::is_same_v<O, DdsError>) {
            keepsRows = outcome.keptRows.has_value();
            step.dataset = [outcome](entity::Dataset d) {
              // The success marking goes first and the error marking last, so the dataset takes
              // the kept rows' counts and still ends as an error. Notices follow the same order: a
              // dataset holding A, kept rows with B and an error with C gives A, B, C.
              if (const std::optional<DdsSuccess>& kept = outcome.keptRows) {
                d.notices.insert(d.notices.end(), kept->notices.begin(), kept->notices.end());
                d = markDatasetSuccess(kept->rowCount, kept->byteCount, kept->isTruncated,
                                       std::move(d));
              }
              d.notices.insert(d.notices.end(), outcome.notices.begin(), outcome.notices.end());
              return markDatasetError(outcome.message, std::move(d));
            };
          } else {
            step.dataset = [outcome](entity::Dataset d) {
              d.notices.insert(d.notices.end(), outcome.notices.begin(), outcome.notices.end());
              entity::Dataset cancelled = cancelDataset(std::move(d));
              // Set on the returned dataset, since d has been moved from; an outcome without a
              // message clears whatever was there.
              cancelled.message = outcome.message;
              return cancelled;
            };
          }
          // Rows kept beside an error stay readable, as a success's do.
          if (!keepsRows) step.computing = FirstRows{};
        }
      },
      status);
  return step;
}

void record(const StmtEnv& env, const ProgressStep& step) {
  env.cell.edit([&](RunState& state) { applyProgress(state, keyOf(env), step); });
}

void recordOutcome(const StmtEnv& env, const DoneStatus& status) {
  record(env, doneStep(env.index, support::utcNow(), status));
}

}  // namespace lumra::run::execution
