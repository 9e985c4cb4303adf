#pragma once
// Pull streams: a stream yields its items in batches; each next() does the work for at most one
// batch and nothing is read ahead. The finaliser of a stream (closing a cursor, freeing a
// statement) runs exactly once: when the stream is exhausted, when a pull fails, at close(), or
// when the stream is destroyed early, whichever comes first.
// Threads: a stream is used by one thread at a time.
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "Support/Outcome.hpp"

namespace lumra::support {

template <class T>
class Stream {
 public:
  using Item = T;
  using Batch = std::vector<T>;

  virtual ~Stream() = default;

  // The next batch (never empty), nullopt once the stream is exhausted, or a failure value that
  // ends the stream. After the end or a failure every further call returns nullopt.
  // Exceptions from the driver propagate; the stream is then finished as after a failure.
  virtual Outcome<std::optional<Batch>> next() = 0;

  // Stops the stream: runs the finaliser if it has not run yet and gives its outcome; later
  // calls (and next()) do nothing. Destroying an unclosed stream closes it, discarding a
  // failure of the finaliser.
  virtual Outcome<Unit> close() = 0;
};

// A stream built from two callables, for drivers and adapters.
//   pull: gives the next batch, nullopt at the end, or a failure. An empty batch is skipped.
//   finalise: releases what the stream holds; runs exactly once.
// Requires: neither callable throws from the destructor path (finalise is called there).
template <class T>
class CallbackStream final : public Stream<T> {
 public:
  using Batch = std::vector<T>;
  using Pull = std::function<Outcome<std::optional<Batch>>()>;
  using Finalise = std::function<Outcome<Unit>()>;

  explicit CallbackStream(Pull pull, Finalise finalise = {})
      : pull_(std::move(pull)), finalise_(std::move(finalise)) {}
  CallbackStream(const CallbackStream&) = delete;
  CallbackStream& operator=(const CallbackStream&) = delete;

  ~CallbackStream() override {
    try {
      close();
    } catch (...) {
      // A destructor must not throw; the stream's owner has already stopped caring.
    }
  }

  Outcome<std::optional<Batch>> next() override {
    while (!done_) {
      Outcome<std::optional<Batch>> step = [&] {
        try {
          return pull_();
        } catch (...) {
          finish();
          throw;
        }
      }();
      if (step.isFailure()) {
        finish();
        return step;
      }
      if (!step.result().has_value()) {
        Outcome<Unit> closed = close();
        if (closed.isFailure()) return std::move(closed).failure();
        return std::optional<Batch>{};
      }
      if (!step.result()->empty()) return step;
    }
    return std::optional<Batch>{};
  }

  Outcome<Unit> close() override {
    done_ = true;
    if (!finalise_) return Unit{};
    Finalise finalise = std::move(finalise_);
    finalise_ = nullptr;
    return finalise();
  }

 private:
  // Ends the stream after a failure or an exception; the finaliser's own failure is secondary.
  void finish() {
    try {
      close();
    } catch (...) {
    }
  }

  Pull pull_;
  Finalise finalise_;
  bool done_ = false;
};

template <class T>
std::unique_ptr<Stream<T>> makeStream(typename CallbackStream<T>::Pull pull,
                                      typename CallbackStream<T>::Finalise finalise = {}) {
  return std::make_unique<CallbackStream<T>>(std::move(pull), std::move(finalise));
}

}  // namespace lumra::support
