/*
 * Encodes byte strings to padded Base64 and decodes them again, with an empty optional for text
 * that isn't in strict form.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "Support/Base64.hpp"

namespace lumra::support {
namespace {

TEST(Base64Test, EncodesTheStandardVectors) {
  // One leftover byte needs two padding signs and two need one; the last case yields both + and /.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xFB\xFF\xBF", "+/+/"},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(base64Encode(bytes), text) << text;
    EXPECT_EQ(base64Decode(text), bytes) << text;
  }
}

TEST(Base64Test, RoundTripsEveryByteAndLength) {
  std::string bytes;
  for (int i = 0; i < 600; ++i) {
    EXPECT_EQ(base64Decode(base64Encode(bytes)), bytes) << i;
    EXPECT_EQ(base64Encode(bytes).size(), (bytes.size() + 2) / 3 * 4);
    // Since 7 is odd, the first 256 appended bytes take each value once.
    bytes += static_cast<char>(i * 7);
  }
}

TEST(Base64Test, RejectsAnythingButStrictPaddedText) {
  for (const char* text :
       {"Zg", "Zm9v\n", "Zm 9", "Zm9-", "Zm9_", "Zm9*", "=Zm9", "Z===", "Zg==Zm9v", "Zm=v"}) {
    EXPECT_EQ(base64Decode(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace lumra::support
