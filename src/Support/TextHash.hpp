#pragma once
// The hash and equality of texts that a map looks up once for every row (a column's value counts,
// a chart's text buckets), where most keys are a few bytes long. A text of at most 16 bytes is
// read as two words that overlap where it is shorter, and hashed by one 128-bit product, and two
// such texts compare by those words; a longer one goes through the library's hash and memcmp. The
// library's took a call to its byte-by-byte hash and another to memcmp for every row.
//
// Both take any mix of std::string and std::string_view (heterogeneous lookup); the hash is not
// avalanching, so a map that mixes its hashes (boost::unordered_flat_map) mixes it further.
// Threads: pure functions.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>

namespace lumra::support {

namespace detail {

// A text of at most 16 bytes as two words: its first and last 8 bytes (4 bytes below 8, the
// first, middle and last byte below 4), overlapping where it is shorter than 16. With its length
// the two name the text.
struct ShortTextWords {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

inline ShortTextWords shortTextWords(std::string_view text) noexcept {
  const char* p = text.data();
  const std::size_t n = text.size();
  ShortTextWords words;
  if (n >= 8) {
    std::memcpy(&words.first, p, 8);
    std::memcpy(&words.last, p + n - 8, 8);
  } else if (n >= 4) {
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    words.first = a;
    words.last = b;
  } else if (n > 0) {
    words.first = static_cast<std::uint64_t>(static_cast<unsigned char>(p[0])) << 16 |
                  static_cast<std::uint64_t>(static_cast<unsigned char>(p[n / 2])) << 8 |
                  static_cast<unsigned char>(p[n - 1]);
  }
  return words;
}

inline constexpr std::size_t kShortTextBytes = 16;

}  // namespace detail

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept {
    if (text.size() > detail::kShortTextBytes) return std::hash<std::string_view>{}(text);
    const detail::ShortTextWords words = detail::shortTextWords(text);
    const unsigned __int128 product =
        static_cast<unsigned __int128>(words.first ^ 0x9E3779B97F4A7C15ULL) *
        (words.last ^ 0xD6E8FEB86659FD93ULL ^ text.size());
    return static_cast<std::size_t>(static_cast<std::uint64_t>(product) ^
                                    static_cast<std::uint64_t>(product >> 64));
  }
};

struct TextEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept {
    if (a.size() != b.size()) return false;
    if (a.size() > detail::kShortTextBytes) return a == b;
    const detail::ShortTextWords x = detail::shortTextWords(a);
    const detail::ShortTextWords y = detail::shortTextWords(b);
    return x.first == y.first && x.last == y.last;
  }
};

}  // namespace lumra::support
