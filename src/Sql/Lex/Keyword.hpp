#pragma once
// SQL keywords as scripts spell them: ASCII letters in any case.
// Threads: pure functions.
#include <cstddef>
#include <string_view>

namespace lumra::sql {

// Whether word spells keyword in any letter case. Requires: keyword is upper-case ASCII.
constexpr bool isKeyword(std::string_view word, std::string_view keyword) noexcept {
  if (word.size() != keyword.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    const char c = word[i];
    const char upper = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    if (upper != keyword[i]) return false;
  }
  return true;
}

// Whether word spells one of the keywords, as isKeyword does.
template <std::size_t N>
constexpr bool isAnyKeyword(std::string_view word, const std::string_view (&keywords)[N]) noexcept {
  for (const std::string_view keyword : keywords) {
    if (isKeyword(word, keyword)) return true;
  }
  return false;
}

}  // namespace lumra::sql
