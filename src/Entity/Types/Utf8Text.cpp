#include "Entity/Types/Utf8Text.hpp"

#include "Entity/Types/StoredValue.hpp"
#include "Support/Utf8.hpp"

namespace lumra::entity {

bool isStrictUtf8(std::string_view bytes) noexcept {
  return !support::firstInvalidUtf8(bytes).has_value();
}

std::string lossyUtf8(std::string_view bytes) { return support::lossyUtf8(bytes); }

}  // namespace lumra::entity
