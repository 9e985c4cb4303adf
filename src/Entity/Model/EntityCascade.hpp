#pragma once
// The delete cascades of the data model: deleting one row after every row that refers to it,
// each of those through its own entity's cascade.
//
// The dependants of an entity are the entities with a column referring to it, in schema order
// (each column in field order); a nullable reference matches only a present key. For each
// dependant the cascade reads the keys of the matching rows in full, then runs that entity's
// cascade on each key in turn (depth first), and finally deletes the row itself by key. The whole
// cascade runs in one store scope: a failure anywhere rolls back every row it deleted and reaches
// the caller unchanged. Ownership is not consulted (a folder's cascade removes every query filed
// in it, whoever owns it), so a caller checks the requester's rights to the parent first.
// Threads: runs on the caller's thread and store connection.
#include <vector>

#include "Entity/Model/KeyStore.hpp"
#include "Entity/Model/PersistEntity.hpp"

namespace lumra::entity {

// One step of a parent's cascade: the dependant entity and its column holding the parent's key.
struct CascadeDependant {
  EntityName entity;
  const FieldDef* referenceField;  // into the dependant's definition
};

// The dependants of an entity in the order its cascade visits them; empty for a leaf.
const std::vector<CascadeDependant>& cascadeDependants(EntityName parent);

// The column a row of the entity is deleted by: its natural key's column, else "id".
const std::string& cascadeKeyColumn(EntityName entity);

// Deletes the row of the entity's table whose key column holds key (the single stored value of
// the entity's keyToValues) and everything that refers to it. A key with no row still removes
// the rows that refer to it and reports nothing. Throws PersistenceError from the store, after
// the scope has been rolled back.
void deleteCascade(KeyStore& store, EntityName entity, const PersistValue& key);

template <EntityRecord R>
void deleteCascade(KeyStore& store, const typename RecordTraits<R>::Key& key) {
  deleteCascade(store, RecordTraits<R>::entity, keyToValues(key).front());
}

}  // namespace lumra::entity
