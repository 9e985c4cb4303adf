#pragma once
// ApiEither: the result envelope {"tag":"Left","left":e} or {"tag":"Right","right":a} in which the
// schema and table routes answer a failure value or a result.
// Threads: a plain value type; the functions are pure (the readers and writers given them must be
// too for the whole to be).
#include <string>
#include <utility>
#include <variant>

#include "Support/Json/Json.hpp"
#include "Support/Json/JsonDecode.hpp"

namespace lumra::http {

template <class L, class R>
class ApiEither {
 public:
  static ApiEither left(L value) { return ApiEither(std::in_place_index<0>, std::move(value)); }
  static ApiEither right(R value) { return ApiEither(std::in_place_index<1>, std::move(value)); }
  // From and to the standard two-case union, without loss.
  static ApiEither fromVariant(std::variant<L, R> value) { return ApiEither(std::move(value)); }
  const std::variant<L, R>& toVariant() const noexcept { return value_; }

  bool isLeft() const noexcept { return value_.index() == 0; }
  bool isRight() const noexcept { return value_.index() == 1; }
  // Requires: isLeft().
  const L& leftValue() const { return std::get<0>(value_); }
  // Requires: isRight().
  const R& rightValue() const { return std::get<1>(value_); }

  friend bool operator==(const ApiEither&, const ApiEither&) = default;

 private:
  template <std::size_t I, class T>
  ApiEither(std::in_place_index_t<I> index, T&& value) : value_(index, std::forward<T>(value)) {}
  explicit ApiEither(std::variant<L, R> value) : value_(std::move(value)) {}
  std::variant<L, R> value_;
};

// The envelope object around an already written payload.
support::Json apiEitherJson(bool isLeft, support::Json payload);
// The case and the payload member of an envelope. Throws support::JsonDecodeError with the
// envelope's failure texts (the payload itself is not read).
std::pair<bool, support::JsonIn> readApiEitherEnvelope(const support::JsonIn& in);

// Writes with the payloads' writers (callables L -> Json and R -> Json).
template <class L, class R, class WriteL, class WriteR>
support::Json apiEitherToJson(const ApiEither<L, R>& value, WriteL&& writeLeft,
                              WriteR&& writeRight) {
  return value.isLeft() ? apiEitherJson(true, writeLeft(value.leftValue()))
                        : apiEitherJson(false, writeRight(value.rightValue()));
}

// Reads with the payloads' readers (callables JsonIn -> L and JsonIn -> R); their failures pass
// on unchanged.
template <class L, class R, class ReadL, class ReadR>
ApiEither<L, R> apiEitherFromJson(const support::JsonIn& in, ReadL&& readLeft, ReadR&& readRight) {
  const auto [isLeft, payload] = readApiEitherEnvelope(in);
  if (isLeft) return ApiEither<L, R>::left(readLeft(payload));
  return ApiEither<L, R>::right(readRight(payload));
}

}  // namespace lumra::http
