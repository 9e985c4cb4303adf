#include "Entity/Utf8Text.hpp"

#include "Entity/StoredValue.hpp"
#include "Support/Utf8.hpp"

namespace lumra::entity {

bool isStrictUtf8(std::string_view bytes) noexcept {
  for (std::size_t pos = 0; pos < bytes.size();) {
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const std::size_t length = support::utf8SequenceLength(bytes, pos);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

std::string lossyUtf8(std::string_view bytes) {
  // The stored-value text reading already decodes bytes this way; one rule for both.
  return textFromStoredValue(PersistByteString{std::string(bytes)}).value();
}

}  // namespace lumra::entity
