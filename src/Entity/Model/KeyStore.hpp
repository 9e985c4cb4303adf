#pragma once
// The narrow view of the entity store that delete cascades run on: select the keys of the rows
// whose column equals a value, delete a row by key, and a scope that makes a cascade all or
// nothing. SqliteKeyStore implements it on a borrowed SQLite connection.
//
// Table and column names come from the entity definitions only and are quoted as identifiers;
// values always travel as bound parameters.
// Threads: a store is used by one thread at a time, on its caller's connection.
#include <sqlite3.h>

#include <string_view>
#include <vector>

#include "Entity/Model/LeafCascade.hpp"
#include "Entity/Types/StoredValue.hpp"

namespace lumra::entity {

class KeyStore : public KeyDeleter {
 public:
  // The keyColumn values of every row of table whose filterColumn equals value, read in full
  // before the call returns (a null value matches nothing). Throws PersistenceError.
  virtual std::vector<PersistValue> selectKeys(std::string_view table, std::string_view keyColumn,
                                               std::string_view filterColumn,
                                               const PersistValue& value) = 0;
  // Opens the scope of one cascade, nested in the caller's transaction when there is one.
  // Throws PersistenceError.
  virtual void beginScope() = 0;
  // Keeps what the scope changed. Throws PersistenceError.
  virtual void commitScope() = 0;
  // Undoes what the scope changed and closes it; failures are not reported.
  virtual void rollbackScope() noexcept = 0;
};

// A KeyStore on a SQLite connection it borrows; the connection must outlive the store. The scope
// is a savepoint, so a cascade nests in a transaction the caller holds.
class SqliteKeyStore final : public KeyStore {
 public:
  explicit SqliteKeyStore(sqlite3* db) : db_(db) {}
  void deleteByKey(std::string_view table, std::string_view keyColumn,
                   const PersistValue& key) override;
  std::vector<PersistValue> selectKeys(std::string_view table, std::string_view keyColumn,
                                       std::string_view filterColumn,
                                       const PersistValue& value) override;
  void beginScope() override;
  void commitScope() override;
  void rollbackScope() noexcept override;

 private:
  sqlite3* db_;  // borrowed
};

}  // namespace lumra::entity
