#pragma once
// The bytes of request bodies a server holds at once, shared by all its connections: each request
// claims what its body takes before (declared length) or while (chunked body) it is read, and
// gives it back when the request is done. A claim that would pass the budget is refused, so slow
// or stalled uploads cannot together take more memory than the budget, however many connections
// carry them.
// Threads: the budget and distinct claims may be used from any thread; one claim from one thread.
#include <atomic>
#include <cstddef>

namespace lumra::http {

class BodyBudget {
 public:
  // Part of the budget, held until destroyed or moved from.
  class Claim {
   public:
    Claim() = default;
    Claim(Claim&& other) noexcept;
    Claim& operator=(Claim&& other) noexcept;
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
    ~Claim() { release(); }

    // Raises the claim to total bytes (a lower total changes nothing). False, and the claim
    // unchanged, when the budget cannot spare the difference.
    bool growTo(std::size_t total);

    // Gives back all the claim holds now; it may grow again.
    void release() noexcept;

   private:
    friend class BodyBudget;
    explicit Claim(BodyBudget& budget) : budget_(&budget) {}

    BodyBudget* budget_ = nullptr;  // null when moved from
    std::size_t held_ = 0;
  };

  explicit BodyBudget(std::size_t bytes) : limit_(bytes) {}
  BodyBudget(const BodyBudget&) = delete;
  BodyBudget& operator=(const BodyBudget&) = delete;

  // An empty claim. Requires: the budget outlives it.
  Claim claim() { return Claim(*this); }

  std::size_t limit() const noexcept { return limit_; }

 private:
  const std::size_t limit_;
  std::atomic<std::size_t> used_{0};
};

}  // namespace lumra::http
