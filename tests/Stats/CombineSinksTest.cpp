/*
 * Runs several sinks over one stream through `combineSinks` and `feedSink` and checks who receives
 * which element, and when. The logging sinks write to one shared log, so the log shows the
 * interleaving between components while each result shows what a single component kept. The stream
 * counts its pulls, which reveals whether reading stops as soon as nobody wants more. Sinks with a
 * smaller interface cover the cases without input or without a returned demand.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "Stats/CombineSinks.hpp"

namespace lumra::stats {
namespace {

// Records what it is handed in a shared log under its name; done after `limit` elements, and
// reads every `repeatEvery`-th element twice (leaving it unread the first time).
class LoggingSink {
 public:
  // The log is kept by address and must outlive the sink. A `repeatEvery` of 0 turns repeating
  // off.
  LoggingSink(std::string name, std::vector<std::string>& log, std::optional<int> limit = {},
              int repeatEvery = 0)
      : name_(std::move(name)), log_(&log), limit_(limit), repeatEvery_(repeatEvery) {}

  SinkDemand push(int value) {
    log_->push_back(name_ + ":" + std::to_string(value));
    // The test for 0 must come first, as it guards the remainder from a division by zero.
    // `repeated_` lets the second offer of the same value through: with `repeatEvery` 2, the value
    // 2 is logged, answered with `Again`, then logged again and stored. Without the flag it would
    // be refused each time.
    if (repeatEvery_ != 0 && value % repeatEvery_ == 0 && !repeated_) {
      repeated_ = true;
      return SinkDemand::Again;
    }
    repeated_ = false;
    seen_.push_back(value);
    // The value is stored before the limit is checked, so the element that reaches the limit is
    // still part of the result.
    if (limit_ && static_cast<int>(seen_.size()) >= *limit_) return SinkDemand::Done;
    return SinkDemand::More;
  }
  // Moves the stored values out, so it is meant to be called once, on a sink that is no longer
  // needed.
  std::vector<int> finish() && {
    log_->push_back(name_ + ":end");
    return std::move(seen_);
  }

 private:
  std::string name_;
  std::vector<std::string>* log_;
  std::optional<int> limit_;
  int repeatEvery_;
  bool repeated_ = false;
  std::vector<int> seen_;
};

// The next element of a list, counting the pulls.
struct ListStream {
  std::vector<int> items;
  // Also the index of the next element; reaching the end does not raise it.
  std::size_t pulled = 0;
  std::optional<int> operator()() {
    if (pulled == items.size()) return std::nullopt;
    return items[pulled++];
  }
};

TEST(CombineSinksTest, FeedsEveryComponentInArgumentOrderAndYieldsAllResults) {
  std::vector<std::string> log;
  ListStream stream{{1, 2, 3}};
  auto [a, b, c] = feedSink(
      std::ref(stream),
      combineSinks<int>(LoggingSink("a", log), LoggingSink("b", log, 1), LoggingSink("c", log)));
  EXPECT_EQ(a, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(b, (std::vector<int>{1}));  // done after its first element, it gets no more
  EXPECT_EQ(c, (std::vector<int>{1, 2, 3}));
  // Each element goes to all components still reading before the next is pulled. The ends come
  // last, in argument order, and `b` gets its end there too, not when it was done.
  EXPECT_EQ(log, (std::vector<std::string>{"a:1", "b:1", "c:1", "a:2", "c:2", "a:3", "c:3", "a:end",
                                           "b:end", "c:end"}));
}

TEST(CombineSinksTest, AnEmptyStreamEndsEveryComponentAtOnce) {
  std::vector<std::string> log;
  ListStream stream;
  auto [a, b] =
      feedSink(std::ref(stream), combineSinks<int>(LoggingSink("a", log), LoggingSink("b", log)));
  EXPECT_TRUE(a.empty());
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(log, (std::vector<std::string>{"a:end", "b:end"}));
}

TEST(CombineSinksTest, StopsReadingOnceEveryComponentIsDone) {
  std::vector<std::string> log;
  ListStream stream{{1, 2, 3, 4, 5}};
  // `std::ref` makes the reads advance this very stream, so `pulled` can be checked afterwards; a
  // copy would leave it at 0.
  auto [a, b] = feedSink(std::ref(stream),
                         combineSinks<int>(LoggingSink("a", log, 2), LoggingSink("b", log, 1)));
  EXPECT_EQ(a, (std::vector<int>{1, 2}));
  EXPECT_EQ(b, (std::vector<int>{1}));
  // `a` is done with the second element and `b` with the first, so the third is never taken from
  // the stream.
  EXPECT_EQ(stream.pulled, 2u);
}

TEST(CombineSinksTest, AnElementLeftUnreadGoesBackToTheSameComponentOnly) {
  std::vector<std::string> log;
  ListStream stream{{1, 2, 3}};
  auto [a, b] = feedSink(std::ref(stream),
                         combineSinks<int>(LoggingSink("a", log, {}, 2), LoggingSink("b", log)));
  EXPECT_EQ(a, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(b, (std::vector<int>{1, 2, 3}));
  // The repeat of 2 reaches `a` before `b` sees that element at all, and `b` gets it once.
  EXPECT_EQ(log, (std::vector<std::string>{"a:1", "b:1", "a:2", "a:2", "b:2", "a:3", "b:3", "a:end",
                                           "b:end"}));
}

// A component with its answer before any input takes no part; a plain sink (push returns
// nothing) always wants more.
TEST(CombineSinksTest, ComponentsThatNeedNoInputAndPlainSinks) {
  struct Constant {
    // Answering false here keeps `push` from being called, so its body does nothing but report a
    // failure.
    bool wantsInput() const { return false; }
    SinkDemand push(int) {
      ADD_FAILURE() << "a sink that wants no input was fed";
      return SinkDemand::Done;
    }
    int finish() && { return 7; }
  };
  struct Sum {
    int total = 0;
    void push(int value) { total += value; }
    int finish() && { return total; }
  };
  ListStream stream{{1, 2, 3}};
  auto [constant, sum] = feedSink(std::ref(stream), combineSinks<int>(Constant{}, Sum{}));
  EXPECT_EQ(constant, 7);
  EXPECT_EQ(sum, 6);
  ListStream untouched{{1}};
  auto [only] = feedSink(std::ref(untouched), combineSinks<int>(Constant{}));
  EXPECT_EQ(only, 7);
  // With no component wanting input, the result is ready without a single pull.
  EXPECT_EQ(untouched.pulled, 0u);
}

}  // namespace
}  // namespace lumra::stats
