#pragma once
// The statistics of a result as the computing stage of a run sees them: a sink made for the
// result's columns, handed every stored row in order, that finally yields the document the
// result cache keeps as the result's stats.json (or nothing to write).
//
// The run executor receives a StatsFunction and looks into neither the rows' statistics nor the
// document. noStatistics writes nothing; foldingStats adapts a one-pass fold such as
//   run::foldingStats([](auto columns) { return stats::computeResultStats(columns); },
//                     [](const stats::ResultStats& s) { return stats::resultStatsToJSON(s); })
// Threads: a sink is used by one thread at a time (the computing stage's statistics thread); a
// StatsFunction may be called from any thread.
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "Entity/Types/Column.hpp"
#include "Run/RunState.hpp"
#include "Support/Json/Json.hpp"

namespace lumra::run {

class StatsSink {
 public:
  virtual ~StatsSink() = default;
  // Takes the next rows in result order. May throw; the statement then ends with an error.
  virtual void push(std::span<const CellRow> rows) = 0;
  // The stats.json document of every row pushed, or nullopt to write none. Called once.
  virtual std::optional<support::Json> finish() = 0;
};

using StatsFunction = std::function<std::unique_ptr<StatsSink>(std::span<const entity::Column>)>;

// Consumes every row and yields no document.
StatsFunction noStatistics();

namespace detail {

template <class Fold, class ToJson>
class FoldingSink final : public StatsSink {
 public:
  FoldingSink(Fold fold, const ToJson& toJson) : fold_(std::move(fold)), toJson_(toJson) {}
  void push(std::span<const CellRow> rows) override {
    for (const CellRow& row : rows) fold_.push(row);
  }
  std::optional<support::Json> finish() override { return toJson_(std::move(fold_).finish()); }

 private:
  Fold fold_;
  ToJson toJson_;
};

}  // namespace detail

// A StatsFunction over a fold: makeFold(columns) gives a value with push(span<const Field>) and
// an rvalue finish() whose result toJson turns into the document.
template <class MakeFold, class ToJson>
StatsFunction foldingStats(MakeFold makeFold, ToJson toJson) {
  return [makeFold = std::move(makeFold),
          toJson = std::move(toJson)](std::span<const entity::Column> columns) {
    using Fold = std::decay_t<decltype(makeFold(columns))>;
    return std::unique_ptr<StatsSink>(
        std::make_unique<detail::FoldingSink<Fold, ToJson>>(makeFold(columns), toJson));
  };
}

}  // namespace lumra::run
