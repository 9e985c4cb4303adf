#pragma once
// What statistics and charts keep of a text, and the one key by which both tell texts apart.
//
// A text of at most kKeptTextBytes is kept whole and is its own key. A longer one is kept (and
// shown) as its first kKeptTextBytes at most, cut between characters, followed by kCutMark: a
// cell of hundreds of megabytes costs a few KiB. Its key adds a NUL and the cut text's identity,
// its whole length and a 64-bit hash of it ("<length>:<hash>"), so that two long texts that share
// their kept prefix are counted apart by the statistics and are two bars of a chart alike, and
// are taken for one only when their lengths, prefixes and hashes all match. A key of a cut text is
// longer than any text kept whole, so the two kinds never meet.
// Threads: pure functions.
#include <cstddef>
#include <string>
#include <string_view>

namespace lumra::stats {

inline constexpr std::size_t kKeptTextBytes = 4096;
inline constexpr std::string_view kCutMark = "\u2026";

// The text itself while it is at most kKeptTextBytes long, else its first kKeptTextBytes at most,
// cut between characters, and kCutMark.
std::string keptText(std::string_view text);

// The key of text (see above).
std::string textKey(std::string_view text);
// What a key shows: keptText of its text. Views key.
std::string_view textKeyShown(std::string_view key) noexcept;
// The identity of a cut text's key ("<length>:<hash>"); empty for a text kept whole. Views key.
std::string_view textKeyIdentity(std::string_view key) noexcept;
// The key whose textKeyShown is shown and whose textKeyIdentity is identity, as a stored form
// that keeps the two apart gives them back.
std::string textKeyFrom(std::string_view shown, std::string_view identity);

}  // namespace lumra::stats
