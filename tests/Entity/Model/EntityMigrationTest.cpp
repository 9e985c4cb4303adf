#include <gtest/gtest.h>

#include <functional>

#include "Entity/Model/EntityMigration.hpp"

namespace lumra::entity {
namespace {

// Plans one statement per table, and an error instead for "team".
class RecordingPlanner final : public SchemaPlanner {
 public:
  // The variant holds either error texts or statements. The flag in a statement is what makes the
  // runner refuse it when true, so false here lets the plan through.
  std::variant<std::vector<std::string>, std::vector<PlannedStatement>> migrate(
      const std::vector<EntityDef>& all, const EntityDef& def) override {
    // Noted before the error is returned, so the table that cannot be planned counts as a call
    // too.
    listSizes.push_back(all.size());
    if (def.entityDB == "team") return std::vector<std::string>{"team: cannot plan"};
    return std::vector<PlannedStatement>{{false, "CREATE " + def.entityDB}};
  }
  std::vector<std::size_t> listSizes;
};

TEST(EntityMigrationTest, PlansEveryDefinitionInOrderDespiteErrors) {
  RecordingPlanner planner;
  const MigrationResult result = entityMigration(planner);
  // As many calls as there are definitions, and each was given the full list, not just the tables
  // still to come.
  EXPECT_EQ(planner.listSizes, std::vector<std::size_t>(kEntityCount, kEntityCount));
  EXPECT_EQ(result.errors, std::vector<std::string>{"team: cannot plan"});
  // One fewer than the tables, because team gave an error instead. ASSERT stops the test before
  // the elements are accessed.
  ASSERT_EQ(result.statements.size(), kEntityCount - 1);
  EXPECT_EQ(result.statements.front().sql, "CREATE user");
  EXPECT_EQ(result.statements[1].sql, "CREATE session");
  EXPECT_EQ(result.statements.back().sql, "CREATE run_query_job");
}

// Records what the runner does; plans "CREATE <table>" for each table, or what planFor says.
class RecordingConnection final : public MigrationConnection {
 public:
  // Left empty it selects the default plan; a test sets it to bring in errors or flagged
  // statements.
  std::function<std::variant<std::vector<std::string>, std::vector<PlannedStatement>>(
      const EntityDef&)>
      planFor;
  std::vector<std::string> log;
  bool failExecute = false;

  std::variant<std::vector<std::string>, std::vector<PlannedStatement>> migrate(
      const std::vector<EntityDef>&, const EntityDef& def) override {
    if (planFor) return planFor(def);
    return std::vector<PlannedStatement>{{false, "CREATE " + def.entityDB}};
  }
  void begin() override { log.push_back("begin"); }
  void commit() override { log.push_back("commit"); }
  void rollback() noexcept override { log.push_back("rollback"); }
  void execute(const std::string& sql) override {
    // Thrown before the log entry, so a failed statement leaves no "execute" line.
    if (failExecute) throw support::Error(support::ErrorKind::External, "disk full");
    log.push_back("execute " + sql);
  }
  void announce(const std::string& sql) override { log.push_back("announce " + sql); }
};

TEST(EntityMigrationTest, RunExecutesThePlanInOneTransaction) {
  RecordingConnection connection;
  runEntityMigration(connection);
  // One begin and one commit, plus an announcement and an execution for each table, the
  // announcement first.
  ASSERT_EQ(connection.log.size(), 2 + 2 * kEntityCount);
  EXPECT_EQ(connection.log.front(), "begin");
  EXPECT_EQ(connection.log[1], "announce CREATE user");
  EXPECT_EQ(connection.log[2], "execute CREATE user");
  EXPECT_EQ(connection.log.back(), "commit");
}

TEST(EntityMigrationTest, RunRefusesErrorsAndUnsafeStatementsAndRollsBackFailures) {
  using Plan = std::variant<std::vector<std::string>, std::vector<PlannedStatement>>;
  // The first plan reports an error for one table, the second flags the statement of one table.
  // All other tables get ordinary statements.
  const std::vector<std::function<Plan(const EntityDef&)>> refused{
      [](const EntityDef& def) -> Plan {
        if (def.entityDB == "chart") return std::vector<std::string>{"chart: odd column"};
        return std::vector<PlannedStatement>{{false, "CREATE " + def.entityDB}};
      },
      [](const EntityDef& def) -> Plan {
        return std::vector<PlannedStatement>{{def.entityDB == "run", "DROP " + def.entityDB}};
      },
  };
  for (const auto& plan : refused) {
    RecordingConnection connection;
    connection.planFor = plan;
    EXPECT_THROW(runEntityMigration(connection), MigrationRefused);
    // Nothing was announced or executed, not even for tables planned without trouble: the whole
    // plan is judged before its first statement runs.
    EXPECT_EQ(connection.log, (std::vector<std::string>{"begin", "rollback"}));
  }
  RecordingConnection failing;
  failing.failExecute = true;
  // The connection's own error comes through the rollback to the caller.
  EXPECT_THROW(runEntityMigration(failing), support::Error);
  EXPECT_EQ(failing.log.back(), "rollback");
}

TEST(EntityMigrationTest, PoolLendsOneConnectionForTheWholeRun) {
  struct Pool final : MigrationPool {
    RecordingConnection connection;
    int lent = 0;
    void withConnection(const std::function<void(MigrationConnection&)>& use) override {
      ++lent;
      use(connection);
    }
  } pool;
  runEntityMigrationOnPool(pool);
  // A single loan keeps begin, statements and commit on the same connection, which one transaction
  // requires.
  EXPECT_EQ(pool.lent, 1);
  EXPECT_EQ(pool.connection.log.back(), "commit");
}

}  // namespace
}  // namespace lumra::entity
