/*
 * Checks that copies of a SharedText share one buffer while equality goes by content, and that a
 * default-constructed text equals an empty one.
 */
#include <gtest/gtest.h>

#include <string>

#include "Support/SharedText.hpp"

namespace lumra::support {
namespace {

TEST(SharedTextTest, CopiesShareTheTextAndCompareByContent) {
  const SharedText text(std::string(100'000, 'x'));
  const SharedText copy = text;
  EXPECT_EQ(copy.str().data(), text.str().data()) << "a copy shares the bytes";
  EXPECT_EQ(text.buffer().get(), &text.str());
  EXPECT_EQ(copy, SharedText(std::string(100'000, 'x'))) << "equal by content";
  EXPECT_FALSE(copy == SharedText(std::string("y")));
  EXPECT_EQ(SharedText(), std::string_view());
  EXPECT_EQ(SharedText(std::string()), SharedText());
  // Dereferenced unchecked: an empty text must still hand out a non-null buffer.
  EXPECT_EQ(*SharedText().buffer(), "");
  EXPECT_EQ(SharedText(std::string("select 1")).size(), 8u);
}

}  // namespace
}  // namespace lumra::support
