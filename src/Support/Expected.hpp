#pragma once
// The one value-or-failure representation: an Expected<T, E> holds either the value of a
// computation or the description of why it has none. Every "result or failure" type of the
// system (Outcome, the stored-value readings, the HTTP handler steps, the parser results) is this
// type with its own failure description and the accessor names its callers know.
// Threads: a plain value type.
#include <type_traits>
#include <utility>
#include <variant>

namespace lumra::support {

struct ValueTag {
  explicit ValueTag() = default;
};
struct ErrorTag {
  explicit ErrorTag() = default;
};
inline constexpr ValueTag kValue{};
inline constexpr ErrorTag kError{};

template <class T, class E>
class Expected {
 public:
  using ValueType = T;
  using ErrorType = E;

  Expected(ValueTag, T value) : state_(std::in_place_index<1>, std::move(value)) {}
  Expected(ErrorTag, E error) : state_(std::in_place_index<0>, std::move(error)) {}
  // Where the two types differ, whatever converts to exactly one of them converts on its own.
  template <class U>
  requires(!std::is_same_v<T, E> && std::is_convertible_v<U&&, T> && !std::is_convertible_v<U&&, E>)
      Expected(U&& value)  // NOLINT: converts
      : state_(std::in_place_index<1>, std::forward<U>(value)) {}
  // The unused second parameter keeps this template apart from the one above for compilers that
  // compare the signatures of constrained overloads before their constraints.
  template <class U, int = 0>
  requires(!std::is_same_v<T, E> && std::is_convertible_v<U&&, E> && !std::is_convertible_v<U&&, T>)
      Expected(U&& error)  // NOLINT: converts
      : state_(std::in_place_index<0>, std::forward<U>(error)) {}

  bool hasValue() const noexcept { return state_.index() == 1; }
  explicit operator bool() const noexcept { return hasValue(); }

  // Requires: hasValue().
  const T& value() const& { return std::get<1>(state_); }
  T& value() & { return std::get<1>(state_); }
  T&& value() && { return std::get<1>(std::move(state_)); }
  // Requires: !hasValue().
  const E& error() const& { return std::get<0>(state_); }
  E& error() & { return std::get<0>(state_); }
  E&& error() && { return std::get<0>(std::move(state_)); }

  // The value or the error, or nullptr when the other one is held.
  const T* valueIf() const noexcept { return hasValue() ? &std::get<1>(state_) : nullptr; }
  const E* errorIf() const noexcept { return hasValue() ? nullptr : &std::get<0>(state_); }
  E* errorIf() noexcept { return hasValue() ? nullptr : &std::get<0>(state_); }

  friend bool operator==(const Expected&, const Expected&) = default;

 private:
  std::variant<E, T> state_;
};

}  // namespace lumra::support
