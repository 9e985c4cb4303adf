#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Sql/Core/CancelSlot.hpp"

namespace lumra::sql {
namespace {

// A query function whose every start records which query's cancel ran.
struct Starts {
  std::vector<std::string> cancelled;
  std::function<QueryStart(const std::string&)> query() {
    return [this](const std::string& sql) {
      return QueryStart{[this, sql] { cancelled.push_back(sql); },
                        [](ResourceScope&) -> Outcome<QueryResult> { return QueryResult{}; }};
    };
  }
};

TEST(CancelSlotTest, CancelsTheQueryUnderWayAndEveryLaterOne) {
  Starts starts;
  auto slot = std::make_shared<CancelSlot>();
  const auto query = CancelSlot::holding(slot, starts.query());
  (void)query("first");
  (void)query("second");  // replaces the first, which is over
  EXPECT_TRUE(starts.cancelled.empty()) << "holding runs nothing before a cancel";
  slot->cancel();
  EXPECT_EQ(starts.cancelled, (std::vector<std::string>{"second"}));
  slot->cancel();  // the held action was handed out once
  EXPECT_EQ(starts.cancelled.size(), 1u);
  // A query started after the cancel (one whose start raced with it) is cancelled as it starts,
  // and its own handle still carries its cancel.
  const QueryStart late = query("late");
  EXPECT_EQ(starts.cancelled, (std::vector<std::string>{"second", "late"}));
  EXPECT_TRUE(late.cancel);
  slot->hold(nullptr);  // a driver without a cancel: nothing to run
  EXPECT_EQ(starts.cancelled.size(), 2u);
}

}  // namespace
}  // namespace lumra::sql
