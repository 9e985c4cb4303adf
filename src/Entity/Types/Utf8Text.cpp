#include "Entity/Types/Utf8Text.hpp"

#include "Entity/Types/StoredValue.hpp"
#include "Support/Utf8.hpp"

namespace lumra::entity {

bool isStrictUtf8(std::string_view bytes) noexcept {
  return !support::firstInvalidUtf8(bytes).has_value();
}

std::string lossyUtf8(std::string_view bytes) {
  // The stored-value text reading already decodes bytes this way; one rule for both.
  return textFromStoredValue(PersistByteString{std::string(bytes)}).value();
}

}  // namespace lumra::entity
