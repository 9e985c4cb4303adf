/*
 * Recycles batches through shared ownership: share wraps a batch in an object whose destructor
 * passes it back to the pool's list, and take pops the batch that came back last.
 */
#include "Run/CellBatchPool.hpp"

#include <utility>

namespace lumra::run {

// A shared batch whose end hands it back rather than freeing it.
struct CellBatchPool::Returning {
  Returning(CellBatch cells, std::shared_ptr<CellBatchPool> from)
      : batch(std::move(cells)), pool(std::move(from)) {}
  Returning(const Returning&) = delete;
  Returning& operator=(const Returning&) = delete;
  ~Returning() { pool->giveBack(std::move(batch)); }

  CellBatch batch;
  std::shared_ptr<CellBatchPool> pool;
};

CellBatch CellBatchPool::take() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (kept_.empty()) return {};
  CellBatch batch = std::move(kept_.back());
  kept_.pop_back();
  return batch;
}

SharedBatch CellBatchPool::share(CellBatch batch) {
  auto returning = std::make_shared<Returning>(std::move(batch), shared_from_this());
  // This pointer aims at the batch but owns the whole Returning, whose pool member keeps the pool
  // alive until the last reader lets go.
  return SharedBatch(returning, &returning->batch);
}

void CellBatchPool::giveBack(CellBatch batch) noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  if (kept_.size() < capacity_) kept_.push_back(std::move(batch));
}

}  // namespace lumra::run
