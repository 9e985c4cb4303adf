#pragma once
// The delete cascade of the twenty leaf entities, which no column of any entity refers to: the
// cascade removes the entity's own row by key and touches nothing else. The cascades of the nine
// referred-to entities select the keys of the referring rows and end here.
//
// The store is reached through the narrow KeyDeleter interface; SqliteKeyDeleter implements it on
// a borrowed SQLite connection. The key always travels as a bound parameter.
// Threads: a deleter is used by one thread at a time, on its caller's connection and transaction.
#include <sqlite3.h>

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

// Runs the deletes on a SQLite connection it borrows; the connection must outlive the deleter.
class SqliteKeyDeleter final : public KeyDeleter {
 public:
  explicit SqliteKeyDeleter(sqlite3* db) : db_(db) {}
  void deleteByKey(std::string_view table, std::string_view keyColumn,
                   const PersistValue& key) override;

 private:
  sqlite3* db_;  // borrowed
};

// True for the twenty entities that no column refers to.
bool isLeafEntity(EntityName entity);

// deleteCascade of a leaf: deletes the row of the entity's table whose key column holds key (the
// single stored value of the entity's keyToValues). A key with no row deletes nothing and is not
// reported. Throws PersistenceError from the store, and support::Error (Internal) when asked for
// an entity that is not a leaf.
void deleteLeafCascade(KeyDeleter& store, EntityName entity, const PersistValue& key);

}  // namespace lumra::entity
