#pragma once
// The schema migration of the data model: plans, for every definition in schema order, what the
// relational persistence layer says brings a database in line with it, and runs the plan inside
// one transaction. Nothing in this process runs it; the persistence layer that plans and applies
// statements sits behind SchemaPlanner, MigrationConnection and MigrationPool.
// Threads: one migration uses its connection from the calling thread only.
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "Entity/Model/EntityDefinitions.hpp"
#include "Support/Error.hpp"

namespace lumra::entity {

struct PlannedStatement {
  bool unsafe = false;
  std::string sql;
  friend bool operator==(const PlannedStatement&, const PlannedStatement&) = default;
};

struct MigrationResult {
  std::vector<std::string> errors;           // definition order
  std::vector<PlannedStatement> statements;  // definition order
};

// The persistence layer's planning of one definition against a connected database.
class SchemaPlanner {
 public:
  virtual ~SchemaPlanner() = default;
  // Error texts, or the statements that bring the database in line with definition. Reads the
  // database and changes nothing; a connection failure is thrown.
  virtual std::variant<std::vector<std::string>, std::vector<PlannedStatement>> migrate(
      const std::vector<EntityDef>& allDefinitions, const EntityDef& definition) = 0;
};

// entityMigration: plans every definition, first to last, handing the planner the whole list each
// time; errors of one definition do not stop the planning of the next. Executes nothing.
MigrationResult entityMigration(SchemaPlanner& planner);

// One connection of the persistence layer with its transaction and its announcing runner.
class MigrationConnection : public SchemaPlanner {
 public:
  virtual void begin() = 0;
  virtual void commit() = 0;
  // Never throws: a rollback that fails leaves the connection to the layer's own recovery.
  virtual void rollback() noexcept = 0;
  // Executes one planned statement; throws on a database failure.
  virtual void execute(const std::string& sql) = 0;
  // Reports a statement about to be executed (the runner's announcing mode).
  virtual void announce(const std::string& sql) = 0;
};

// A pool of connections; lends one for the whole of use and takes it back afterwards, also when
// use throws.
class MigrationPool {
 public:
  virtual ~MigrationPool() = default;
  virtual void withConnection(const std::function<void(MigrationConnection&)>& use) = 0;
};

// The plan held an error text or an unsafe statement; nothing was executed. The message lists
// the error texts, or the unsafe statements, one a line.
class MigrationRefused : public support::Error {
 public:
  explicit MigrationRefused(const std::string& message)
      : support::Error(support::ErrorKind::Conflict, message) {}
};

// runEntityMigration: in one transaction, plans the migration, refuses it (MigrationRefused) when
// it holds an error or an unsafe statement, else announces and executes each statement in order
// and commits. Any failure rolls the transaction back and is rethrown.
void runEntityMigration(MigrationConnection& connection);
// runEntityMigrationOnPool: runEntityMigration on one connection borrowed for the whole run.
void runEntityMigrationOnPool(MigrationPool& pool);

}  // namespace lumra::entity
