/*
 * Gives bucket keys their order, their hash and the equality the bucket map uses. Sorting goes
 * through bucketKeyLessOrEqual, while the map goes through BucketKeyHash and BucketKeyMapEqual,
 * which have to agree: two keys held equal must hash alike. That is why zero signs and NaN
 * patterns are evened out before their bits are mixed. Hashes are chained, the result of one part
 * being the salt of the next.
 */
#include "ChartData/ChartDataTypes.hpp"

#include <bit>
#include <chrono>
#include <cmath>

namespace lumra::chartdata {

namespace {

constexpr std::uint64_t kFnvPrime = 16777619u;
constexpr std::uint64_t kPresentMark = 0x5555555555555555ull;

// Multiplying before the xor makes order count: combine(1, 2) is 16777617 and combine(2, 1) is
// 33555239. Unsigned overflow simply wraps.
constexpr std::uint64_t combine(std::uint64_t h, std::uint64_t x) { return (h * kFnvPrime) ^ x; }

// 0.0 and -0.0 compare equal but differ in their sign bit, so both are hashed as 0.0.
std::uint64_t doubleBits(double x) { return std::bit_cast<std::uint64_t>(x == 0 ? 0.0 : x); }

std::uint64_t hashTime(std::uint64_t salt, Timestamp t) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch());
  return combine(salt, static_cast<std::uint64_t>(ms.count()));
}

// The next code point of UTF-8 text; a malformed byte reads as U+FFFD and advances by one.
char32_t nextCodePoint(std::string_view text, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b0 = byte(i);
  int length = b0 < 0x80 ? 1 : (b0 >> 5) == 6 ? 2 : (b0 >> 4) == 14 ? 3 : (b0 >> 3) == 30 ? 4 : 0;
  if (length == 0 || i + static_cast<std::size_t>(length) > text.size()) {
    ++i;
    return 0xFFFD;
  }
  // The shift strips the length marker from the lead byte: for C3 A9 the mask is 0x1F, which
  // leaves 3, and the loop makes (3 << 6) | 0x29 = 0xE9.
  char32_t cp = length == 1 ? b0 : b0 & (0x7F >> length);
  for (int k = 1; k < length; ++k) {
    const unsigned char b = byte(i + static_cast<std::size_t>(k));
    if ((b >> 6) != 2) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  i += static_cast<std::size_t>(length);
  return cp;
}

// Hashes the text as UTF-16 code units, low byte first, in 32 bits, so the upper half of salt is
// dropped. A code point from 0x10000 up becomes two units: U+1F600 gives D83D and DE00.
std::uint64_t textHash(std::uint64_t salt, std::string_view text) {
  std::uint32_t h = static_cast<std::uint32_t>(salt);
  const auto unit = [&h](std::uint32_t u) {
    h = (h * static_cast<std::uint32_t>(kFnvPrime)) ^ (u & 0xFF);
    h = (h * static_cast<std::uint32_t>(kFnvPrime)) ^ ((u >> 8) & 0xFF);
  };
  for (std::size_t i = 0; i < text.size();) {
    const char32_t cp = nextCodePoint(text, i);
    if (cp >= 0x10000) {
      unit(0xD800 + ((cp - 0x10000) >> 10));
      unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(h)));
}

// The mark keeps an absent key apart from a present ChartDataKeyNull, which itself hashes as
// combine(salt, 0).
std::uint64_t optionalKeyHash(std::uint64_t salt, const std::optional<ChartDataKey>& key) {
  return key ? hashChartDataKey(combine(salt, kPresentMark), *key) : combine(salt, 0);
}

[[noreturn]] void keyKindMismatch() { throw ChartDataError("ChartData key type mismatch"); }

bool optionalLessOrEqual(const std::optional<ChartDataKey>& x,
                         const std::optional<ChartDataKey>& y) {
  if (!x) return true;
  if (!y) return false;
  return keyLessOrEqual(*x, *y);
}

// NaN bounds are one value here; otherwise IEEE equality.
bool boundEqual(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

bool mapKeyEqual(const std::optional<ChartDataKey>& a, const std::optional<ChartDataKey>& b) {
  if (!a || !b) return !a && !b;
  const auto* na = std::get_if<ChartDataKeyN>(&*a);
  const auto* nb = std::get_if<ChartDataKeyN>(&*b);
  if (na && nb) return boundEqual(na->lower, nb->lower) && boundEqual(na->upper, nb->upper);
  return *a == *b;
}

// NaN has many bit patterns, which doubleBits would hash differently; one fixed pattern brings the
// hash in line with boundEqual.
std::optional<ChartDataKey> canonicalNaN(const std::optional<ChartDataKey>& key) {
  if (!key) return key;
  if (const auto* n = std::get_if<ChartDataKeyN>(&*key)) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return ChartDataKeyN{std::isnan(n->lower) ? nan : n->lower,
                         std::isnan(n->upper) ? nan : n->upper};
  }
  return key;
}

}  // namespace

