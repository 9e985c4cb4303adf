#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "Support/TextHash.hpp"

namespace lumra::support {
namespace {

// Every length through and past the short texts' words, each text against itself (as a string and
// as a view into a longer buffer) and against the same text with any one byte changed.
TEST(TextHashTest, TextsEqualExactlyWhenTheirBytesDo) {
  const std::string buffer = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (std::size_t n = 0; n <= 20; ++n) {
    const std::string text = buffer.substr(3, n);
    const std::string_view view(buffer.data() + 3, n);
    EXPECT_TRUE(TextEqual{}(text, view)) << n;
    EXPECT_EQ(TextHash{}(text), TextHash{}(view)) << n;
    EXPECT_FALSE(TextEqual{}(text, buffer.substr(3, n + 1))) << n;
    for (std::size_t i = 0; i < n; ++i) {
      std::string changed = text;
      changed[i] = '\0';
      EXPECT_FALSE(TextEqual{}(text, changed)) << n << " " << i;
      EXPECT_FALSE(TextEqual{}(changed, text)) << n << " " << i;
    }
  }
  // A text of NULs is not the empty text, nor one NUL two.
  EXPECT_FALSE(TextEqual{}(std::string_view("\0", 1), std::string_view("\0\0", 2)));
  EXPECT_FALSE(TextEqual{}(std::string_view(), std::string_view("\0", 1)));
}

}  // namespace
}  // namespace lumra::support
