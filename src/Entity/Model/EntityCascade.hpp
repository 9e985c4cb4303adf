#pragma once
// deleteCascade typed by entity: the leaf cascade of a record type, given its key. The cascades
// of the entities other rows refer to select the referring keys and end here.
// Threads: as the KeyDeleter it is given.
#include "Entity/Model/LeafCascade.hpp"
#include "Entity/Model/PersistEntity.hpp"

namespace lumra::entity {

// Deletes the row of R's table whose key column holds key; a key with no row deletes nothing.
// Throws PersistenceError from the store, and support::Error (Internal) for an entity other rows
// refer to, whose cascade is not a leaf's.
template <EntityRecord R>
void deleteCascade(KeyDeleter& store, const typename RecordTraits<R>::Key& key) {
  deleteLeafCascade(store, RecordTraits<R>::entity, keyToValues(key).front());
}

}  // namespace lumra::entity
