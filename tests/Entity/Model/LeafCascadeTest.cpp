/*
 * Runs cascading deletes against a real in-memory SQLite database and checks which rows are left.
 * The fixture gives each test its own connection with freshly filled tables, so no test sees
 * another's deletes. Each test wraps that connection in a SqliteKeyStore, deletes by entity name
 * or by typed key, and reads the remaining keys back through column.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "Entity/Model/EntityCascade.hpp"
#include "Entity/Model/KeyStore.hpp"
#include "Entity/Model/LeafCascade.hpp"

namespace lumra::entity {
namespace {

// sqlite3_close_v2 puts off the actual close until outstanding statements are finalized, so
// destruction order does not make it fail.
struct SqliteClose {
  void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};

class LeafCascadeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sqlite3* raw = nullptr;
    sqlite3_open(":memory:", &raw);
    db_.reset(raw);
    exec("CREATE TABLE chart (bid TEXT PRIMARY KEY, dataset_bid TEXT)");
    exec("CREATE TABLE query_view_event (id INTEGER PRIMARY KEY, query_bid TEXT, user_bid TEXT)");
    exec("CREATE TABLE session (uuid TEXT PRIMARY KEY)");
    // Doubled quotes stand for one quote in SQL, so the third key is the text x' OR '1'='1.
    exec("INSERT INTO chart VALUES ('c1', 'd1'), ('c2', 'd1'), ('x'' OR ''1''=''1', 'd2')");
    exec("INSERT INTO query_view_event VALUES (1, 'q', 'u'), (2, 'q', 'u'), (3, 'q', 'u')");
  }
  void exec(const std::string& sql) {
    // ASSERT needs a function returning void, and on failure it leaves exec, not the caller.
    ASSERT_EQ(sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  }
  std::set<std::string> column(const std::string& sql) {
    std::set<std::string> out;
    // SQLite takes a plain function pointer, so the lambda captures nothing and gets the set
    // through the void pointer. Returning 0 continues with the next row. The selected column must
    // not be null, as its text becomes a std::string; integers arrive as text, such as "1".
    sqlite3_exec(
        db_.get(), sql.c_str(),
        [](void* target, int, char** values, char**) {
          static_cast<std::set<std::string>*>(target)->insert(values[0]);
          return 0;
        },
        &out, nullptr);
    return out;
  }
  std::unique_ptr<sqlite3, SqliteClose> db_;
};

TEST_F(LeafCascadeTest, DeletesExactlyTheKeyedRowAndRepeatsHarmlessly) {
  SqliteKeyStore store(db_.get());
  deleteCascade(store, EntityName::Chart, PersistText{"c1"});
  // Deleting a key that is already gone is no error and leaves the other rows alone.
  deleteCascade(store, EntityName::Chart, PersistText{"c1"});
  // The extra parentheses keep the commas in the braces from splitting the macro's arguments.
  EXPECT_EQ(column("SELECT bid FROM chart"), (std::set<std::string>{"c2", "x' OR '1'='1"}));

  // The three events share the same query and user, so only the id can single out row 2.
  deleteCascade(store, EntityName::QueryViewEvent, PersistInt64{2});
  EXPECT_EQ(column("SELECT id FROM query_view_event"), (std::set<std::string>{"1", "3"}));
}

TEST_F(LeafCascadeTest, KeyTravelsAsAParameter) {
  SqliteKeyStore store(db_.get());
  // Spliced into the statement, this key would make the condition true for every row. As a bound
  // value it matches just the one row that holds the same text.
  deleteCascade(store, EntityName::Chart, PersistText{"x' OR '1'='1"});
  EXPECT_EQ(column("SELECT bid FROM chart"), (std::set<std::string>{"c1", "c2"}));
}

TEST_F(LeafCascadeTest, TypedCascadesDeleteByTheKeysStoredForm) {
  const UUID session(0x0123456789abcdefULL, 0xfedcba9876543210ULL);
  // The stored form is lower-case hex with hyphens: the first number gives 01234567-89ab-cdef, the
  // second fedc-ba9876543210.
  exec("INSERT INTO session VALUES ('01234567-89ab-cdef-fedc-ba9876543210'), ('other')");
  SqliteKeyStore store(db_.get());
  deleteCascade<Session>(store, SessionKey{session});
  EXPECT_EQ(column("SELECT uuid FROM session"), std::set<std::string>{"other"});
  deleteCascade<QueryViewEvent>(store, QueryViewEventKey{SqlBackendKey{3}});
  deleteCascade<Chart>(store, ChartKey{Bid("c2")});
  EXPECT_EQ(column("SELECT id FROM query_view_event"), (std::set<std::string>{"1", "2"}));
  EXPECT_EQ(column("SELECT bid FROM chart"), (std::set<std::string>{"c1", "x' OR '1'='1"}));
}

TEST_F(LeafCascadeTest, StoreFailuresAreReported) {
  SqliteKeyStore store(db_.get());
  // SetUp creates no table for this entity, so the delete fails in SQLite and must surface as an
  // exception.
  EXPECT_THROW(deleteCascade(store, EntityName::RunBundle, PersistText{"r"}), PersistenceError);
  int leaves = 0;
  // Each true adds 1. The cast relies on the enumerators running from 0 to kEntityCount - 1
  // without gaps.
  for (std::size_t i = 0; i < kEntityCount; ++i) leaves += isLeafEntity(static_cast<EntityName>(i));
  EXPECT_EQ(leaves, 20);
}

}  // namespace
}  // namespace lumra::entity
