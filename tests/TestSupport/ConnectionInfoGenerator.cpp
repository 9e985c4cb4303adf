/*
 * Builds reproducible random ConnectionInfo records. randomConnectionInfo splits one child stream
 * per field from its own copy of the source, and the field's value is drawn from that child alone.
 * A split takes two draws from the parent however many the child uses, so a longer text does not
 * shift the fields after it.
 */
#include "TestSupport/ConnectionInfoGenerator.hpp"

#include <random>

#include "Support/Utf8.hpp"

namespace lumra::sql {
namespace {

// Each step can be undone, so two different states never give the same output.
std::uint64_t mix64(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

std::optional<std::string> randomText(SplitRandom& rng, std::size_t sizeBound) {
  if (std::uniform_int_distribution<int>(1, 4)(rng) == 1) return std::nullopt;
  const std::size_t length = std::uniform_int_distribution<std::size_t>(0, sizeBound)(rng);
  std::string text;
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned top = std::uniform_int_distribution<int>(0, 1)(rng) == 0 ? 127 : 255;
    support::appendUtf8(text, std::uniform_int_distribution<unsigned>(0, top)(rng));
  }
  return text;
}

std::optional<bool> randomFlag(SplitRandom& rng) {
  if (std::uniform_int_distribution<int>(1, 4)(rng) == 1) return std::nullopt;
  return std::uniform_int_distribution<int>(0, 1)(rng) == 1;
}

}  // namespace

SplitRandom::result_type SplitRandom::operator()() {
  state_ += gamma_;
  return mix64(state_);
}

SplitRandom SplitRandom::split() {
  // Separate statements fix the order of the two draws; as arguments of one call their order would
  // be unspecified.
  const std::uint64_t seed = (*this)();
  const std::uint64_t gamma = mix64((*this)());
  return SplitRandom(seed, gamma);
}

ConnectionInfo randomConnectionInfo(SplitRandom source, std::size_t sizeBound) {
  auto text = [&] {
    SplitRandom stream = source.split();
    return randomText(stream, sizeBound);
  };
  ConnectionInfo info;
  // The fields split in this order: moving one changes what the same seed gives.
  info.ciNickname = text();
  {
    SplitRandom stream = source.split();
    info.ciType = entity::randomDBType(stream);
  }
  info.ciHost = text();
  info.ciPort = text();
  info.ciDatabase = text();
  info.ciUser = text();
  info.ciPassword = text();
  info.ciSshHost = text();
  info.ciSshPort = text();
  info.ciSshUser = text();
  info.ciSshPassword = text();
  info.ciSshKeyFile = text();
  {
    SplitRandom stream = source.split();
    info.ciUseSsh = randomFlag(stream);
  }
  info.ciBigQueryKey = text();
  return info;
}

std::vector<ConnectionInfo> shrinkConnectionInfo(const ConnectionInfo&) { return {}; }

}  // namespace lumra::sql
