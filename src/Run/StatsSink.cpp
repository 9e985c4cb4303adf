/*
 * Supplies the sink for runs that keep no statistics: rows pushed are dropped, and finish gives
 * nullopt, so no stats.json is written.
 */
#include "Run/StatsSink.hpp"

namespace lumra::run {

namespace {

class NoStatistics final : public StatsSink {
 public:
  void push(std::span<const CellRow>) override {}
  std::optional<support::Json> finish() override { return std::nullopt; }
};

}  // namespace

StatsFunction noStatistics() {
  return [](std::span<const entity::Column>) -> std::unique_ptr<StatsSink> {
    return std::make_unique<NoStatistics>();
  };
}

}  // namespace lumra::run
