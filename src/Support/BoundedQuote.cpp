#include "Support/BoundedQuote.hpp"

namespace lumra::support {

std::string boundedQuote(std::string_view value) {
  if (value.size() <= kMaxQuotedBytes) return std::string(value);
  std::size_t cut = kMaxQuotedBytes;
  while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) --cut;
  return std::string(value.substr(0, cut)) + "... (" + std::to_string(value.size()) + " bytes)";
}

}  // namespace lumra::support
