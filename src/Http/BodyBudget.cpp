/*
 * Keeps the sum of all claims in one atomic counter, to which growTo adds only the bytes a claim
 * still lacks and from which release takes them off.
 */
#include "Http/BodyBudget.hpp"

#include <utility>

namespace lumra::http {

BodyBudget::Claim::Claim(Claim&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), held_(std::exchange(other.held_, 0)) {}

BodyBudget::Claim& BodyBudget::Claim::operator=(Claim&& other) noexcept {
  if (this != &other) {
    release();
    budget_ = std::exchange(other.budget_, nullptr);
    held_ = std::exchange(other.held_, 0);
  }
  return *this;
}

bool BodyBudget::Claim::growTo(std::size_t total) {
  if (total <= held_) return true;
  if (budget_ == nullptr) return false;
  const std::size_t more = total - held_;
  std::size_t used = budget_->used_.load();
  do {
    // Subtracting avoids overflow: with a limit of 100 and 30 more wanted, used may be at most 70.
    // A failed exchange reloads used and checks again.
    if (more > budget_->limit_ || used > budget_->limit_ - more) return false;
  } while (!budget_->used_.compare_exchange_weak(used, used + more));
  held_ = total;
  return true;
}

void BodyBudget::Claim::release() noexcept {
  if (budget_ != nullptr && held_ > 0) budget_->used_ -= held_;
  held_ = 0;
}

}  // namespace lumra::http
