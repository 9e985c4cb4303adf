#pragma once
// Allocations that fail on purpose, for tests of code that must keep going when memory runs out
// where no exception may leave it (a callback of a C library). This test program replaces the
// global operator new (FailingAllocations.cpp) with one that takes its memory from malloc, as the
// standard library's does, and that throws std::bad_alloc for large requests while asked to.
// Threads: the request holds for the thread that made it alone.
#include <cstddef>

namespace lumra::sql {

// While the object lives, every operator new of at least fromBytes on this thread throws
// std::bad_alloc; smaller ones, and other threads, allocate as usual.
class FailingAllocations {
 public:
  explicit FailingAllocations(std::size_t fromBytes);
  ~FailingAllocations();
  FailingAllocations(const FailingAllocations&) = delete;
  FailingAllocations& operator=(const FailingAllocations&) = delete;

  // How many allocations failed on purpose so far on this thread.
  static std::size_t failed() noexcept;

 private:
  std::size_t previous_;
};

}  // namespace lumra::sql
