/*
 * Rewraps a database-specific value's content as bytes, a form the JSON field reader takes.
 */
#include "Entity/Model/StoredCodec.hpp"

namespace lumra::entity {

PersistValue jsonDocumentBytes(const PersistValue& value) {
  if (const auto* specific = value.get<PersistDbSpecific>())
    return PersistByteString{specific->value};
  return value;
}

}  // namespace lumra::entity
