/*
 * Works out from the entity definitions which columns refer to which entity, then deletes a row by
 * first recursing into the rows that refer to it. The tables of dependants and key columns are
 * built on first use and indexed by EntityName. deleteCascade puts the whole recursion in one
 * store scope.
 */
#include "Entity/Model/EntityCascade.hpp"

#include <array>
#include <string>

namespace lumra::entity {
namespace {

std::array<std::vector<CascadeDependant>, kEntityCount> buildDependants() {
  std::array<std::vector<CascadeDependant>, kEntityCount> out;
  const std::vector<EntityDef>& defs = entityDefinitions();
  for (std::size_t parent = 0; parent < kEntityCount; ++parent) {
    for (std::size_t child = 0; child < kEntityCount; ++child) {
      // An integer key's id column refers to its own entity; that is no dependant.
      if (child == parent) continue;
      for (const FieldDef& field : defs[child].entityFields) {
        const auto* ref = std::get_if<ForeignRef>(&field.fieldReference);
        if (ref && ref->entity == defs[parent].entityModelName) {
          // The pointer leads into the static vector behind entityDefinitions(), which is not
          // changed once built, so it stays valid.
          out[parent].push_back({static_cast<EntityName>(child), &field});
        }
      }
    }
  }
  return out;
}

std::array<std::string, kEntityCount> buildKeyColumns() {
  std::array<std::string, kEntityCount> out;
  const std::vector<EntityDef>& defs = entityDefinitions();
  for (std::size_t i = 0; i < kEntityCount; ++i) {
    // Takes the first key field only, so natural keys must be single columns. RunBundle gives the
    // column of runBid, VersionApp gives id.
    out[i] = defs[i].hasNaturalKey() ? defs[i].keyFields().front().fieldDB : "id";
  }
  return out;
}

// The recursion ends because the declared references form no cycle between entities.
void cascadeRows(KeyStore& store, EntityName entity, const PersistValue& key) {
  for (const CascadeDependant& dependant : cascadeDependants(entity)) {
    // Keys are read in full before any nested delete runs on the same connection.
    const std::vector<PersistValue> keys =
        store.selectKeys(entityDef(dependant.entity).entityDB, cascadeKeyColumn(dependant.entity),
                         dependant.referenceField->fieldDB, key);
    for (const PersistValue& dependantKey : keys)
      cascadeRows(store, dependant.entity, dependantKey);
  }
  store.deleteByKey(entityDef(entity).entityDB, cascadeKeyColumn(entity), key);
}

}  // namespace

const std::vector<CascadeDependant>& cascadeDependants(EntityName parent) {
  static const auto dependants = buildDependants();
  return dependants[static_cast<std::size_t>(parent)];
}

const std::string& cascadeKeyColumn(EntityName entity) {
  static const auto columns = buildKeyColumns();
  return columns[static_cast<std::size_t>(entity)];
}

void deleteCascade(KeyStore& store, EntityName entity, const PersistValue& key) {
  store.beginScope();
  try {
    cascadeRows(store, entity, key);
    // Inside the try, so a failing commit is rolled back too.
    store.commitScope();
  } catch (...) {
    store.rollbackScope();
    throw;
  }
}

}  // namespace lumra::entity
