#include <gtest/gtest.h>

#include "Entity/Types/ValueTooLarge.hpp"

namespace lumra::entity {
namespace {

// The two reasons share their opening, which readers of the log search for.
TEST(ValueTooLargeTest, SaysWhyTheValueCannotBeKept) {
  const struct {
    std::optional<std::size_t> rowLimit;
    const char* text;
  } cases[] = {
      {std::nullopt,
       "Value too large: column \"doc\" holds 3000000000 bytes, more than there is memory to "
       "hold"},
      {999,
       "Value too large: column \"doc\" holds 3000000000 bytes, and a row of a result holds at "
       "most 999 bytes"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(valueTooLargeText("doc", 3'000'000'000, c.rowLimit), c.text);
}

}  // namespace
}  // namespace lumra::entity
