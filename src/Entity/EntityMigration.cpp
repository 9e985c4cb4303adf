/*
 * Collects the planner's answer for each definition into one result, keeping definition order.
 */
#include "Entity/EntityMigration.hpp"

namespace lumra::entity {

MigrationResult entityMigration(SchemaPlanner& planner) {
  MigrationResult result;
  const auto& defs = entityDefinitions();
  for (const auto& def : defs) {
    auto planned = planner.migrate(defs, def);
    // A definition adds either errors or statements, so one result can hold both kinds from
    // different definitions.
    if (auto* errors = std::get_if<0>(&planned)) {
      result.errors.insert(result.errors.end(), errors->begin(), errors->end());
    } else {
      auto& statements = std::get<1>(planned);
      result.statements.insert(result.statements.end(), statements.begin(), statements.end());
    }
  }
  return result;
}

}  // namespace lumra::entity
