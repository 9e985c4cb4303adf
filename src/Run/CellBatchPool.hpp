#pragma once
// The batches of one statement's cells, handed back by the stages that read them so that the
// stream that fills them uses them again: a row's cells and a text's room are then made once per
// statement rather than once per row, and no reader's thread frees what the stream's thread made
// (which costs both threads the allocator's lock).
//
// A pool keeps at most its capacity of batches; one handed back beyond that is freed where it is.
// Threads: every function may be called from any thread.
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "Run/BatchWorker.hpp"

namespace lumra::run {

class CellBatchPool : public std::enable_shared_from_this<CellBatchPool> {
 public:
  explicit CellBatchPool(std::size_t capacity) : capacity_(capacity) { kept_.reserve(capacity); }

  // A batch to fill: one handed back, whose rows keep their cells (to be overwritten: see
  // assignCells), or an empty one.
  CellBatch take();
  // The batch shared among its readers; once the last of them lets go of it, it comes back to
  // the pool on that reader's thread. Requires: the pool is owned by a shared_ptr.
  SharedBatch share(CellBatch batch);

 private:
  struct Returning;
  // Never allocates: the room for every batch kept is reserved when the pool is made.
  void giveBack(CellBatch batch) noexcept;

  const std::size_t capacity_;
  std::mutex mutex_;
  std::vector<CellBatch> kept_;  // guarded by mutex_
};

}  // namespace lumra::run
