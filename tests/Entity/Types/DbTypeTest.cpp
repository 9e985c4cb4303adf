/*
 * Checks the database kinds as an enumeration with two spellings: a lowercase text form that must
 * match exactly, and a constructor name whose reader allows spaces and parentheses around it.
 * Order, index, neighbours and runs all rest on the declaration order, from DBPostgres at 0 to
 * DBSqlWarehouse at 6. Moving a kind therefore changes the expected results of several tests at
 * once.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>

#include "Entity/Types/DbType.hpp"

namespace lumra::entity {
namespace {

using ::testing::ElementsAre;

TEST(DbTypeTest, TextFormsAndConstructorNamesRoundTrip) {
  struct Case {
    DBType kind;
    std::string_view text;
    std::string_view name;
  };
  const Case cases[] = {
      {DBType::DBPostgres, "postgres", "DBPostgres"},
      {DBType::DBRedshift, "redshift", "DBRedshift"},
      {DBType::DBGreenplum, "greenplum", "DBGreenplum"},
      {DBType::DBMySQL, "mysql", "DBMySQL"},
      {DBType::DBBigQuery, "bigquery", "DBBigQuery"},
      {DBType::DBSqlServer, "sqlserver", "DBSqlServer"},
      {DBType::DBSqlWarehouse, "sqlwarehouse", "DBSqlWarehouse"},
  };
  // Both spellings are checked in both directions, so two kinds with swapped texts would fail here
  // although they still round-trip.
  for (const auto& c : cases) {
    EXPECT_EQ(dbTypeText(c.kind), c.text);
    EXPECT_EQ(dbTypeFromText(c.text), c.kind) << c.text;
    EXPECT_EQ(showDBType(c.kind), c.name);
    EXPECT_EQ(readDBType(showDBType(c.kind)), c.kind) << c.name;
  }
}

TEST(DbTypeTest, TextFormIsExact) {
  // Nothing is trimmed or case-folded, and the constructor name is not accepted in place of the
  // text form.
  for (std::string_view text : {"MySQL", "MYSQL", "Mysql", " mysql", "mysql ", "", "DBMySQL"}) {
    EXPECT_EQ(dbTypeFromText(text), std::nullopt) << text;
  }
}

TEST(DbTypeTest, ReadByConstructorName) {
  for (std::string_view word :
       {"DBMySQL", "  DBMySQL  ", "((DBMySQL))", " ( ( DBMySQL ) ) ", "\tDBMySQL\n"}) {
    EXPECT_EQ(readDBType(word), DBType::DBMySQL) << word;
  }
  // Parentheses must balance and enclose one name, with nothing left over after it; empty
  // parentheses name no kind.
  for (std::string_view word : {"mysql", "dbmysql", "DBMySQL1", "DBMySQL x", "", "()", "(DBMySQL",
                                "DBMySQL)", "((DBMySQL)", "(DBMySQL) (DBMySQL)"}) {
    EXPECT_EQ(readDBType(word), std::nullopt) << word;
  }
}

TEST(DbTypeTest, OrderFollowsDeclaration) {
  std::vector<DBType> kinds{DBType::DBSqlWarehouse, DBType::DBPostgres, DBType::DBMySQL};
  std::sort(kinds.begin(), kinds.end());
  EXPECT_THAT(kinds, ElementsAre(DBType::DBPostgres, DBType::DBMySQL, DBType::DBSqlWarehouse));
}

TEST(DbTypeTest, IndexAndNeighbours) {
  // The bounds are written out, so adding a kind means changing this 6, the ranges in the messages
  // below and the count of the random test.
  for (int index = 0; index <= 6; ++index) {
    EXPECT_EQ(dbTypeIndex(dbTypeFromIndex(index)), index);
  }
  EXPECT_EQ(succDBType(DBType::DBMySQL), DBType::DBBigQuery);
  EXPECT_EQ(predDBType(DBType::DBMySQL), DBType::DBGreenplum);

  // Returns a plain marker when nothing is thrown, so a call that wrongly succeeds shows up as a
  // text mismatch.
  const auto messageOf = [](auto&& call) -> std::string {
    try {
      call();
    } catch (const DBTypeEnumError& e) {
      return e.what();
    }
    return "no error";
  };
  EXPECT_EQ(messageOf([] { dbTypeFromIndex(7); }),
            "toEnum{DBType}: tag (7) is outside of enumeration's range (0,6)");
  EXPECT_EQ(messageOf([] { dbTypeFromIndex(-1); }),
            "toEnum{DBType}: tag (-1) is outside of enumeration's range (0,6)");
  EXPECT_EQ(messageOf([] { succDBType(DBType::DBSqlWarehouse); }),
            "succ{DBType}: tried to take `succ' of last tag in enumeration");
  EXPECT_EQ(messageOf([] { predDBType(DBType::DBPostgres); }),
            "pred{DBType}: tried to take `pred' of first tag in enumeration");
}

TEST(DbTypeTest, Runs) {
  using enum DBType;
  EXPECT_THAT(dbTypesFrom(DBBigQuery), ElementsAre(DBBigQuery, DBSqlServer, DBSqlWarehouse));
  // The second kind sets the step and the run goes on to the end it heads for: 6, 3, 0 here, and
  // 0, 2, 4, 6 in the next check.
  EXPECT_THAT(dbTypesFromThen(DBSqlWarehouse, DBMySQL),
              ElementsAre(DBSqlWarehouse, DBMySQL, DBPostgres));
  EXPECT_THAT(dbTypesFromThen(DBPostgres, DBGreenplum),
              ElementsAre(DBPostgres, DBGreenplum, DBBigQuery, DBSqlWarehouse));
  EXPECT_THAT(dbTypesFromTo(DBRedshift, DBMySQL), ElementsAre(DBRedshift, DBGreenplum, DBMySQL));
  // Without a second kind the step is one upward, so a limit before the start gives an empty run.
  EXPECT_TRUE(dbTypesFromTo(DBMySQL, DBRedshift).empty());
  EXPECT_THAT(dbTypesFromThenTo(DBPostgres, DBGreenplum, DBBigQuery),
              ElementsAre(DBPostgres, DBGreenplum, DBBigQuery));
  EXPECT_THAT(dbTypesFromThenTo(DBSqlWarehouse, DBSqlServer, DBBigQuery),
              ElementsAre(DBSqlWarehouse, DBSqlServer, DBBigQuery));
  // The step goes up from 1 to 2 while the limit 0 lies behind the start, so not even the first
  // kind is yielded.
  EXPECT_TRUE(dbTypesFromThenTo(DBRedshift, DBGreenplum, DBPostgres).empty());
  // A zero step would never end; it yields the kind once.
  EXPECT_THAT(dbTypesFromThen(DBMySQL, DBMySQL), ElementsAre(DBMySQL));
  EXPECT_THAT(dbTypesFromThenTo(DBMySQL, DBMySQL, DBSqlServer), ElementsAre(DBMySQL));
}

TEST(DbTypeTest, RandomKindCoversAllSeven) {
  // The fixed seed gives the engine the same sequence in each run, so the result does not vary by
  // chance.
  std::mt19937 rng(7);
  std::set<DBType> seen;
  for (int draw = 0; draw < 1000; ++draw) seen.insert(randomDBType(rng));
  EXPECT_EQ(seen.size(), 7u);
}

}  // namespace
}  // namespace lumra::entity
