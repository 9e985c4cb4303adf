#include <gtest/gtest.h>

#include "Support/BoundedQuote.hpp"

namespace lumra::support {
namespace {

TEST(BoundedQuoteTest, QuotesSmallValuesWholeAndLargeOnesAsAPrefixWithTheirLength) {
  const std::string atBound(kMaxQuotedBytes, 'a');
  EXPECT_EQ(boundedQuote(""), "");
  EXPECT_EQ(boundedQuote(atBound), atBound);
  EXPECT_EQ(boundedQuote(atBound + "b"), atBound + "... (4097 bytes)");
  // A prefix never ends inside a character: "é" would straddle the bound.
  const std::string straddling = std::string(kMaxQuotedBytes - 1, 'a') + "\xC3\xA9" + "tail";
  EXPECT_EQ(boundedQuote(straddling), std::string(kMaxQuotedBytes - 1, 'a') + "... (" +
                                          std::to_string(straddling.size()) + " bytes)");
}

}  // namespace
}  // namespace lumra::support
