#pragma once
// AppendLog<T>: a sequence that one writer only appends to, and whose prefixes readers walk while
// the writer goes on. Items never move once appended, so taking a prefix costs O(1) (no copy)
// and walking it costs O(its length).
//
// Items sit in fixed-size chunks linked newest to oldest. A Prefix shares the chunks it covers,
// so it stays valid (and unchanged) however long it is kept and whatever is appended later.
// Threads: append() and prefix() on the writer's thread only. A Prefix may be handed to other
// threads, but only through something that orders the hand-over after the append (a mutex, an
// atomic with release and acquire); then forEach() may run on any thread while the writer
// appends. Slots beyond a prefix are the writer's and are never read through it.
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace lumra::support {

template <class T>
class AppendLog {
  static constexpr std::size_t kChunkItems = 1024;
  struct Chunk {
    std::unique_ptr<T[]> items = std::make_unique<T[]>(kChunkItems);
    std::shared_ptr<const Chunk> previous;
  };

 public:
  // The first size items of the log at the time it was taken.
  class Prefix {
   public:
    Prefix() = default;
    std::size_t size() const noexcept { return size_; }
    friend bool operator==(const Prefix& a, const Prefix& b) noexcept {
      return a.last_ == b.last_ && a.size_ == b.size_;
    }

    // Calls f(item) for every item of the prefix, oldest first.
    template <class F>
    void forEach(F&& f) const {
      std::vector<const Chunk*> chunks;
      for (const Chunk* chunk = last_.get(); chunk; chunk = chunk->previous.get()) {
        chunks.push_back(chunk);
      }
      std::size_t left = size_;
      for (auto chunk = chunks.rbegin(); chunk != chunks.rend(); ++chunk) {
        const std::size_t count = left < kChunkItems ? left : kChunkItems;
        for (std::size_t i = 0; i < count; ++i) f((*chunk)->items[i]);
        left -= count;
      }
    }

   private:
    friend class AppendLog;
    Prefix(std::shared_ptr<const Chunk> last, std::size_t size)
        : last_(std::move(last)), size_(size) {}
    std::shared_ptr<const Chunk> last_;
    std::size_t size_ = 0;
  };

  void append(T item) {
    if (size_ % kChunkItems == 0) {
      auto chunk = std::make_shared<Chunk>();
      chunk->previous = std::move(last_);
      last_ = std::move(chunk);
    }
    // Readers share this chunk, but this slot lies beyond every prefix they hold.
    last_->items[size_ % kChunkItems] = std::move(item);
    ++size_;
  }

  Prefix prefix() const { return Prefix(last_, size_); }
  std::size_t size() const noexcept { return size_; }

 private:
  std::shared_ptr<Chunk> last_;
  std::size_t size_ = 0;
};

}  // namespace lumra::support
