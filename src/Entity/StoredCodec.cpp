/*
 * Compares case-insensitive texts and turns database-specific values into plain byte strings,
 * passing other stored values through unchanged.
 */
#include "Entity/StoredCodec.hpp"

namespace lumra::entity {

namespace {

// Folds ASCII letters only; other bytes, including those of UTF-8 sequences, must match exactly.
char foldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool operator==(const CIText& a, const CIText& b) {
  if (a.original.size() != b.original.size()) return false;
  for (std::size_t i = 0; i < a.original.size(); ++i) {
    if (foldAscii(a.original[i]) != foldAscii(b.original[i])) return false;
  }
  return true;
}

PersistValue jsonDocumentBytes(const PersistValue& value) {
  if (const auto* specific = value.get<PersistDbSpecific>()) return PersistByteString{specific->value};
  return value;
}

}  // namespace lumra::entity
