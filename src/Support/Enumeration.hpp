#pragma once
// The stepping and range operations of enumerations whose values are the positions 0 to last in
// declaration order, and the fixed texts their misuse fails with.
//
// Asking for the successor of the last value, the predecessor of the first or the value at a
// position outside the range is a programming error, never bad data; each enumeration throws its
// own error type with these texts.
// Threads: pure functions.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lumra::support {

// "toEnum{<type>}: tag (<position>) is outside of enumeration's range (0,<last>)"
inline std::string enumPositionFailureText(std::string_view typeName, std::int64_t position,
                                           std::int64_t last) {
  return "toEnum{" + std::string(typeName) + "}: tag (" + std::to_string(position) +
         ") is outside of enumeration's range (0," + std::to_string(last) + ")";
}
// "succ{<type>}: tried to take `succ' of last tag in enumeration"
inline std::string enumSuccFailureText(std::string_view typeName) {
  return "succ{" + std::string(typeName) + "}: tried to take `succ' of last tag in enumeration";
}
// "pred{<type>}: tried to take `pred' of first tag in enumeration"
inline std::string enumPredFailureText(std::string_view typeName) {
  return "pred{" + std::string(typeName) + "}: tried to take `pred' of first tag in enumeration";
}

// The values at positions from, from + step, from + 2 * step, ... as long as they do not pass
// last in the step's direction; empty when from already lies beyond last. A step of zero would
// repeat from for ever: it gives from once (when from is at most last).
// Requires: from and last are positions of E.
template <class E>
std::vector<E> enumRun(int from, int step, int last) {
  std::vector<E> run;
  if (step == 0) {
    if (from <= last) run.push_back(static_cast<E>(from));
    return run;
  }
  for (int position = from; step > 0 ? position <= last : position >= last; position += step) {
    run.push_back(static_cast<E>(position));
  }
  return run;
}

// The four ranges of an enumeration with the positions 0 to last: from up to the last value;
// from up to to; from, then, and on with their step to the end in that direction; the same,
// stopping at to.
template <class E>
std::vector<E> enumFrom(E from, E last) {
  return enumRun<E>(static_cast<int>(from), 1, static_cast<int>(last));
}
template <class E>
std::vector<E> enumFromTo(E from, E to) {
  return enumRun<E>(static_cast<int>(from), 1, static_cast<int>(to));
}
template <class E>
std::vector<E> enumFromThen(E from, E then, E last) {
  const int step = static_cast<int>(then) - static_cast<int>(from);
  return enumRun<E>(static_cast<int>(from), step, step >= 0 ? static_cast<int>(last) : 0);
}
template <class E>
std::vector<E> enumFromThenTo(E from, E then, E to) {
  return enumRun<E>(static_cast<int>(from), static_cast<int>(then) - static_cast<int>(from),
                    static_cast<int>(to));
}

}  // namespace lumra::support
