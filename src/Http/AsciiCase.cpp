/*
 * Both functions lower one byte at a time through the same helper, so they agree on which letters
 * are equal.
 */
#include "Http/AsciiCase.hpp"

#include <algorithm>
#include <cctype>

namespace lumra::http {

namespace {

char lowered(char c) noexcept {
  // tolower is undefined for negative values other than EOF, hence the cast.
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

}  // namespace

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lowered(c);
  return out;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return lowered(x) == lowered(y);
         });
}

}  // namespace lumra::http
