/*
 * Runs the migration over a recording planner and checks that a definition that fails to plan adds
 * its error while the others still yield statements in schema order.
 */
#include "Entity/EntityMigration.hpp"

#include <gtest/gtest.h>

namespace lumra::entity {
namespace {

// Plans one statement per table, and an error instead for "team".
class RecordingPlanner final : public SchemaPlanner {
 public:
  std::variant<std::vector<std::string>, std::vector<PlannedStatement>> migrate(
      const std::vector<EntityDef>& all, const EntityDef& def) override {
    // Recorded before the error return, so the failing table counts too.
    listSizes.push_back(all.size());
    if (def.entityDB == "team") return std::vector<std::string>{"team: cannot plan"};
    return std::vector<PlannedStatement>{{false, "CREATE " + def.entityDB}};
  }
  std::vector<std::size_t> listSizes;
};

TEST(EntityMigrationTest, PlansEveryDefinitionInOrderDespiteErrors) {
  RecordingPlanner planner;
  const MigrationResult result = entityMigration(planner);
  // The parentheses make kEntityCount elements of value kEntityCount: one call per definition,
  // each handed the full list.
  EXPECT_EQ(planner.listSizes, std::vector<std::size_t>(kEntityCount, kEntityCount));
  EXPECT_EQ(result.errors, std::vector<std::string>{"team: cannot plan"});
  ASSERT_EQ(result.statements.size(), kEntityCount - 1);
  EXPECT_EQ(result.statements.front().sql, "CREATE user");
  // team comes between user and session in the schema, and its error leaves no gap.
  EXPECT_EQ(result.statements[1].sql, "CREATE session");
  EXPECT_EQ(result.statements.back().sql, "CREATE run_query_job");
}

}  // namespace
}  // namespace lumra::entity
