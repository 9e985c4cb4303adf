#pragma once
// The value-or-failure type: an expected failure (a statement the database rejected, a row that
// does not parse, a malformed stored value) is a value, not an exception. Outcome<T> holds either
// a Failure or a T; everything unexpected is an exception and never becomes a Failure.
// Threads: a plain value type.
#include <string>
#include <utility>
#include <variant>

namespace lumra::support {

// The value of a computation that has no result of interest.
using Unit = std::monostate;

// An expected failure: a message text for the user (a database error, a malformed row).
struct Failure {
  std::string message;
  friend bool operator==(const Failure&, const Failure&) = default;
};

// Either a failure value or a result.
template <class T>
class Outcome {
 public:
  using ValueType = T;

  Outcome(Failure failure) : value_(std::in_place_index<0>, std::move(failure)) {}
  Outcome(T result) : value_(std::in_place_index<1>, std::move(result)) {}

  bool isFailure() const noexcept { return value_.index() == 0; }
  bool isResult() const noexcept { return value_.index() == 1; }
  explicit operator bool() const noexcept { return isResult(); }

  // Requires: isFailure().
  const Failure& failure() const& { return std::get<0>(value_); }
  Failure&& failure() && { return std::get<0>(std::move(value_)); }
  // Requires: isResult().
  const T& result() const& { return std::get<1>(value_); }
  T& result() & { return std::get<1>(value_); }
  T&& result() && { return std::get<1>(std::move(value_)); }

  friend bool operator==(const Outcome&, const Outcome&) = default;

 private:
  std::variant<Failure, T> value_;
};

}  // namespace lumra::support
