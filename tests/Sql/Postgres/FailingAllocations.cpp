#include "Sql/Postgres/FailingAllocations.hpp"

#include <cstdlib>
#include <new>

namespace lumra::sql {
namespace {

// 0: no allocation fails.
thread_local std::size_t failFrom = 0;
thread_local std::size_t failures = 0;

}  // namespace

FailingAllocations::FailingAllocations(std::size_t fromBytes) : previous_(failFrom) {
  failFrom = fromBytes;
}

FailingAllocations::~FailingAllocations() { failFrom = previous_; }

std::size_t FailingAllocations::failed() noexcept { return failures; }

}  // namespace lumra::sql

// The forms that take memory from operator new and give it back to operator delete, replaced
// together so that a sanitizer's own pair never sees a block of the other.
void* operator new(std::size_t size) {
  using lumra::sql::failFrom;
  if (failFrom != 0 && size >= failFrom) {
    ++lumra::sql::failures;
    throw std::bad_alloc();
  }
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
