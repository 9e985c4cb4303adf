/*
 * Merges the planner's answers for the definitions into one result, and applies it only when it
 * holds no error and no unsafe statement. The same connection plans and executes, so planning
 * already happens inside the transaction. The pool variant only supplies the connection.
 */
#include "Entity/Model/EntityMigration.hpp"

namespace lumra::entity {

MigrationResult entityMigration(SchemaPlanner& planner) {
  MigrationResult result;
  const auto& defs = entityDefinitions();
  for (const auto& def : defs) {
    auto planned = planner.migrate(defs, def);
    if (auto* errors = std::get_if<0>(&planned)) {
      result.errors.insert(result.errors.end(), errors->begin(), errors->end());
    } else {
      auto& statements = std::get<1>(planned);
      result.statements.insert(result.statements.end(), statements.begin(), statements.end());
    }
  }
  return result;
}

namespace {

// Both checks finish before the first execute, so an unsafe statement in last place also stops
// those ahead of it.
void executeChecked(MigrationConnection& connection, const MigrationResult& result) {
  if (!result.errors.empty()) {
    std::string message = "The schema migration could not be planned:";
    for (const auto& error : result.errors) message += "\n" + error;
    throw MigrationRefused(message);
  }
  std::string unsafe;
  for (const auto& statement : result.statements) {
    if (statement.unsafe) unsafe += "\n" + statement.sql;
  }
  if (!unsafe.empty()) {
    throw MigrationRefused("The schema migration holds unsafe statements:" + unsafe);
  }
  for (const auto& statement : result.statements) {
    connection.announce(statement.sql);
    connection.execute(statement.sql);
  }
}

}  // namespace

void runEntityMigration(MigrationConnection& connection) {
  // Stands outside the try: a begin that throws has no transaction to roll back.
  connection.begin();
  try {
    executeChecked(connection, entityMigration(connection));
    connection.commit();
  } catch (...) {
    // As rollback is noexcept, the bare throw still passes on the first failure.
    connection.rollback();
    throw;
  }
}

void runEntityMigrationOnPool(MigrationPool& pool) {
  pool.withConnection([](MigrationConnection& connection) { runEntityMigration(connection); });
}

}  // namespace lumra::entity
