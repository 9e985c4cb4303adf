#pragma once
// Several statistic sinks run side by side over one pass of a stream: combineSinks<T>(s1, ...,
// sn) is one sink that hands each element to every component still waiting for input, in
// argument order, and yields all their results together as a tuple in argument order.
//
// A component sink over elements of type T has
//   - push(const T&), returning SinkDemand (More: it wants the next element; Done: it has its
//     answer and takes no further elements; Again: it left the element unread and is handed the
//     same element once more, before any later component sees it), or void (always More);
//   - finish() &&, its result: at the end of input, or at once after it said Done;
//   - optionally wantsInput() const: false for a sink that has its answer before any element.
// The combined sink is itself such a sink: push says Done once every component is done, and a
// caller stops reading the stream there (feedSink does).
// Threads: a sink belongs to the thread that drives it.
#include <array>
#include <concepts>
#include <cstddef>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

namespace lumra::stats {

enum class SinkDemand { More, Done, Again };

namespace detail {

template <class Sink, class T>
SinkDemand pushInto(Sink& sink, const T& value) {
  if constexpr (std::is_void_v<decltype(sink.push(value))>) {
    sink.push(value);
    return SinkDemand::More;
  } else {
    return sink.push(value);
  }
}

template <class Sink>
bool wantsInputAtStart(const Sink& sink) {
  if constexpr (requires {
                  { sink.wantsInput() } -> std::convertible_to<bool>;
                }) {
    return sink.wantsInput();
  } else {
    return true;
  }
}

}  // namespace detail

template <class T, class... Sinks>
class CombinedSink {
 public:
  explicit CombinedSink(Sinks... sinks) : sinks_(std::move(sinks)...) {
    start(std::index_sequence_for<Sinks...>{});
  }

  // Hands value to each waiting component in argument order. Requires: wantsInput().
  SinkDemand push(const T& value) {
    pushEach(value, std::index_sequence_for<Sinks...>{});
    return wantsInput() ? SinkDemand::More : SinkDemand::Done;
  }

  // Whether any component still waits for input.
  bool wantsInput() const noexcept {
    if constexpr ((kAlwaysWaiting<Sinks> || ...)) return true;
    for (bool waiting : waiting_) {
      if (waiting) return true;
    }
    return false;
  }

  // Ends the input: each component runs to its result, in argument order.
  auto finish() && { return finishEach(std::index_sequence_for<Sinks...>{}); }

 private:
  template <std::size_t... I>
  void start(std::index_sequence<I...>) {
    ((waiting_[I] = detail::wantsInputAtStart(std::get<I>(sinks_))), ...);
  }

  template <std::size_t... I>
  void pushEach(const T& value, std::index_sequence<I...>) {
    (pushOne<I>(value), ...);
  }

  // A component whose push returns nothing and that has no wantsInput() waits for every element:
  // it is handed each without the bookkeeping of the others.
  template <class Sink>
  static constexpr bool kAlwaysWaiting =
      std::is_void_v<decltype(std::declval<Sink&>().push(std::declval<const T&>()))> &&
      !requires(const Sink& sink) {
    sink.wantsInput();
  };

  template <std::size_t I>
  void pushOne(const T& value) {
    if constexpr (kAlwaysWaiting<std::tuple_element_t<I, std::tuple<Sinks...>>>) {
      std::get<I>(sinks_).push(value);
    } else {
      if (!waiting_[I]) return;
      SinkDemand demand = SinkDemand::Again;
      while (demand == SinkDemand::Again) demand = detail::pushInto(std::get<I>(sinks_), value);
      if (demand == SinkDemand::Done) waiting_[I] = false;
    }
  }

  template <std::size_t... I>
  auto finishEach(std::index_sequence<I...>) {
    // A braced list runs its elements in order, so the components finish in argument order.
    return std::tuple<decltype(std::move(std::get<I>(sinks_)).finish())...>{
        std::move(std::get<I>(sinks_)).finish()...};
  }

  std::tuple<Sinks...> sinks_;
  std::array<bool, sizeof...(Sinks)> waiting_{};
};

template <class T, class... Sinks>
CombinedSink<T, Sinks...> combineSinks(Sinks... sinks) {
  return CombinedSink<T, Sinks...>(std::move(sinks)...);
}

// Feeds the elements next() yields (a std::optional; nullopt ends the stream) to sink while it
// wants input, then finishes it. No element is read once the sink wants none.
template <class Next, class Sink>
auto feedSink(Next&& next, Sink sink) {
  bool wanted = detail::wantsInputAtStart(sink);
  while (wanted) {
    auto element = next();
    if (!element) break;
    SinkDemand demand = SinkDemand::Again;
    while (demand == SinkDemand::Again) demand = detail::pushInto(sink, *element);
    wanted = demand != SinkDemand::Done;
  }
  return std::move(sink).finish();
}

}  // namespace lumra::stats
