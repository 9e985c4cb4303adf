#pragma once
// RSAES-OAEP encoding (RFC 8017, section 7.1.1, step 2) with SHA-256, MGF1-SHA-256 and the empty
// label, from a seed the caller draws, so that every random byte of an envelope comes from the
// caller's RandomSource.
// Threads: pure functions.
#include <cstddef>
#include <string>
#include <string_view>

namespace lumra::crypto {

inline constexpr std::size_t kOaepHashLength = 32;
// The smallest modulus length (in bytes) OAEP with SHA-256 can use at all: 2 * 32 + 2.
inline constexpr std::size_t kOaepMinimumModulusLength = 2 * kOaepHashLength + 2;

// The encoded message EM of modulusLength bytes, its first byte 0.
// Requires: modulusLength >= kOaepMinimumModulusLength, message.size() <= modulusLength - 66,
// seed.size() == kOaepHashLength.
std::string oaepSha256Encode(std::string_view message, std::size_t modulusLength,
                             std::string_view seed);

}  // namespace lumra::crypto
