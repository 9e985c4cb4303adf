#pragma once
// How log events carry a text of any size (a statement, its error text, a request): its first
// kExcerptBytes bytes, so that a 100 MB statement makes neither a 100 MB line in client.log nor a
// 100 MB upload. Each event keeps the excerpt under the text's usual member; only when the excerpt
// is cut short of the text does the event add the whole length, in bytes, under that member's
// name followed by "Length" ("statement" and "statementLength"), so that a reader can tell an
// excerpt from the whole and an event of a short text has just its usual members.
// Threads: pure functions.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Support/Json/Json.hpp"
#include "Support/Utf8.hpp"

namespace lumra::logging {

inline constexpr std::size_t kExcerptBytes = 64 * 1024;

// The longest prefix of text of at most kExcerptBytes that ends on a UTF-8 character boundary;
// text itself when it is no longer. Views text.
inline std::string_view textExcerpt(std::string_view text) noexcept {
  return support::utf8Prefix(text, kExcerptBytes);
}

// The whole length of text when its excerpt is cut short of it; nullopt when the excerpt is the
// whole text (at most kExcerptBytes bytes).
inline std::optional<std::int64_t> cutTextLength(std::string_view text) noexcept {
  if (text.size() <= kExcerptBytes) return std::nullopt;
  return static_cast<std::int64_t>(text.size());
}

// Appends {key, wholeLength} to an event's members when wholeLength is set, that is when the event
// carries its text (or its list of texts) cut short; nothing otherwise, so that an event of a
// short text has just its usual members.
inline void addLengthWhenCut(std::vector<support::JsonObject::Member>& members, std::string key,
                             std::optional<std::int64_t> wholeLength) {
  if (wholeLength) members.emplace_back(std::move(key), static_cast<long long>(*wholeLength));
}

}  // namespace lumra::logging
