#pragma once
// What the delete cascades need beside the definitions: the store's failure, the delete by key,
// and which of the entities no column of any entity refers to (the twenty leaves, whose cascade
// removes only their own row; EntityCascade.hpp has the cascades themselves).
//
// The store is reached through the narrow KeyDeleter interface (KeyStore.hpp has the SQLite
// implementation). The key always travels as a bound parameter.
// Threads: a deleter is used by one thread at a time, on its caller's connection and transaction.
#include <string>
#include <string_view>

#include "Entity/Model/EntityDefinitions.hpp"
#include "Entity/Types/StoredValue.hpp"
#include "Support/Error.hpp"

namespace lumra::entity {

// A failure the store reported for a delete; it reaches the caller unchanged.
class PersistenceError : public support::Error {
 public:
  explicit PersistenceError(const std::string& message)
      : support::Error(support::ErrorKind::External, message) {}
};

// Deletes the rows of a table whose key column equals a key. Names come from the definitions only.
class KeyDeleter {
 public:
  virtual ~KeyDeleter() = default;
  // Throws PersistenceError when the store refuses the statement.
  virtual void deleteByKey(std::string_view table, std::string_view keyColumn,
                           const PersistValue& key) = 0;
};

// True for the twenty entities that no column refers to.
bool isLeafEntity(EntityName entity);

}  // namespace lumra::entity
