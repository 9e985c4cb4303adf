#pragma once
// The schema migration of the data model: plans, for every definition in schema order, what the
// relational persistence layer says brings a database in line with it. Nothing in this process
// runs it; the persistence layer that plans and applies statements sits behind SchemaPlanner.
// Threads: one migration uses its planner from the calling thread only.
#include <string>
#include <variant>
#include <vector>

#include "Entity/EntityDefinitions.hpp"

namespace lumra::entity {

struct PlannedStatement {
  bool unsafe = false;
  std::string sql;
  friend bool operator==(const PlannedStatement&, const PlannedStatement&) = default;
};

struct MigrationResult {
  std::vector<std::string> errors;             // definition order
  std::vector<PlannedStatement> statements;    // definition order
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

}  // namespace lumra::entity
