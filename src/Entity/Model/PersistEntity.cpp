/*
 * Builds the failure texts that the row and key readings return, picks the field name a key's
 * failure quotes, and throws the shared unique-constraint error.
 */
#include "Entity/Model/PersistEntity.hpp"

namespace lumra::entity {

std::string fieldFailureText(std::string_view field, std::string_view inner) {
  std::string out = "field ";
  out += field;
  out += ": ";
  out += inner;
  return out;
}

std::string hideReceivedText(std::string_view failure, const PersistValue& received) {
  std::string out(failure);
  const std::string shown = showPersistValue(received);
  // The search matches showPersistValue's output character for character, so a reading must quote
  // the value through that same display for the mask to replace it.
  const std::size_t at = out.find(shown);
  if (at != std::string::npos) out.replace(at, shown.size(), showPersistValueHidingText(received));
  return out;
}

std::string lengthFailureText(std::string_view entity, std::string_view operation,
                              std::span<const PersistValue> values, bool hideText) {
  std::string out(entity);
  out += ": ";
  out += operation;
  out += " failed on: ";
  const std::vector<PersistValue> list(values.begin(), values.end());
  out += hideText ? showPersistValuesHidingText(list) : showPersistValues(list);
  return out;
}

std::string_view keyFieldName(const EntityDef& def) {
  // A natural key's id refers to a composite, whose first column gives the name; front() needs
  // that list to be non-empty.
  if (const auto* composite = std::get_if<CompositeRef>(&def.entityId.fieldReference)) {
    return composite->composite->compositeFields.front().fieldModelName;
  }
  return def.entityId.fieldModelName;
}

void throwDegenerateUnique() {
  throw support::Error(support::ErrorKind::Internal, "Degenerate case, should never happen");
}

}  // namespace lumra::entity
