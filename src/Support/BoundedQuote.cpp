/*
 * Limits how much of a value is quoted; the length in the note is the uncut one.
 */
#include "Support/BoundedQuote.hpp"

#include "Support/Utf8.hpp"

namespace lumra::support {

std::string boundedQuote(std::string_view value) {
  if (value.size() <= kMaxQuotedBytes) return std::string(value);
  return std::string(utf8Prefix(value, kMaxQuotedBytes)) + "... (" + std::to_string(value.size()) +
         " bytes)";
}

}  // namespace lumra::support
