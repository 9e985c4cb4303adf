#pragma once
// How log events carry a text of any size (a statement, its error text, a request): its first
// kExcerptBytes bytes beside its whole length, so that a 100 MB statement makes neither a 100 MB
// line in client.log nor a 100 MB upload. Each event keeps the excerpt under the text's usual
// member and the whole length, in bytes, under that member's name followed by "Length"
// ("statement" and "statementLength").
// Threads: pure functions.
#include <cstddef>
#include <string_view>

#include "Support/Utf8.hpp"

namespace lumra::logging {

inline constexpr std::size_t kExcerptBytes = 64 * 1024;

// The longest prefix of text of at most kExcerptBytes that ends on a UTF-8 character boundary;
// text itself when it is no longer. Views text.
inline std::string_view textExcerpt(std::string_view text) noexcept {
  return support::utf8Prefix(text, kExcerptBytes);
}

}  // namespace lumra::logging
