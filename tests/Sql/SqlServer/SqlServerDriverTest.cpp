// The SQL Server driver end to end through the driver manager and a scripted stand-in driver
// (FakeOdbcDriver.cpp) that answers with the shapes SQL Server's results take over ODBC: sysname
// columns as WVARCHAR, an INTEGER is_unique, unnamed expression columns, an unsigned tinyint.
// No SQL Server can run here, so what the server itself would answer is never checked.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Cache/ResultCache.hpp"
#include "Run/CreateRun.hpp"
#include "Run/ExecuteRun.hpp"
#include "Sql/Connect/Connect.hpp"
#include "Sql/OdbcDriver/OdbcConnStrFor.hpp"
#include "Sql/OdbcDriver/OdbcSession.hpp"
#include "Sql/SqlServer/FakeOdbcScript.hpp"
#include "Sql/SqlServer/SqlServerDriver.hpp"
#include "Sql/SqlServer/SqlServerSchemaSql.hpp"

namespace lumra::sql {
namespace {

using entity::DBType;
using testfake::FakeAnswer;
using testfake::FakeCell;
using testfake::FakeColumn;
using testfake::FakeDiag;
using testfake::FakeOdbcScript;

// The script of the driver the driver manager loads: the same file opened here is the same
// loaded object. Never closed; the driver manager may still hold it.
FakeOdbcScript& fakeScript() {
  // The lambda runs once, on the first call, and later calls reuse its pointer. If it throws, the
  // static stays uninitialised and the next call tries again, so a missing library fails each test
  // that asks rather than only the first.
  static FakeOdbcScript* script = [] {
    // RTLD_NOW resolves the library's symbols at load, so a missing one is reported here and not
    // in the middle of a later call. RTLD_LOCAL keeps its symbols out of the process-wide lookup,
    // where ODBC function names are also the driver manager's.
    void* library = ::dlopen(LUMRA_FAKE_ODBC_DRIVER, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) throw std::runtime_error(::dlerror());
    // The lookup by plain name works because the function is declared extern "C" and so has no
    // mangled name.
    auto* entry = reinterpret_cast<FakeOdbcScript* (*)()>(::dlsym(library, "lumraFakeOdbcScript"));
    if (entry == nullptr) throw std::runtime_error(::dlerror());
    return entry();
  }();
  return *script;
}

// The stream is not checked: a file that can't be opened reads as an empty string, which the
// caller notices when the text lacks its expected ending.
std::string golden(const std::string& name) {
  std::ifstream in(std::string(LUMRA_SOURCE_DIR) + "/tests/Sql/SqlServer/golden/" + name);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// isUnsigned keeps its default of false, as it has no meaning for a text column.
FakeColumn sysname(std::string name) { return {std::move(name), SQL_WVARCHAR}; }

// Naming the parameter type makes each literal one cell. A bare brace pair of two literals can
// otherwise match std::string's constructor from two iterators.
std::vector<FakeCell> texts(std::initializer_list<FakeCell> cells) { return cells; }

// A result set with a header and no rows. This differs from FakeAnswer{}, which has no columns and
// so stands for a statement without a result. Tests copy it and fill in rows.
const FakeAnswer kEmptyTables{std::nullopt, {sysname("table_schema"), sysname("table_name")}, {}};

// Rows must hold ten cells in the order of these columns, since cells are matched by position.
// is_unique has to stay last: the metadata test reaches it through columns.back() to change its
// type.
FakeAnswer metadataAnswer(std::vector<std::vector<FakeCell>> rows) {
  FakeAnswer answer;
  answer.columns = {{"tag", SQL_VARCHAR},
                    sysname("constraint_schema"),
                    sysname("constraint_name"),
                    sysname("table_schema"),
                    sysname("table_name"),
                    sysname("column_name"),
                    sysname("referenced_table_schema"),
                    sysname("referenced_table_name"),
                    sysname("referenced_column_name"),
                    {"is_unique", SQL_INTEGER}};
  answer.rows = std::move(rows);
  return answer;
}

// Each test scripts its answers, opens a connection, runs statements and then reads back what the
// driver recorded. The script is one object for the whole process, so tests sharing a process must
// run one after another, and an answer must be set before the statement that needs it is sent.
class SqlServerDriverTest : public ::testing::Test {
 protected:
  // The variable is set anew for each test because one test unsets it. openStatements is not
  // reset, so a handle left over from one test also fails the check in TearDown for those that
  // follow in the same process.
  void SetUp() override {
    ::setenv(std::string(kSqlServerOdbcDriverVariable).c_str(), LUMRA_FAKE_ODBC_DRIVER, 1);
    FakeOdbcScript& script = fakeScript();
    // Held to the end of the function. No ODBC call may be made while it is held: the driver takes
    // the same mutex, which is not recursive, and the call would block for good.
    std::lock_guard<std::mutex> lock(script.mutex);
    script.answers.clear();
    script.connectFailure.reset();
    script.connectionStrings.clear();
    script.statements.clear();
    // The connection's status probe sends exactly this text, so without this answer rcStatus would
    // have no scripted reply to read.
    script.answers["select 1"] = FakeAnswer{std::nullopt, {{"", SQL_INTEGER}}, {{"1"}}};
  }

  // This also runs after an ASSERT has ended the test body early, so a handle count above zero can
  // be a consequence of an earlier failure in the same test.
  void TearDown() override {
    FakeOdbcScript& script = fakeScript();
    std::lock_guard<std::mutex> lock(script.mutex);
    EXPECT_EQ(script.openStatements, 0) << "a statement handle was left allocated";
  }

  // An answer already set for the same text is replaced, which lets a test change the server's
  // behaviour while a connection is open. The lock ends with the call, before the driver needs it.
  static void answer(const std::string& sql, FakeAnswer answer) {
    std::lock_guard<std::mutex> lock(fakeScript().mutex);
    fakeScript().answers[sql] = std::move(answer);
  }

  // The copy is made under the lock, so the caller can compare it at leisure; statements sent
  // later don't appear in it.
  static std::vector<std::string> statements() {
    std::lock_guard<std::mutex> lock(fakeScript().mutex);
    return fakeScript().statements;
  }

  // A connection attempt that the driver refuses is recorded too, so the size counts attempts that
  // reached the driver, not connections that succeeded.
  static std::vector<std::string> connectionStrings() {
    std::lock_guard<std::mutex> lock(fakeScript().mutex);
    return fakeScript().connectionStrings;
  }

  // Failure to connect is thrown, as OdbcConnectionError or OdbcConnStrError, not returned. On
  // success the caller has to end the connection with rcClose.
  static RawConnection open(DBType kind = DBType::DBSqlServer) {
    return connectSqlServer({}, "shop", kind, "127.0.0.1", "1433", "shop", "sa", "secret");
  }

  // Runs a listing from start to end and gathers its batches into one vector. The first failure is
  // returned in place of the items read before it, so a caller never sees a partial list.
  template <class T>
  static Outcome<std::vector<T>> drain(const Listing<T>& listing) {
    // Declared before the stream, so that the stream is destroyed first and the resources it may
    // still use are released after it.
    ResourceScope scope;
    auto stream = listing(scope);
    std::vector<T> items;
    for (;;) {
      auto batch = stream->next();
      if (batch.isFailure()) return std::move(batch).failure();
      // A success without a batch marks the end. An empty batch would not: it adds nothing and the
      // loop goes on.
      if (!batch.result()) return items;
      for (T& item : *batch.result()) items.push_back(std::move(item));
    }
  }

  // The scope ends on return, which is possible because the outcome holds the rows themselves and
  // not a stream still to be read.
  static Outcome<QueryRows> preview(const RawConnection& conn, const SchemaPath& path) {
    ResourceScope scope;
    return conn.rcPreview(path)(scope);
  }
};

TEST_F(SqlServerDriverTest, SchemaTextsAreSentExactlyAsStored) {
  answer(sqlServerTablesSql(), kEmptyTables);
  // An answer without any columns: the listing is expected to take it as an empty list and not as
  // malformed data.
  answer(sqlServerColumnsSql(), FakeAnswer{});
  answer(sqlServerMetadataSql(), metadataAnswer({}));
  RawConnection conn = open();
  ASSERT_TRUE(drain(conn.rcTables).isResult());
  ASSERT_TRUE(drain(conn.rcColumns).isResult());
  ResourceScope scope;
  ASSERT_TRUE(conn.rcMetadata(scope).isResult());
  ASSERT_TRUE(drain(conn.rcTables).isResult());  // sent again: nothing is kept between runs
  conn.rcClose();

  const std::vector<std::string> sent = statements();
  // Four runs gave four statements, so connecting sends none of its own. The ASSERT also guards
  // the indexing below.
  ASSERT_EQ(sent.size(), 4U);
  // Stored with a line feed after each line; sent without the last one.
  const std::pair<std::string, std::size_t> expected[] = {
      {golden("tables.sql"), 317}, {golden("columns.sql"), 146}, {golden("metadata.sql"), 2157}};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& [stored, length] = expected[i];
    // An unreadable golden file fails here, as an empty string has no such ending. For tables.sql
    // the stored text has 318 bytes; without its last line feed 317 are left to match the text
    // sent.
    ASSERT_TRUE(stored.ends_with(";\n")) << "golden file " << i;
    EXPECT_EQ(sent[i], stored.substr(0, stored.size() - 1));
    EXPECT_EQ(sent[i].size(), length);
  }
  EXPECT_EQ(sent[3], sent[0]);
  EXPECT_TRUE(sent[0].starts_with("SELECT\n  t.table_schema,"));
  EXPECT_TRUE(sent[1].ends_with("ORDER BY 1, 2;"));
  EXPECT_TRUE(sent[2].starts_with("select\n"));
  EXPECT_TRUE(sent[2].ends_with("i.index_id;"));
  // With no line feed at the end, 56 of them separate 57 lines.
  EXPECT_EQ(std::count(sent[2].begin(), sent[2].end(), '\n'), 56);
}

TEST_F(SqlServerDriverTest, ListingsDecodeRowsStrictly) {
  FakeAnswer tables = kEmptyTables;
  // The second name holds a quote and a dot, and must come back unchanged: listings return bare
  // names, and quoting is applied only when a preview builds its statement.
  tables.rows = {texts({"dbo", "orders"}), texts({"sales", "we\"ird.name"})};
  answer(sqlServerTablesSql(), tables);
  FakeAnswer columns{std::nullopt,
                     {sysname("table_schema"), sysname("table_name"), sysname("column_name"),
                      sysname("data_type")},
                     {}};
  // The column name carries the type it was given, so the map built below shows directly which
  // type name led to which ColumnType.
  for (const char* type : {"int", "nvarchar", "datetime2", "bit", "decimal", "money"}) {
    columns.rows.push_back(texts({"dbo", "orders", std::string("c_") + type, type}));
  }
  answer(sqlServerColumnsSql(), columns);
  RawConnection conn = open();

  EXPECT_EQ(drain(conn.rcTables).result(),
            (std::vector<TableItem>{{"dbo", "orders"}, {"sales", "we\"ird.name"}}));
  using enum ColumnType;
  std::map<std::string, ColumnType> types;
  const Outcome<std::vector<ColumnItem>> listed = drain(conn.rcColumns);
  ASSERT_TRUE(listed.isResult()) << listed.failure().message;
  for (const ColumnItem& c : listed.result()) types[c.columnName] = c.columnType;
  // Listings classify by type name, and the outcome differs from that of a query's header: bit is
  // BinaryType here but SQL_BIT is BoolType there, and decimal is DoubleType here but SQL_DECIMAL
  // is NumericType there.
  EXPECT_EQ(types, (std::map<std::string, ColumnType>{{"c_int", IntType},
                                                      {"c_nvarchar", TextType},
                                                      {"c_datetime2", TimeType},
                                                      {"c_bit", BinaryType},
                                                      {"c_decimal", DoubleType},
                                                      {"c_money", OtherType}}));

  // One NULL after six good rows. The whole listing has to fail, and its message shows only the
  // offending row, not those before it.
  columns.rows.push_back({"dbo", "orders", "c_null", std::nullopt});
  answer(sqlServerColumnsSql(), columns);
  const Outcome<std::vector<ColumnItem>> malformed = drain(conn.rcColumns);
  ASSERT_TRUE(malformed.isFailure());
  EXPECT_EQ(malformed.failure().message,
            "Querying the database's column list yielded malformed data[TextValue \"dbo\","
            "TextValue \"orders\",TextValue \"c_null\",NullValue]");
  conn.rcClose();
}

TEST_F(SqlServerDriverTest, MetadataFoldsIntegerFlagsAndKeepsSameNamedIndexesApart) {
  // Builds one row in the column order of metadataAnswer, with every schema as "dbo". The
  // referenced schema follows the referenced table: when refTable is NULL, so is the schema, as
  // for primary keys and indexes.
  auto key = [](const char* tag, FakeCell name, const char* table, const char* column,
                FakeCell refTable, FakeCell refColumn, const char* unique) {
    return std::vector<FakeCell>{
        tag,      "dbo",     std::move(name), "dbo", table, column, refTable ? "dbo" : FakeCell{},
        refTable, refColumn, unique};
  };
  answer(sqlServerMetadataSql(),
         metadataAnswer({
             key("PRIMARY", std::nullopt, "lines", "order_id", std::nullopt, std::nullopt, "1"),
             key("PRIMARY", std::nullopt, "lines", "line_no", std::nullopt, std::nullopt, "1"),
             key("FOREIGN", "FK_lines_orders", "lines", "order_id", "orders", "id", "0"),
             key("INDEX", "UQ_orders_code", "orders", "code", std::nullopt, std::nullopt, "1"),
             // Index names are unique per table only.
             key("INDEX", "IX_placed", "orders", "placed", std::nullopt, std::nullopt, "0"),
             key("INDEX", "IX_placed", "lines", "placed", std::nullopt, std::nullopt, "0"),
         }));
  RawConnection conn = open();
  ResourceScope scope;
  const Outcome<Metadata> metadata = conn.rcMetadata(scope);
  ASSERT_TRUE(metadata.isResult()) << metadata.failure().message;
  const Metadata& m = metadata.result();
  // Two rows with the same table and no constraint name fold into one key. The columns form a set,
  // so line_no comes before order_id although the rows came the other way round.
  EXPECT_EQ(m.mPrimaryKeys.at(SchemaPath{"dbo", "lines"}).pkColumnSet,
            (std::set<std::string>{"line_no", "order_id"}));
  // Foreign keys are found by the constraint's own schema and name; the table they belong to is in
  // the value.
  const ForeignKey& fk = m.mForeignKeys.at(SchemaPath{"dbo", "FK_lines_orders"});
  EXPECT_EQ(fk.fkTable, (SchemaPath{"dbo", "lines"}));
  EXPECT_EQ(fk.fkReferencedTable, (SchemaPath{"dbo", "orders"}));
  EXPECT_EQ(fk.fkColumnPairs, (std::set<FKColPair>{{"order_id", "id"}}));
  EXPECT_TRUE(m.mIndexes.at(SchemaPath{"dbo", "UQ_orders_code"}).iUniqueIdx);
  // The first index of this name to arrive keeps the plain key. The next, on another table, gets
  // its table's name in front, "lines.IX_placed", so that neither overwrites the other.
  EXPECT_EQ(m.mIndexes.at(SchemaPath{"dbo", "IX_placed"}).iIndexedTable,
            (SchemaPath{"dbo", "orders"}));
  const Index& second = m.mIndexes.at(SchemaPath{"dbo", "lines.IX_placed"});
  EXPECT_EQ(second.iIndexedTable, (SchemaPath{"dbo", "lines"}));
  EXPECT_FALSE(second.iUniqueIdx);

  // A server answering the flag as bit instead of int: the whole listing fails, showing the row.
  FakeAnswer bitFlag = metadataAnswer(
      {key("INDEX", "IX_placed", "orders", "placed", std::nullopt, std::nullopt, "1")});
  // Only the declared type changes. The cell is still "1", but it now decodes as a boolean, which
  // is not accepted where an integer is expected.
  bitFlag.columns.back().sqlType = SQL_BIT;
  answer(sqlServerMetadataSql(), bitFlag);
  const Outcome<Metadata> malformed = conn.rcMetadata(scope);
  ASSERT_TRUE(malformed.isFailure());
  EXPECT_EQ(malformed.failure().message,
            "Querying the database for metadata yielded malformed data[TextValue \"INDEX\","
            "TextValue \"dbo\",TextValue \"IX_placed\",TextValue \"dbo\",TextValue \"orders\","
            "TextValue \"placed\",NullValue,NullValue,NullValue,BoolValue True]");
  conn.rcClose();
}

TEST_F(SqlServerDriverTest, QueryNamesUnnamedColumnsAndDecodesSqlServerValues) {
  const std::string sql = "select 1, name, tiny, flag, at, id, price, ratio, body, raw, missing";
  // The value must arrive whole, however many reads it takes; the comparison with row[8] fails if
  // even one of the 100,000 characters is lost.
  const std::string longText(100000, 'x');
  // The answer depends only on the statement's exact text; its columns need not agree with the
  // select list. The binary cell is built with an explicit length because its first byte is zero
  // and would otherwise end the string. The timestamp's seconds, 12.5, are expected back as
  // 12,500,000,000,000, a count of picoseconds.
  answer(sql, FakeAnswer{std::nullopt,
                         {{"", SQL_INTEGER},
                          sysname("name"),
                          {"tiny", SQL_TINYINT, true},
                          {"flag", SQL_BIT},
                          {"at", SQL_TYPE_TIMESTAMP},
                          {"id", SQL_GUID},
                          {"price", SQL_DECIMAL},
                          {"ratio", SQL_REAL},
                          {"", SQL_WLONGVARCHAR},
                          {"raw", SQL_VARBINARY},
                          {"missing", SQL_INTEGER}},
                         {{"1", "caf\xC3\xA9", "200", "2", "2016-02-30 10:11:12.5",
                           "6f9619ff-8b86-d011-b42d-00c04fc964ff", "12.50", "0.1", longText,
                           std::string("\x00\xff", 2), std::nullopt}}});
  RawConnection conn = open();
  QueryStart start = conn.rcQuery(sql);
  ResourceScope scope;
  Outcome<QueryResult> result = start.result(scope);
  ASSERT_TRUE(result.isResult()) << result.failure().message;
  using enum ColumnType;
  // An unnamed column is named after its position counted from one: the first becomes c1 and the
  // ninth c9. Named columns in between still count.
  EXPECT_EQ(result.result().header, (QueryHeader{{"c1", IntType},
                                                 {"name", TextType},
                                                 {"tiny", IntType},
                                                 {"flag", BoolType},
                                                 {"at", TimestampType},
                                                 {"id", OtherType},
                                                 {"price", NumericType},
                                                 {"ratio", DoubleType},
                                                 {"c9", TextType},
                                                 {"raw", BinaryType},
                                                 {"missing", IntType}}));
  // This moves the result away, so the header has to be checked before it, and the scope must
  // outlive the read.
  Outcome<QueryRows> rows = readQueryRows(std::move(result).result());
  ASSERT_TRUE(rows.isResult()) << rows.failure().message;
  ASSERT_EQ(rows.result().rows.size(), 1U);
  const Row& row = rows.result().rows[0];
  ASSERT_EQ(row.size(), 11U);
  EXPECT_EQ(row[0], SqlValue(IntValue{1}));
  EXPECT_EQ(row[1], SqlValue(TextValue{"caf\xC3\xA9"}));
  // The unsigned mark matters here: the byte for 200 read as a signed one would be -56.
  EXPECT_EQ(row[2], SqlValue(IntValue{200}));
  // The cell was "2": any nonzero value such as this is expected to read as true, not only 1.
  EXPECT_EQ(row[3], SqlValue(BoolValue{true}));
  // February 30th is clamped to the month's last day; the fraction is kept.
  EXPECT_EQ(row[4], SqlValue(TimestampValue{{2016, 2, 29}, {10, 11, 12'500'000'000'000}}));
  EXPECT_EQ(row[5], SqlValue(OtherValue{"6f9619ff-8b86-d011-b42d-00c04fc964ff"}));
  // Compared as shown text: the cell "12.50" loses its trailing zero.
  EXPECT_EQ(showSqlValue(row[6]), "NumericValue 12.5");
  EXPECT_EQ(row[7], SqlValue(DoubleValue{0.1}));  // a real reads as its shortest text
  EXPECT_EQ(row[8], SqlValue(TextValue{longText}));
  EXPECT_EQ(row[9], SqlValue(BinaryValue{"0x00FF"}));  // a varbinary's bytes as hex text
  EXPECT_EQ(row[10], SqlValue(NullValue{}));
  conn.rcClose();
}

TEST_F(SqlServerDriverTest, CancelBeforeTheStartSendsNothingAndAnEarlyCloseFreesTheConnection) {
  RawConnection conn = open();
  // rcQuery only prepares the start; the statement goes out with result(). That leaves room for
  // the cancel below to come first.
  QueryStart canceled = conn.rcQuery("select 1");
  canceled.cancel();
  ResourceScope scope;
  const Outcome<QueryResult> result = canceled.result(scope);
  // A cancel before the start is no failure: the caller gets an empty result, and only end() tells
  // that the statement was not sent.
  ASSERT_TRUE(result.isResult()) << result.failure().message;
  EXPECT_TRUE(result.result().header.empty());
  EXPECT_EQ(canceled.end().unsent, Unsent::Canceled);
  EXPECT_TRUE(statements().empty());

  FakeAnswer big{std::nullopt, {{"n", SQL_INTEGER}}, {}};
  for (int i = 0; i < 5000; ++i) big.rows.push_back({std::to_string(i)});
  answer("select n from big", big);
  Outcome<QueryResult> started = conn.rcQuery("select n from big").result(scope);
  ASSERT_TRUE(started.isResult());
  ASSERT_TRUE(started.result().rows->next().isResult());
  // Only one batch has been read, so most of the 5000 rows are still to come when the stream is
  // closed. The status probe that follows runs its own statement on this connection.
  ASSERT_TRUE(started.result().rows->close().isResult());
  EXPECT_EQ(conn.rcStatus(), ConnectionStatus::ConnectionOk);
  conn.rcClose();
}

TEST_F(SqlServerDriverTest, PreviewSendsDoubleQuotedNamesAndReadsEveryRow) {
  // A quote inside a name is doubled and the whole name quoted, so we"ird.name becomes
  // "we""ird.name". The dot stays within the quotes and does not split the name.
  const std::string sql = R"(select top 1000 * from "dbo"."we""ird.name")";
  FakeAnswer table{std::nullopt, {{"id", SQL_INTEGER}, {"", SQL_INTEGER}}, {}};
  for (int i = 0; i < 1000; ++i) table.rows.push_back({std::to_string(i), std::nullopt});
  answer(sql, table);
  answer(R"(select top 1000 * from "dbo"."empty")", FakeAnswer{std::nullopt, {sysname("a")}, {}});
  answer(
      R"(select top 1000 * from "dbo"."absent")",
      FakeAnswer{FakeDiag{"42S02", 208, "[FreeTDS][SQL Server]Invalid object name 'dbo.absent'."},
                 {},
                 {}});
  RawConnection conn = open();

  const Outcome<QueryRows> rows = preview(conn, SchemaPath{"dbo", "we\"ird.name"});
  ASSERT_TRUE(rows.isResult()) << rows.failure().message;
  EXPECT_EQ(rows.result().header,
            (QueryHeader{{"id", ColumnType::IntType}, {"c2", ColumnType::IntType}}));
  // The 1000 rows match the statement's own limit, so the preview must not stop at a first batch.
  EXPECT_EQ(rows.result().rows.size(), 1000U);
  EXPECT_EQ(rows.result().rows.back(), (Row{IntValue{999}, NullValue{}}));

  const Outcome<QueryRows> empty = preview(conn, SchemaPath{"dbo", "empty"});
  ASSERT_TRUE(empty.isResult());
  EXPECT_EQ(empty.result(), (QueryRows{{{"a", ColumnType::TextType}}, {}}));

  const Outcome<QueryRows> absent = preview(conn, SchemaPath{"dbo", "absent"});
  ASSERT_TRUE(absent.isFailure());
  // The server's error number is put in front, and the bracketed tags at the start of the message
  // are dropped.
  EXPECT_EQ(absent.failure().message, "ERROR 208: Invalid object name 'dbo.absent'.");

  // The exact list shows that a preview sends one statement and nothing besides, even when that
  // statement fails.
  EXPECT_EQ(statements(), (std::vector<std::string>{sql, R"(select top 1000 * from "dbo"."empty")",
                                                    R"(select top 1000 * from "dbo"."absent")"}));
  conn.rcClose();
}

// A batch's statement shows its first result set; a later statement that fails fails it, and
// the connection takes the next statement either way.
TEST_F(SqlServerDriverTest, ABatchTakesEveryResultAndFailsWithALaterStatement) {
  const FakeColumn n{"n", SQL_INTEGER};
  answer("select 1 n; select 2 n", FakeAnswer{std::nullopt, {n}, {{"1"}}, {{{"2"}, {"3"}}}, {}});
  // The first statement's row arrives before the error of the second is known. The error only
  // shows once the remaining results have been taken.
  answer("select 1 n; select 1/0",
         FakeAnswer{
             std::nullopt,
             {n},
             {{"1"}},
             std::nullopt,
             FakeDiag{"22012", 8134, "[FreeTDS][SQL Server]Divide by zero error encountered."}});
  RawConnection conn = open();
  struct Case {
    std::string sql;
    std::optional<std::string> failure;
  };
  // Both batches run on the same connection, one after the other, so the second also shows that
  // the first left nothing pending.
  for (const Case& c :
       {Case{"select 1 n; select 2 n", std::nullopt},
        Case{"select 1 n; select 1/0", "ERROR 8134: Divide by zero error encountered."}}) {
    const Outcome<QueryRows> rows = collectConnectionRows(conn, c.sql);
    if (c.failure) {
      ASSERT_TRUE(rows.isFailure()) << c.sql << " served as a result";
      EXPECT_EQ(rows.failure().message, *c.failure);
    } else {
      ASSERT_TRUE(rows.isResult()) << c.sql << ": " << rows.failure().message;
      // Only the first result set is served; the rows "2" and "3" belong to the second and must
      // not be appended.
      EXPECT_EQ(rows.result().rows, (std::vector<Row>{{IntValue{1}}}));
    }
    EXPECT_EQ(conn.rcStatus(), ConnectionStatus::ConnectionOk) << c.sql;
  }
  // The result set left out is in the statement's end once its rows have ended.
  ResourceScope scope;
  QueryStart start = conn.rcQuery("select 1 n; select 2 n");
  Outcome<QueryResult> result = start.result(scope);
  ASSERT_TRUE(result.isResult()) << result.failure().message;
  ASSERT_TRUE(readQueryRows(std::move(result).result(), start.end).isResult());
  // This counts result sets, not rows: the one left out holds two rows and still counts as 1.
  EXPECT_EQ(start.end().furtherResultSets, 1u);
  EXPECT_TRUE(start.end().ranToEnd);
  conn.rcClose();
}

// The run reads what the server did with each statement from the driver's end, as it does for
// every driver: the result sets left out, a later statement's error after the rows (whatever its
// SQLSTATE, as long as the server raised it), a read stopped at the row cap before its end (the
// driver streams its rows: nothing says the server had finished it, nor that it undid it), and a
// cancel that came before anything was sent. A read whose rows all came in the driver's first
// batch ran to its end, whatever the run keeps of them.
TEST_F(SqlServerDriverTest, TheRunReadsWhatTheServerDidWithEachStatement) {
  const FakeColumn n{"n", SQL_INTEGER};
  answer("exec two", FakeAnswer{std::nullopt, {n}, {{"1"}}, {{{"2"}}}, {}});
  answer("exec raising", FakeAnswer{std::nullopt,
                                    {n},
                                    {{"1"}},
                                    std::nullopt,
                                    FakeDiag{"HY000", 50000, "[FreeTDS][SQL Server]boom"}});
  // Here the diagnostic has native number 0 and comes from the driver manager, not from the
  // server. As no statement failed on the server, the run is expected to count it as a success.
  answer("exec declined", FakeAnswer{std::nullopt,
                                     {n},
                                     {{"1"}},
                                     std::nullopt,
                                     FakeDiag{"IM001", 0, "[unixODBC]Driver does not support"}});
  // More rows than the driver reads at once, so that the run stops them before their end.
  FakeAnswer many{std::nullopt, {n}, {}};
  for (int i = 0; i < 1500; ++i) many.rows.push_back({std::to_string(i)});
  answer("select n from many", many);
  const std::filesystem::path root = std::filesystem::temp_directory_path() /
                                     ("lumra-sqlserver-run-" + std::to_string(::getpid()));
  const cache::ResultCache cache(root, 20, [](support::Json) {});
  run::RunServices services{&cache};
  // A cap of 2 cuts both the 1500-row result and the 3-row one below. The two differ only in
  // whether the statement had ended when the cap took effect, and hence in their notices.
  services.maxResultRows = 2;
  // Each call has its own registry and connection, so runs can't affect one another except through
  // the script. The close function is handed over with the connection; nothing here calls it
  // directly.
  const auto runOf = [&](const std::string& text, bool cancelled) {
    run::RunRegistry registry;
    auto cell = registry.newCell(run::createRun({}, DBType::DBSqlServer,
                                                entity::UserId{entity::newRandomBid()},
                                                entity::QueryId{entity::newRandomBid()}, text));
    // Signalled before executeRun starts, so the run finds the cancel already in place and has no
    // moment in which it could send.
    if (cancelled) cell->read()->rsCancel->signal();
    RawConnection raw = open();
    run::executeRun(Connection{{}, raw.rcClose, raw}, {}, services, *cell);
    const auto state = cell->read();
    std::vector<entity::Dataset> datasets;
    // Follows the order of the run's statements. A statement without a dataset makes at() throw
    // instead of passing unnoticed.
    for (const entity::Statement& statement : state->rsRun.statements) {
      datasets.push_back(state->rsDatasets.at(run::datasetKey(statement)));
    }
    return datasets;
  };
  std::vector<entity::Dataset> datasets;
  for (const std::string text :
       {"exec two", "exec raising", "exec declined", "select n from many"}) {
    const std::vector<entity::Dataset> ran = runOf(text, false);
    ASSERT_EQ(ran.size(), 1u) << text;
    datasets.push_back(ran[0]);
  }
  EXPECT_EQ(datasets[0].state, entity::DatasetState::DSSuccess);
  EXPECT_EQ(datasets[0].notices, std::vector<std::string>{run::furtherResultSetsNotice(1)});
  EXPECT_EQ(datasets[1].state, entity::DatasetState::DSError);
  EXPECT_EQ(datasets[1].message, "ERROR 50000: boom");
  EXPECT_EQ(datasets[1].rowCount, 1) << "the rows before the error stand";
  EXPECT_EQ(datasets[2].state, entity::DatasetState::DSSuccess) << "the driver's own refusal";
  EXPECT_EQ(datasets[3].state, entity::DatasetState::DSSuccess);
  EXPECT_EQ(datasets[3].rowCount, 2);
  EXPECT_EQ(datasets[3].notices,
            std::vector<std::string>{
                "The statement was stopped at the row limit after its first 2 rows, before it ran "
                "to its end on the database; what it changed until then was not undone."});

  // Three rows fit into the driver's first batch, so the end is known although the run keeps two.
  answer("select n from few", FakeAnswer{std::nullopt, {n}, {{"1"}, {"2"}, {"3"}}});
  const std::vector<entity::Dataset> few = runOf("select n from few", false);
  ASSERT_EQ(few.size(), 1u);
  EXPECT_EQ(few[0].notices,
            std::vector<std::string>{"The statement ran to its end on the database, and what it "
                                     "changed was kept; the result shows its first 2 rows."});

  // The record still holds the statements of the runs above, so the count before the cancelled run
  // is what the later one is compared with.
  const std::size_t sent = statements().size();
  const std::vector<entity::Dataset> cancelled = runOf("exec two", true);
  for (const entity::Dataset& d : cancelled) {
    EXPECT_EQ(d.state, entity::DatasetState::DSCanceled);
    EXPECT_EQ(d.notices, std::vector<std::string>{});
  }
  EXPECT_EQ(statements().size(), sent) << "a statement reached the server after the cancel";
  std::filesystem::remove_all(root);
}

// A connection cut off while a statement's rows are read, with rows still to come (this driver
// streams them): the server may have gone on with the statement, or not, and its end says that
// this is not known.
TEST_F(SqlServerDriverTest, ACutWhileTheRowsAreReadLeavesTheOutcomeUnknown) {
  FakeAnswer lost{std::nullopt, {{"n", SQL_INTEGER}}, {}};
  for (int i = 0; i < 1500; ++i) lost.rows.push_back({std::to_string(i)});
  // The failure comes in place of the end, after all 1500 rows, so the first batch is still read
  // normally.
  lost.fetchFailure = FakeDiag{"08S01", 20004, "[FreeTDS][SQL Server]Read from the server failed"};
  answer("select n from lost", lost);
  RawConnection conn = open();
  // rcCutOff can be empty, and calling an empty function would throw; this checks that the
  // connection offers one before it is used below.
  ASSERT_TRUE(conn.rcCutOff);
  QueryStart start = conn.rcQuery("select n from lost");
  ResourceScope scope;
  Outcome<QueryResult> result = start.result(scope);
  ASSERT_FALSE(result.isFailure()) << result.failure().message;
  Outcome<std::optional<RowBatch>> first = result.result().rows->next();
  ASSERT_FALSE(first.isFailure()) << first.failure().message;
  ASSERT_TRUE(first.result());
  // If the first batch held everything, the statement would have ended before the cut and the test
  // would show nothing.
  ASSERT_LT(first.result()->size(), 1500u) << "all rows came in the first batch";
  conn.rcCutOff();
  bool failed = false;
  // The bound keeps the test finite if the stream neither fails nor ends. An orderly end leaves
  // failed at false, so the check after the loop reports it.
  for (int batch = 0; batch < 10 && !failed; ++batch) {
    Outcome<std::optional<RowBatch>> more = result.result().rows->next();
    failed = more.isFailure();
    if (!failed && !more.result()) break;
  }
  EXPECT_TRUE(failed) << "the read did not fail";
  (void)result.result().rows->close();
  // Releases the statement before its end is read, so that end() is asked once the statement is
  // over.
  scope.cleanup();
  const StatementEnd end = start.end();
  EXPECT_TRUE(end.outcomeUnknown);
  EXPECT_FALSE(end.ranToEnd);
  conn.rcClose();
}

TEST_F(SqlServerDriverTest, StatusProbesAnewEachTime) {
  RawConnection conn = open();
  EXPECT_EQ(conn.rcStatus(), ConnectionStatus::ConnectionOk);
  EXPECT_EQ(conn.rcStatus(), ConnectionStatus::ConnectionOk);
  // Replaces the probe's answer while the connection stays open. A status remembered from the two
  // calls before would still be ConnectionOk.
  answer("select 1", FakeAnswer{FakeDiag{"08S01", 20004,
                                         "[FreeTDS][SQL Server]Read from the "
                                         "server failed"},
                                {},
                                {}});
  EXPECT_EQ(conn.rcStatus(), ConnectionStatus::ConnectionBad);
  // Three calls, three probes: the failing one is recorded as well.
  EXPECT_EQ(statements(), (std::vector<std::string>(3, "select 1")));
  conn.rcClose();
}

TEST_F(SqlServerDriverTest, ConnectFailuresCarryTheDriversWordsWithoutItsTags) {
  {
    // The inner block ends this lock before open() is called, since connecting enters the driver,
    // which needs the same mutex.
    std::lock_guard<std::mutex> lock(fakeScript().mutex);
    fakeScript().connectFailure =
        FakeDiag{"28000", 18456, "[FreeTDS][SQL Server]Login failed for user 'sa'."};
  }
  try {
    open();
    ADD_FAILURE() << "connected";
  } catch (const OdbcConnectionError& e) {
    EXPECT_STREQ(e.what(), "ERROR 18456: Login failed for user 'sa'.");
  }
  ::unsetenv(std::string(kSqlServerOdbcDriverVariable).c_str());
  // With the variable unset there is no driver name for the connection string, so both kinds fail
  // while building it. The scripted connect failure is not reached, and the one recorded attempt
  // is the refused login above.
  for (DBType kind : {DBType::DBSqlServer, DBType::DBSqlWarehouse}) {
    EXPECT_THROW(open(kind), OdbcConnStrError);
  }
  EXPECT_EQ(connectionStrings().size(), 1U) << "no attempt without a driver name";
}

// The dispatch sends both kinds down one road: the same connection string, the same statements
// and the same results.
TEST_F(SqlServerDriverTest, SqlWarehouseBehavesAsSqlServer) {
  FakeAnswer tables = kEmptyTables;
  tables.rows = {texts({"dbo", "orders"})};
  struct Seen {
    std::vector<std::string> connectionStrings, statements;
    std::vector<TableItem> tables;
    QueryRows preview;
    ConnectionStatus status;
  };
  std::vector<Seen> seen;
  for (DBType kind : {DBType::DBSqlServer, DBType::DBSqlWarehouse}) {
    // Clears the records so that each kind's are its own. It clears the answers too, which is why
    // they are set again after it.
    SetUp();
    answer(sqlServerTablesSql(), tables);
    answer(R"(select top 1000 * from "dbo"."orders")",
           FakeAnswer{std::nullopt, {{"", SQL_INTEGER}}, {{"7"}}});
    ConnectionInfo info;
    info.ciNickname = "shop";
    info.ciType = kind;
    info.ciHost = "127.0.0.1";
    info.ciPort = "1433";
    info.ciDatabase = "shop";
    info.ciUser = "sa";
    info.ciPassword = "secret";
    // Unlike open(), this returns a variant, so a failed connection shows as another alternative
    // and not as an exception.
    RawConnectResult connected = tryConnectByKind({}, info);
    ASSERT_TRUE(std::holds_alternative<RawConnection>(connected)) << entity::dbTypeText(kind);
    const RawConnection& conn = std::get<RawConnection>(connected);
    // The outcomes are copied out before the next round's SetUp empties the script. Both rounds
    // make the same calls in the same order, as the statement lists are compared in order.
    Seen s;
    s.status = conn.rcStatus();
    s.tables = drain(conn.rcTables).result();
    s.preview = preview(conn, SchemaPath{"dbo", "orders"}).result();
    conn.rcClose();
    s.connectionStrings = connectionStrings();
    s.statements = statements();
    seen.push_back(std::move(s));
  }
  ASSERT_EQ(seen.size(), 2U);
  EXPECT_EQ(seen[0].connectionStrings, seen[1].connectionStrings);
  // One entry means that the probe, the listing and the preview shared a single connection.
  ASSERT_EQ(seen[0].connectionStrings.size(), 1U);
  EXPECT_NE(seen[0].connectionStrings[0].find(std::string(";Driver=") + LUMRA_FAKE_ODBC_DRIVER +
                                              ";Option=0;Port=1433;"),
            std::string::npos)
      << seen[0].connectionStrings[0];
  EXPECT_EQ(seen[0].statements, seen[1].statements);
  EXPECT_EQ(seen[0].tables, seen[1].tables);
  EXPECT_EQ(seen[0].preview, seen[1].preview);
  // Checks the content itself, because two previews that were wrong in the same way would still be
  // equal to each other.
  EXPECT_EQ(seen[1].preview, (QueryRows{{{"c1", ColumnType::IntType}}, {{IntValue{7}}}}));
  EXPECT_EQ(seen[1].status, ConnectionStatus::ConnectionOk);
}

}  // namespace
}  // namespace lumra::sql
