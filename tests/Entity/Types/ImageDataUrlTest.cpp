/*
 * Checks the decoding of an image data URL into bytes, its failure messages and the encoder that
 * reverses it. The result has two layers: an error or a success, and within a success an optional
 * that is empty when no URL was given.
 */
#include <gtest/gtest.h>

#include "Entity/Types/ImageDataUrl.hpp"

namespace lumra::entity {
namespace {

TEST(ImageDataUrlTest, DecodesPayloadAfterLastComma) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", ""},
      {"data:image/png;base64,", ""},
      {"aGk=", "hi"},
      {"data:image/png;base64,aGk=", "hi"},
      {"a,b,\xC3\xA9,aGk=", "hi"},
      {"YWJj", "abc"},
      {"YQ==", "a"},
      {"YR==", "a"},  // unused bits of a padded group are not checked
  };
  // The text before the last comma is not examined, so a missing or odd prefix does no harm. An
  // empty payload yields present but empty bytes.
  for (const auto& [text, bytes] : cases) {
    const auto result = decodeImageDataUrl(text);
    ASSERT_TRUE(result.hasValue()) << text;
    ASSERT_TRUE(result.value().has_value()) << text;
    EXPECT_EQ(*result.value(), bytes) << text;
  }
  EXPECT_FALSE(decodeImageDataUrl(std::nullopt).value().has_value());
}

TEST(ImageDataUrlTest, FailureTexts) {
  // The length is checked before the characters: "ab-" fails for its three characters, "ab-_" for
  // the dash. Offsets count bytes from the start of the payload, so the space in "x,ab c" is at 2.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"abc", "base64: input: invalid length"},
      {"aGk=\n", "base64: input: invalid length"},
      {"ab=c", "base64: input: invalid encoding at offset: 2"},
      {"ab==YWJj", "base64: input: invalid encoding at offset: 2"},
      {"ab-_", "base64: input: invalid encoding at offset: 2"},
      {"ab-", "base64: input: invalid length"},
      {"a\xC3\xA9"
       "b",
       "base64: input: invalid encoding at offset: 1"},
      {"x,ab c", "base64: input: invalid encoding at offset: 2"},
  };
  for (const auto& [text, failure] : cases) {
    const auto result = decodeImageDataUrl(text);
    ASSERT_FALSE(result.hasValue()) << text;
    EXPECT_EQ(result.error().text, failure) << text;
  }
}

TEST(ImageDataUrlTest, EncodeReadsBack) {
  // The explicit length of 3 keeps the leading zero byte, which would otherwise end the string.
  for (const std::string& bytes : {std::string(), std::string("a"), std::string("ab"),
                                   std::string("abc"), std::string("\0\xFF\x10", 3)}) {
    const auto decoded = decodeImageDataUrl(base64Encode(bytes));
    EXPECT_EQ(*decoded.value(), bytes);
  }
  EXPECT_EQ(base64Encode("hi"), "aGk=");
}

}  // namespace
}  // namespace lumra::entity
