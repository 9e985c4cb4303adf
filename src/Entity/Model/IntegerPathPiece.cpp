#include "Entity/Model/IntegerPathPiece.hpp"

#include <charconv>
#include <string>
#include <system_error>

#include "Support/BoundedQuote.hpp"

namespace lumra::entity {

Read<std::int64_t> integerFromPathPiece(std::string_view text) {
  using R = Read<std::int64_t>;
  const std::string quoted = "`" + support::boundedQuote(text) + "'";
  std::size_t first = 0;
  if (first < text.size() && (text[first] == '+' || text[first] == '-')) ++first;
  std::size_t end = first;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  if (end == first) {
    return R::failure("could not parse: " + quoted + " (input does not start with a digit)");
  }
  if (end != text.size()) return R::failure("could not parse: " + quoted);
  // from_chars takes a "-" but not a "+".
  const std::size_t from = text.front() == '+' ? 1 : 0;
  std::int64_t number = 0;
  const auto [ptr, ec] = std::from_chars(text.data() + from, text.data() + text.size(), number);
  if (ec != std::errc() || ptr != text.data() + text.size()) {
    return R::failure("out of bounds: " + quoted +
                      " (should be between -9223372036854775808 and 9223372036854775807)");
  }
  return number;
}

}  // namespace lumra::entity
