#pragma once
// The value-or-failure type: an expected failure (a statement the database rejected, a row that
// does not parse, a malformed stored value) is a value, not an exception. Outcome<T> holds either
// a Failure or a T; everything unexpected is an exception and never becomes a Failure.
// Threads: a plain value type.
#include <string>
#include <utility>
#include <variant>

#include "Support/Expected.hpp"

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
class Outcome : public Expected<T, Failure> {
  using Base = Expected<T, Failure>;

 public:
  using ValueType = T;

  Outcome(Failure failure) : Base(kError, std::move(failure)) {}  // NOLINT: converts
  Outcome(T result) : Base(kValue, std::move(result)) {}          // NOLINT: converts

  bool isFailure() const noexcept { return !this->hasValue(); }
  bool isResult() const noexcept { return this->hasValue(); }

  // Requires: isFailure().
  const Failure& failure() const& { return this->error(); }
  Failure&& failure() && { return std::move(*this).error(); }
  // Requires: isResult().
  const T& result() const& { return this->value(); }
  T& result() & { return this->value(); }
  T&& result() && { return std::move(*this).value(); }

  friend bool operator==(const Outcome&, const Outcome&) = default;
};

}  // namespace lumra::support