// Null keys sort after all others, and two nulls count as ordered. Ranges compare by lower bound
// alone.
bool keyLessOrEqual(const ChartDataKey& a, const ChartDataKey& b) {
  if (std::holds_alternative<ChartDataKeyNull>(b)) return true;
  if (std::holds_alternative<ChartDataKeyNull>(a)) return false;
  if (a.index() != b.index()) keyKindMismatch();
  if (const auto* n = std::get_if<ChartDataKeyN>(&a)) {
    return n->lower <= std::get<ChartDataKeyN>(b).lower;
  }
  if (const auto* d = std::get_if<ChartDataKeyD>(&a)) {
    return d->lower <= std::get<ChartDataKeyD>(b).lower;
  }
  return std::get<ChartDataKeyT>(a).text <= std::get<ChartDataKeyT>(b).text;
}

// The second dimension decides when the first ones are equal or both absent. A missing key sorts
// before a present one, so buckets without dim1 come first and those with a null key last.
bool bucketKeyLessOrEqual(const BucketKey& a, const BucketKey& b) {
  if (!a.dim1 && !b.dim1) return optionalLessOrEqual(a.dim2, b.dim2);
  if (!a.dim1) return true;
  if (!b.dim1) return false;
  if (*a.dim1 == *b.dim1) return optionalLessOrEqual(a.dim2, b.dim2);
  return keyLessOrEqual(*a.dim1, *b.dim1);
}

std::uint64_t hashChartDataKey(std::uint64_t salt, const ChartDataKey& key) {
  return std::visit(
      [salt](const auto& k) -> std::uint64_t {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, ChartDataKeyN>) {
          return combine(combine(salt, doubleBits(k.lower)), doubleBits(k.upper));
        } else if constexpr (std::is_same_v<K, ChartDataKeyD>) {
          return hashTime(hashTime(salt, k.lower), k.upper);
        } else if constexpr (std::is_same_v<K, ChartDataKeyT>) {
          return textHash(salt, k.text);
        } else {
          return combine(salt, 0);
        }
      },
      key);
}

std::uint64_t hashBucketKey(std::uint64_t salt, const BucketKey& key) {
  return optionalKeyHash(optionalKeyHash(salt, key.dim1), key.dim2);
}

std::size_t BucketKeyHash::operator()(const BucketKey& key) const noexcept {
  // Keys without NaN are hashed as they stand, which spares them the copy that canonicalNaN makes.
  const bool hasNaN = [&] {
    for (const auto* k : {&key.dim1, &key.dim2}) {
      if (!*k) continue;
      if (const auto* n = std::get_if<ChartDataKeyN>(&**k)) {
        if (std::isnan(n->lower) || std::isnan(n->upper)) return true;
      }
    }
    return false;
  }();
  if (!hasNaN) return static_cast<std::size_t>(hashBucketKey(kDefaultHashSalt, key));
  return static_cast<std::size_t>(
      hashBucketKey(kDefaultHashSalt, BucketKey{canonicalNaN(key.dim1), canonicalNaN(key.dim2)}));
}

// A change to what counts as equal here needs a matching change in BucketKeyHash, or equal keys
// could hash apart and stay separate buckets.
bool BucketKeyMapEqual::operator()(const BucketKey& a, const BucketKey& b) const noexcept {
  return mapKeyEqual(a.dim1, b.dim1) && mapKeyEqual(a.dim2, b.dim2);
}

}  // namespace lumra::chartdata
