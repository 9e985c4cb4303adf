#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <set>
#include <string>
#include <utility>

#include "Entity/Model/SecretToken.hpp"
#include "Support/Error.hpp"

namespace lumra::entity {
namespace {

// Hands out fixed bytes, so the token is known; `served` says how many bytes each draw gives.
class FixedRandomSource final : public crypto::RandomSource {
 public:
  explicit FixedRandomSource(std::string bytes, std::size_t served = 12)
      : bytes_(std::move(bytes)), served_(served) {}
  std::string bytes(std::size_t n) override {
    requested_ += n;
    return bytes_.substr(0, std::min(n, served_));
  }
  std::size_t requested() const { return requested_; }

 private:
  std::string bytes_;
  std::size_t served_;
  std::size_t requested_ = 0;
};

TEST(SecretTokenTest, EveryBitComesFromTheSecureSource) {
  FixedRandomSource random(std::string(12, '\0'));
  EXPECT_EQ(newSecretToken(random), Bid("aaaaaaaaaaaaaaaa"));
  EXPECT_EQ(random.requested(), 12u);
  // The first eight bytes are the low 60 bits' draw, the last four the low 20 bits' draw.
  FixedRandomSource ones(std::string(12, '\xff'));
  EXPECT_EQ(newInviteTokenKey(ones), InviteTokenKey{bidFromDraws(~0ull, ~0u)});
  EXPECT_EQ(newInviteTokenKey(ones).unInviteTokenKey.text(), "7777777777777777");
}

TEST(SecretTokenTest, AShortDrawIsAnErrorNotAWeakToken) {
  FixedRandomSource shortSource(std::string(12, 'x'), 5);
  EXPECT_THROW(newResetTokenKey(shortSource), support::Error);
}

TEST(SecretTokenTest, SystemTokensAreWellFormedAndFresh) {
  crypto::SystemRandomSource random;
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const Bid token = newSlackAuthTokenKey(random).unSlackAuthTokenKey;
    EXPECT_TRUE(parseBid(token.text())) << token.text();
    seen.insert(token.text());
  }
  EXPECT_EQ(seen.size(), 64u);
}

}  // namespace
}  // namespace lumra::entity
