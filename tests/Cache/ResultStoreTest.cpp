#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <csignal>
#include <ctime>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <thread>

#include "Cache/CacheSql.hpp"
#include "Cache/CacheTestDir.hpp"
#include "Cache/CrashingVfs.hpp"
#include "Cache/ResultSource.hpp"
#include "Cache/ResultStore.hpp"
#include "Cache/SqliteDb.hpp"
#include "Entity/Types/ValueTooLarge.hpp"
#include "TestSupport/Bounded.hpp"
#include "TestSupport/Process.hpp"
#include "TestSupport/Require.hpp"
#include "TestSupport/SmallFileSystem.hpp"

namespace lumra::cache {

// Failures name the state rather than its bytes.
void PrintTo(StoredRows stored, std::ostream* out) {
  constexpr const char* kNames[] = {"Whole", "Cut", "Unmarked", "InUse", "Damaged"};
  *out << kNames[static_cast<int>(stored)];
}

namespace {

using namespace std::chrono;
using entity::Column;
using entity::ColumnKind;
using entity::Field;

class ResultStoreTest : public CacheTestDir {
 protected:
  std::filesystem::path db() const { return dir() / "results.sqlite3"; }

  std::int64_t store(const std::vector<Column>& columns, const std::vector<CacheRow>& rows,
                     RowsEnd end = RowsEnd::AtTheirEnd) {
    ResultStore s = ResultStore::create(db(), columns);
    EXPECT_FALSE(s.append(rows).has_value());
    return s.finish(end);
  }

  // Every row of a stream, or the failure text prefixed with "FAIL ".
  static std::pair<std::vector<CacheRow>, std::string> drain(CacheRowStream& stream) {
    std::vector<CacheRow> rows;
    for (;;) {
      auto pulled = stream.next();
      if (pulled.isFailure()) return {rows, "FAIL " + pulled.failure().message};
      if (!pulled.result()) return {rows, ""};
      for (CacheRow& row : *pulled.result()) rows.push_back(std::move(row));
    }
  }

  std::vector<std::string> indexNames() const {
    sqlite3* raw = nullptr;
    sqlite3_open(db().c_str(), &raw);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(raw, "SELECT name FROM sqlite_master WHERE type='index' ORDER BY name", -1,
                       &statement, nullptr);
    std::vector<std::string> names;
    while (sqlite3_step(statement) == SQLITE_ROW) {
      names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    }
    sqlite3_finalize(statement);
    sqlite3_close(raw);
    return names;
  }
};

const entity::UtcTime kEpoch{};

TEST_F(ResultStoreTest, RoundTripsEveryKindWithNulls) {
  const std::vector<Column> columns{
      {"t", ColumnKind::TextT}, {"n", ColumnKind::NumberT}, {"d", ColumnKind::DateT}};
  std::vector<CacheRow> rows;
  for (int i = 0; i < 1500; ++i) {  // several batches
    rows.push_back(
        {i % 3 == 0 ? Field{entity::NullF{}} : Field{entity::TextF{fmt::format("r{}", i)}},
         i % 4 == 0 ? Field{entity::NullF{}} : Field{entity::NumberF{i * -0.25}},
         i % 5 == 0 ? Field{entity::NullF{}}
                    : Field{entity::DateF{kEpoch + microseconds(i * 1'000'001LL - 7)}}});
  }
  EXPECT_EQ(store(columns, rows), 1500);
  auto all = sourceAllRows(db(), columns);
  auto [back, failure] = drain(*all);
  EXPECT_EQ(failure, "");
  EXPECT_EQ(back, rows);
}

TEST_F(ResultStoreTest, BadRowStopsTheStoreAndLeavesAnEmptyTable) {
  const std::vector<Column> columns{{"t", ColumnKind::TextT}, {"n", ColumnKind::NumberT}};
  const CacheRow good{entity::TextF{"a"}, entity::NumberF{1}};
  {
    ResultStore s = ResultStore::create(db(), columns);
    EXPECT_FALSE(s.append(std::vector<CacheRow>(3, good)).has_value());
    auto failure = s.append(std::vector<CacheRow>{{entity::TextF{"short"}}});
    ASSERT_TRUE(failure.has_value());
    EXPECT_TRUE(failure->message.starts_with("Arity mismatch in SQLite Table: "))
        << failure->message;
    EXPECT_EQ(s.append(std::vector<CacheRow>{good}), failure);
  }
  auto [rows, failure] = drain(*sourceAllRows(db(), columns));
  EXPECT_EQ(failure, "");
  EXPECT_TRUE(rows.empty());
  // Storing again replaces the file.
  EXPECT_EQ(store(columns, {good}), 1);
  EXPECT_EQ(drain(*sourceAllRows(db(), columns)).first.size(), 1u);
  EXPECT_EQ(store(columns, {}), 0);
  EXPECT_TRUE(drain(*sourceAllRows(db(), columns)).first.empty());
}

// Rows are inserted many to a statement, as many as the width allows (one for the widest), and
// whatever the appends' sizes, every row reads back in its place.
TEST_F(ResultStoreTest, RowsOfAnyWidthReadBackInOrderWhateverTheAppendsHold) {
  const ColumnKind kinds[] = {ColumnKind::TextT, ColumnKind::NumberT, ColumnKind::DateT};
  const struct {
    std::size_t width;
    int rows;
  } cases[] = {{1, 1234}, {8, 1234}, {167, 120}, {600, 60}};
  for (const auto& c : cases) {
    std::vector<Column> columns;
    for (std::size_t i = 0; i < c.width; ++i) {
      columns.push_back({fmt::format("c{}", i), kinds[i % 3]});
    }
    const auto cell = [&](int r, std::size_t i) -> Field {
      const int v = r * 7 + static_cast<int>(i);
      if (v % 11 == 0) return entity::NullF{};
      switch (kinds[i % 3]) {
        case ColumnKind::TextT:
          return entity::TextF{fmt::format("r{}c{}", r, i)};
        case ColumnKind::NumberT:
          return entity::NumberF{v * -0.5};
        case ColumnKind::DateT:
          return entity::DateF{kEpoch + microseconds(v * 1'000'003LL)};
      }
      return entity::NullF{};
    };
    std::vector<CacheRow> rows(static_cast<std::size_t>(c.rows));
    for (int r = 0; r < c.rows; ++r) {
      for (std::size_t i = 0; i < c.width; ++i)
        rows[static_cast<std::size_t>(r)].push_back(cell(r, i));
    }
    ResultStore s = ResultStore::create(db(), columns);
    const std::span all(rows);
    // One row, a group and a part, then the rest.
    std::size_t done = 0;
    for (const std::size_t piece : {std::size_t{1}, std::size_t{75}, all.size()}) {
      const std::size_t count = std::min(piece, all.size() - done);
      ASSERT_FALSE(s.append(all.subspan(done, count)).has_value()) << c.width;
      done += count;
    }
    EXPECT_EQ(s.finish(), c.rows) << c.width;
    auto [back, failure] = drain(*sourceAllRows(db(), columns));
    EXPECT_EQ(failure, "") << c.width;
    EXPECT_TRUE(back == rows) << c.width;
  }
}

// A row that does not fit stops the store wherever it falls among the rows a statement inserts
// together, with its own failure, and none of the rows before it is kept.
TEST_F(ResultStoreTest, ABadRowAmongManyStopsTheStoreWithItsOwnFailure) {
  const std::vector<Column> columns{{"t", ColumnKind::TextT}, {"n", ColumnKind::NumberT}};
  const CacheRow good{entity::TextF{"a"}, entity::NumberF{1}};
  const struct {
    const char* name;
    CacheRow bad;
    std::string failurePrefix;
  } cases[] = {
      {"too few cells", {entity::TextF{"short"}}, "Arity mismatch in SQLite Table: "},
      {"a cell of another kind",
       {entity::TextF{"a"}, entity::TextF{"b"}},
       "Field (\"n\"=TextF (TextV \"b\")) in Row doesn't match schema: "},
      {"texts past the limit",
       {entity::TextF{std::string(101, 'x')}, entity::NumberF{1}},
       "Value too large: column \"t\" holds 101 bytes"},
  };
  for (const auto& c : cases) {
    {
      ResultStore s = ResultStore::create(db(), columns, nullptr, 100);
      std::vector<CacheRow> rows(120, good);
      rows[73] = c.bad;
      const std::optional<support::Failure> failure = s.append(rows);
      ASSERT_TRUE(failure.has_value()) << c.name;
      EXPECT_TRUE(failure->message.starts_with(c.failurePrefix))
          << c.name << ": " << failure->message;
      EXPECT_EQ(s.append(std::vector<CacheRow>(100, good)), failure) << c.name;
    }
    auto [rows, failure] = drain(*sourceAllRows(db(), columns));
    EXPECT_EQ(failure, "") << c.name;
    EXPECT_TRUE(rows.empty()) << c.name;
  }
}

// A row whose texts together pass the store's limit stops it with a failure that names the
// largest text's column and its size (a real limit is a billion bytes: too much for a test).
TEST_F(ResultStoreTest, ARowPastTheTextLimitStopsTheStoreNamingItsColumn) {
  const std::vector<Column> columns{
      {"a", ColumnKind::TextT}, {"n", ColumnKind::NumberT}, {"big", ColumnKind::TextT}};
  const struct {
    const char* name;
    CacheRow row;
    std::optional<std::string> failure;
  } cases[] = {
      {"at the limit",
       {entity::TextF{"aaaa"}, entity::NumberF{1}, entity::TextF{std::string(96, 'b')}},
       std::nullopt},
      {"one text past it",
       {entity::NullF{}, entity::NumberF{1}, entity::TextF{std::string(101, 'b')}},
       entity::valueTooLargeText("big", 101, 100)},
      {"two texts past it together",
       {entity::TextF{std::string(60, 'a')}, entity::NumberF{1},
        entity::TextF{std::string(50, 'b')}},
       entity::valueTooLargeText("a", 60, 100)},
  };
  for (const auto& c : cases) {
    ResultStore s = ResultStore::create(db(), columns, nullptr, 100);
    const std::optional<support::Failure> failure = s.append(std::vector<CacheRow>{c.row});
    EXPECT_EQ(failure ? std::optional(failure->message) : std::nullopt, c.failure) << c.name;
  }
  EXPECT_EQ(entity::valueTooLargeText("big", 101, 100),
            "Value too large: column \"big\" holds 101 bytes, and a row of a result holds at most "
            "100 bytes");
}

// The file says whether its store finished with every row, whatever ended one that did not; a file
// from before stores marked their files, or one cut before its table was made, carries no mark.
TEST_F(ResultStoreTest, TheFileSaysWhetherItsStoreFinished) {
  const std::vector<Column> columns{{"n", ColumnKind::NumberT}};
  const std::vector<CacheRow> rows(5000, CacheRow{entity::NumberF{1}});
  // The header's mark, as a reader reads it without a lock, says the same where it can tell.
  const auto both = [&](StoredRows stored, const char* what) {
    EXPECT_EQ(storedRowsOf(db()), stored) << what;
    EXPECT_EQ(readStoredMark(db()), stored) << what;
  };
  store(columns, rows);
  both(StoredRows::Whole, "stored");
  store(columns, {});
  both(StoredRows::Whole, "an empty result is whole too");
  EXPECT_EQ(store(columns, rows, RowsEnd::Cut), 5000);
  both(StoredRows::Cut, "finished with its rows cut");
  {
    const std::unique_ptr<CacheRowStream> read = sourceAllRows(db(), columns);
    EXPECT_EQ(drain(*read).first.size(), rows.size()) << "what came of rows that were cut is read";
  }
  {
    ResultStore stopped = ResultStore::create(db(), columns);
    EXPECT_FALSE(stopped.append(rows).has_value());
    EXPECT_EQ(storedRowsOf(db()), StoredRows::InUse) << "while the store writes";
    // Past what SQLite keeps in memory the store holds the file alone: the mark is read at once.
    for (int i = 0; i < 100; ++i) EXPECT_FALSE(stopped.append(rows).has_value());
    EXPECT_GT(std::filesystem::file_size(db()), std::uintmax_t{1} << 20);
    EXPECT_EQ(readStoredMark(db()), StoredRows::Cut) << "while the store writes";
  }
  both(StoredRows::Cut, "destroyed before finish()");

  // The process ends while rows stream in, after more of them than SQLite keeps in memory went
  // to the file: with the journal in memory nothing rolls them back, and the mark still says
  // that the store did not finish. (The forked copy is given a limit far above what it writes.)
  const int status = testsupport::runWithFileSizeLimit(std::uint64_t{1} << 40, [&] {
    ResultStore killed = ResultStore::create(db(), columns);
    for (int i = 0; i < 100; ++i) (void)killed.append(rows);
    return ::raise(SIGKILL);
  });
  EXPECT_EQ(status, 128 + SIGKILL);
  EXPECT_GT(std::filesystem::file_size(db()), std::uintmax_t{1} << 20)
      << "no rows reached the file";
  EXPECT_FALSE(std::filesystem::exists(db().string() + "-journal"));
  both(StoredRows::Cut, "killed while storing");

  std::filesystem::remove(db());
  SqliteDb::open(db().string(), OpenMode::ReadWriteCreate).exec(createTableSql(columns));
  both(StoredRows::Unmarked, "never marked");
  std::filesystem::resize_file(db(), 0);
  both(StoredRows::Unmarked, "empty");

  std::ofstream(db()) << "no database at all, and longer than a database header is";
  both(StoredRows::Damaged, "no database");
  std::ofstream(db()) << std::string(200, 'x');
  both(StoredRows::Damaged, "no database, longer than a header");
  EXPECT_THROW(storedRowsOf(dir() / "missing.sqlite3"), SQLError);
  EXPECT_EQ(readStoredMark(dir() / "missing.sqlite3"), std::nullopt);
}

// A kill inside the rows' commit, after its first page (the database header) reached the file
// and before any other did: the header must not say that every row is stored, as the rows are
// not. The rows fit the table's first page, so the commit grows no file and SQLite reads the
// header as it was written. A commit that grows the file and is cut there leaves one that SQLite
// calls corrupt.
// The stored mark read from the header's bytes is SQLite's own, whether the finished file has its
// write-ahead log or a rollback journal, and while a sort index is in the log only.
TEST_F(ResultStoreTest, TheHeadersMarkIsSqlitesInEitherJournalMode) {
  const std::vector<Column> columns{{"n", ColumnKind::NumberT}};
  const std::vector<CacheRow> rows{{entity::NumberF{2}}, {entity::NumberF{1}}};
  for (const bool withLog : {true, false}) {
    SCOPED_TRACE(withLog ? "write-ahead log" : "rollback journal");
    const auto agree = [&](StoredRows expected, const char* when) {
      EXPECT_EQ(readStoredMark(db()), expected) << when;
      EXPECT_EQ(storedRowsOf(db()), expected) << when;
    };
    std::filesystem::remove(db());
    {
      ResultStore cut = ResultStore::create(db(), columns);
      EXPECT_FALSE(cut.append(rows).has_value());
    }
    agree(StoredRows::Cut, "cut");
    ResultStore whole = ResultStore::create(db(), columns);
    EXPECT_FALSE(whole.append(rows).has_value());
    whole.finish();
    EXPECT_FALSE(whole.keptJournal()) << *whole.keptJournal();
    if (!withLog)
      SqliteDb::open(db().string(), OpenMode::ReadWrite).exec("PRAGMA journal_mode=DELETE;");
    agree(StoredRows::Whole, "finished");
    ReaderPool pool;  // keeps the page's connection, and with it the index in the log
    auto page =
        sourcePageRows(db(), columns, std::nullopt,
                       {ColNum{1}, SortOrder::SortAsc, NullOrder::NullsLast, 10, 0}, {}, &pool);
    EXPECT_EQ(drain(*page).first,
              (std::vector<CacheRow>{{entity::NumberF{1}}, {entity::NumberF{2}}}));
    EXPECT_EQ(std::filesystem::exists(db().string() + "-wal"), withLog);
    agree(StoredRows::Whole, "indexed");
  }
}

TEST_F(ResultStoreTest, ACommitCutAfterItsFirstPageNeverReadsAsWhole) {
  const std::vector<Column> columns{{"n", ColumnKind::NumberT}};
  struct Case {
    int rows;
    StoredRows left;
  };
  for (const Case c : {Case{3, StoredRows::Cut}, Case{5000, StoredRows::Damaged}}) {
    {
      CrashingVfs vfs;
      ResultStore s = ResultStore::create(db(), columns);
      EXPECT_FALSE(s.append(std::vector<CacheRow>(c.rows, CacheRow{entity::NumberF{1}})));
      vfs.crashAfterWrites(1);
      EXPECT_THROW(s.finish(), SQLError) << c.rows;
    }
    EXPECT_EQ(storedRowsOf(db()), c.left) << c.rows << " rows";
    EXPECT_NE(readStoredMark(db()), StoredRows::Whole) << c.rows << " rows";
  }
}

// A store of columns stored before starts its file from the bytes the first store's file held
// once its table was committed: the file ends up as the plain store's, and what a reader and the
// start-up check find while it runs, or after it was cut short, is as with the plain store.
TEST_F(ResultStoreTest, AStoreFromItsTablesTemplateLeavesTheSameFile) {
  const auto bytesOf = [&] {
    std::ifstream in(db(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::vector<std::vector<Column>> tables{
      {{"n", ColumnKind::NumberT}},
      {{"t", ColumnKind::TextT}, {"d", ColumnKind::DateT}, {"n", ColumnKind::NumberT}}};
  for (const std::vector<Column>& columns : tables) {
    CacheRow row;
    for (const Column& column : columns) {
      row.push_back(column.type == ColumnKind::TextT ? Field{entity::TextF{"x"}}
                                                     : Field{entity::NumberF{2.5}});
    }
    if (columns.size() > 1) row[1] = entity::DateF{kEpoch + seconds(7)};
    const std::vector<CacheRow> rows(300, row);
    const auto storeWith = [&](StoreTemplates* templates) {
      ResultStore s = ResultStore::create(db(), columns, templates);
      EXPECT_FALSE(s.append(rows).has_value());
      EXPECT_EQ(s.finish(), 300);
      return bytesOf();
    };
    const std::string plain = storeWith(nullptr);
    StoreTemplates templates;
    EXPECT_EQ(storeWith(&templates), plain) << "the store that keeps the template";
    ASSERT_NE(templates.find(createTableSql(columns)), nullptr);
    EXPECT_EQ(storeWith(&templates), plain) << "the store made from it";
    EXPECT_EQ(drain(*sourceAllRows(db(), columns)).first, rows);

    {
      ResultStore running = ResultStore::create(db(), columns, &templates);
      EXPECT_FALSE(running.append(rows).has_value());
      EXPECT_EQ(storedRowsOf(db()), StoredRows::InUse);
      auto [seen, failure] = drain(*sourceAllRows(db(), columns));
      EXPECT_EQ(failure, "");
      EXPECT_TRUE(seen.empty()) << "a reader sees the committed empty table";
    }
    EXPECT_EQ(storedRowsOf(db()), StoredRows::Cut);
  }
}

// A store of rows that come at once, made in memory and written out whole, leaves what a file's
// own store leaves: the same rows, the mark of how its rows ended, the write-ahead log's mode (or
// the rollback journal) and an owner-only file replacing any earlier one; and a file store made
// from the template it kept leaves the same file as one made the plain way.
TEST_F(ResultStoreTest, AStoreInMemoryLeavesTheFileAFileStoreLeaves) {
  const std::vector<Column> columns{
      {"t", ColumnKind::TextT}, {"n", ColumnKind::NumberT}, {"d", ColumnKind::DateT}};
  std::vector<CacheRow> rows;
  // No two numbers alike, so that a sorted page's order is the numbers' alone.
  for (int i = 0; i < 700; ++i) {
    rows.push_back(
        {i % 3 == 0 ? Field{entity::NullF{}} : Field{entity::TextF{fmt::format("r{}", i)}},
         Field{entity::NumberF{(i * 37 % 701) * 0.5}}, Field{entity::DateF{kEpoch + seconds(i)}}});
  }
  const auto bytesOf = [&] {
    std::ifstream in(db(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  StoreTemplates templates;
  for (const bool cut : {false, true}) {
    for (const bool log : {true, false}) {
      for (const std::size_t count : {std::size_t{0}, std::size_t{1}, rows.size()}) {
        const std::string what = fmt::format("{} rows, {}, {}", count, cut ? "cut" : "whole",
                                             log ? "write-ahead log" : "rollback journal");
        SCOPED_TRACE(what);
        store({{"old", ColumnKind::TextT}}, {{entity::TextF{"an earlier file"}}});
        const std::vector<CacheRow> given(rows.begin(),
                                          rows.begin() + static_cast<std::ptrdiff_t>(count));
        ResultStore s = ResultStore::createInMemory(columns, &templates);
        EXPECT_FALSE(s.append(given).has_value());
        const std::uintmax_t size =
            s.finishToFile(db(), cut ? RowsEnd::Cut : RowsEnd::AtTheirEnd, log);
        EXPECT_EQ(size, std::filesystem::file_size(db()));
        EXPECT_EQ(std::filesystem::status(db()).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        const StoredRows mark = cut ? StoredRows::Cut : StoredRows::Whole;
        EXPECT_EQ(readStoredMark(db()), mark);
        EXPECT_EQ(storedRowsOf(db()), mark);
        const std::string header = bytesOf().substr(18, 2);
        EXPECT_EQ(header, log ? std::string("\x02\x02") : std::string("\x01\x01"));
        auto [back, failure] = drain(*sourceAllRows(db(), columns));
        EXPECT_EQ(failure, "");
        EXPECT_EQ(back, given);
        ReaderPool pool;  // keeps the page's connection, and with it the index in the log
        auto page =
            sourcePageRows(db(), columns, std::nullopt,
                           {ColNum{2}, SortOrder::SortDesc, NullOrder::NullsLast, 3, 0}, {}, &pool);
        std::vector<CacheRow> sorted = given;
        std::stable_sort(sorted.begin(), sorted.end(), [](const CacheRow& a, const CacheRow& b) {
          return std::get<entity::NumberF>(a[1]).number > std::get<entity::NumberF>(b[1]).number;
        });
        sorted.resize(std::min<std::size_t>(sorted.size(), 3));
        EXPECT_EQ(drain(*page).first, sorted);
      }
    }
  }
  ASSERT_NE(templates.find(createTableSql(columns)), nullptr) << "kept by the first store";
  const auto fileStore = [&](StoreTemplates* from) {
    ResultStore s = ResultStore::create(db(), columns, from);
    EXPECT_FALSE(s.append(rows).has_value());
    EXPECT_EQ(s.finish(), static_cast<std::int64_t>(rows.size()));
    return bytesOf();
  };
  EXPECT_EQ(fileStore(&templates), fileStore(nullptr));
}

// A template is only ever the whole of a new file: the header of what one commit left, written
// into an empty file whose connection has read nothing. Anything else is refused, and the store
// makes its table the plain way.
TEST_F(ResultStoreTest, ATemplateIsTheHeaderOfOneCommitWrittenOnlyIntoAnUnreadEmptyFile) {
  const std::vector<Column> columns{{"n", ColumnKind::NumberT}};
  StoreTemplates templates;
  ResultStore::create(db(), columns, &templates);
  const std::shared_ptr<const std::string> kept = templates.find(createTableSql(columns));
  ASSERT_NE(kept, nullptr);
  const std::string& made = *kept;
  EXPECT_TRUE(isNewTableTemplate(made));
  const auto changed = [&](std::size_t at, char value) {
    std::string bytes = made;
    bytes[at] = value;
    return bytes;
  };
  const struct {
    const char* name;
    std::string bytes;
  } refused[] = {
      {"not SQLite's", changed(0, 'X')},
      {"a second commit", changed(27, 2)},
      {"a page count not valid for the commit", changed(95, 7)},
      {"a page more than counted", made + std::string(made.size() / 2, '\0')},
      {"a write-ahead log's versions", changed(18, 2)},
      {"the stored mark", changed(63, 2)},
      {"shorter than a header", made.substr(0, 50)},
  };
  for (const auto& c : refused) EXPECT_FALSE(isNewTableTemplate(c.bytes)) << c.name;

  const auto fileBytes = [&] {
    std::ifstream in(db(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  {
    std::filesystem::remove(db());
    std::ofstream(db()) << "xy";  // SQLite takes a file of one byte for an empty one
    const SqliteDb notEmpty = SqliteDb::open(db().string(), OpenMode::ReadWrite);
    EXPECT_FALSE(notEmpty.writeNewFileExclusively(made));
    EXPECT_EQ(fileBytes(), "xy") << "a file that is not empty is left alone";
  }
  {
    store(columns, {{entity::NumberF{1}}});
    const SqliteDb hasRead = SqliteDb::open(db().string(), OpenMode::ReadWrite);
    hasRead.exec("SELECT count(*) FROM cache;");
    std::filesystem::resize_file(db(), 0);
    EXPECT_FALSE(hasRead.writeNewFileExclusively(made)) << "its connection had read the file";
    EXPECT_EQ(std::filesystem::file_size(db()), 0u);
  }
  std::filesystem::remove(db());
  std::ofstream{db()};
  const SqliteDb fresh = SqliteDb::open(db().string(), OpenMode::ReadWrite);
  EXPECT_TRUE(fresh.writeNewFileExclusively(made));
  EXPECT_EQ(fileBytes(), made);
  EXPECT_EQ(readStoredMark(db()), StoredRows::Cut);
}

// Columns of another number or kinds than the stored ones are refused before any row is read,
// and the refusal shows no cell of the result; a stored cell that does not fit all the same ends
// the stream after the rows before it.
TEST_F(ResultStoreTest, ColumnsThatDoNotFitTheStoredResultAreRefusedBeforeAnyRow) {
  const std::vector<Column> stored{{"t", ColumnKind::TextT}, {"n", ColumnKind::NumberT}};
  store(stored, {{entity::TextF{"secret a"}, entity::NumberF{1}},
                 {entity::TextF{"secret b"}, entity::NumberF{2}}});
  const struct {
    std::vector<Column> given;
    const char* why;
  } cases[] = {
      {{{"t", ColumnKind::TextT}}, "the schema has 1 column, the result 2"},
      {{{"t", ColumnKind::TextT}, {"n", ColumnKind::NumberT}, {"x", ColumnKind::TextT}},
       "the schema has 3 columns, the result 2"},
      {{{"t", ColumnKind::TextT}, {"n\xC3\xA9", ColumnKind::DateT}},
       "column 2 (\"n\xC3\xA9\") is date in the schema, number in the result"},
      {{{"t", ColumnKind::NumberT}, {"n", ColumnKind::NumberT}},
       "column 1 (\"t\") is number in the schema, text in the result"},
  };
  const CacheQuery sorted{ColNum{1}, SortOrder::SortDesc, NullOrder::NullsLast, 10, 0};
  for (const auto& c : cases) {
    const std::string expected = std::string("The schema does not fit the result: ") + c.why +
                                 "; send the columns of the result's record";
    for (auto* stream : {sourceAllRows(db(), c.given).release(),
                         sourcePageRows(db(), c.given, 2, sorted).release()}) {
      const std::unique_ptr<CacheRowStream> owned(stream);
      try {
        (void)owned->next();
        ADD_FAILURE() << c.why << ": read";
      } catch (const SchemaMismatchError& e) {
        EXPECT_EQ(e.what(), expected);
        EXPECT_EQ(e.kind(), support::ErrorKind::BadRequest);
      }
    }
  }
  EXPECT_TRUE(indexNames().empty());
  // A stored blob is a mismatch in any column, even one of a double's size.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(db().c_str(), &raw), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(raw, "INSERT INTO cache VALUES ('c', x'3FF0000000000000');", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(raw);
  auto blob = drain(*sourceAllRows(db(), stored));
  EXPECT_EQ(blob.first.size(), 2u);
  EXPECT_TRUE(blob.second.starts_with("FAIL Field (\"n\"=SQLBlob ")) << blob.second;
}

// A sort whose index the disk cannot hold is refused for now, the index rolled back whole: the
// rows read as before, and once there is room the same sort is served.
TEST_F(ResultStoreTest, ASortIndexTheDiskCannotHoldIsRefusedAndLeavesNothingBehind) {
  const testsupport::SmallFileSystem disk(dir() / "small", 2u * 1024 * 1024);
  if (!disk.mounted()) LUMRA_COMPONENT_ABSENT("cannot mount a small tmpfs (needs root)");
  const std::filesystem::path file = dir() / "small" / "results.sqlite3";
  const std::vector<Column> columns{{"t", ColumnKind::TextT}};
  std::vector<CacheRow> rows;
  for (int i = 0; i < 4000; ++i) {
    rows.push_back(
        {entity::TextF{fmt::format("{:08} {}", (i * 7919) % 4000, std::string(40, 'r'))}});
  }
  {
    ResultStore s = ResultStore::create(file, columns);
    ASSERT_FALSE(s.append(rows).has_value());
    s.finish();
  }
  // Held open as the cache's readers are, so that the log's shared memory is there before the
  // disk fills: a file opened anew on a full disk cannot make it.
  sqlite3* held = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &held), SQLITE_OK);
  const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> heldOwner(held, &sqlite3_close);
  ASSERT_EQ(sqlite3_exec(held, "SELECT count(*) FROM cache;", nullptr, nullptr, nullptr),
            SQLITE_OK);
  ASSERT_TRUE(disk.fill(dir() / "small" / "filler"));
  const CacheQuery sorted{ColNum{1}, SortOrder::SortAsc, NullOrder::NullsLast, 3, 0};
  try {
    drain(*sourcePageRows(file, columns, std::nullopt, sorted));
    ADD_FAILURE() << "sorted on a full disk";
  } catch (const support::Error& e) {
    EXPECT_EQ(e.kind(), support::ErrorKind::Exhausted);
    EXPECT_EQ(e.what(), std::string(kDiskFullSortText));
  }
  auto [all, failure] = drain(*sourceAllRows(file, columns));
  EXPECT_EQ(failure, "");
  EXPECT_EQ(all, rows);
  std::filesystem::remove(dir() / "small" / "filler");
  auto [page, pageFailure] = drain(*sourcePageRows(file, columns, std::nullopt, sorted));
  EXPECT_EQ(pageFailure, "");
  ASSERT_EQ(page.size(), 3u);
  EXPECT_TRUE(std::get<entity::TextF>(page[0][0]).text.starts_with("00000000 "));
}

// A missing file is never created by a read: it reads as an empty database, so only a page that
// runs no statement succeeds, and every statement fails as it would on an empty file.
TEST_F(ResultStoreTest, MissingFileGivesEmptyPagesOrTheMissingTableError) {
  const std::filesystem::path missing = dir() / "missing.sqlite3";
  const std::vector<Column> columns{{"t", ColumnKind::TextT}};
  using enum SortOrder;
  using enum NullOrder;
  for (const CacheQuery& empty : {CacheQuery{RowID{}, SortAsc, NullsLast, 0, 0},
                                  CacheQuery{RowID{}, SortDesc, NullsFirst, -1, 3}}) {
    auto [rows, failure] = drain(*sourcePageRows(missing, columns, std::nullopt, empty));
    EXPECT_EQ(failure, "");
    EXPECT_TRUE(rows.empty());
  }
  EXPECT_EQ(
      drain(*sourcePageRows(missing, columns, 5, {ColNum{7}, SortDesc, NullsLast, 5, 0})).second,
      "FAIL Invalid column number :7");
  const std::pair<std::unique_ptr<CacheRowStream>, const char*> failing[] = {
      {sourceAllRows(missing, columns), "prepare"},
      {sourcePageRows(missing, columns, 5, {RowID{}, SortAsc, NullsLast, 5, 0}), "prepare"},
      {sourcePageRows(missing, columns, 5, {ColNum{1}, SortAsc, NullsLast, 0, 0}), "exec"},
  };
  for (const auto& [stream, operation] : failing) {
    try {
      drain(*stream);
      ADD_FAILURE() << operation;
    } catch (const SQLError& e) {
      EXPECT_TRUE(e.sqliteMessage().starts_with("no such table: ")) << e.sqliteMessage();
      EXPECT_EQ(e.operation(), operation);
    }
  }
  EXPECT_FALSE(std::filesystem::exists(missing));
}

// SQLite would store a NaN REAL as NULL; the cache keeps it, bit for bit, and sorts it after
// every number (it is a value, not a null). Negative zero keeps its sign and sorts with the
// zeros. An earlier version's files read as they were written: a REAL column, which kept negative
// zero as 0, and before that a blob of its bits.
TEST_F(ResultStoreTest, NaNSurvivesAndSortsAfterNumbersAndNegativeZeroSortsAsZero) {
  const std::vector<Column> columns{{"n", ColumnKind::NumberT}};
  const double quiet = std::numeric_limits<double>::quiet_NaN();
  const double payload = std::bit_cast<double>(std::uint64_t{0xFFF0'0000'0000'1234});
  const double values[] = {2,    quiet, std::numeric_limits<double>::infinity(), -3.5, payload, 1,
                           -0.0, 0.0};
  std::vector<CacheRow> rows;
  for (double v : values) rows.push_back({entity::NumberF{v}});
  rows.push_back({entity::NullF{}});
  store(columns, rows);
  auto bitsOf = [](const std::vector<CacheRow>& page) {
    std::vector<std::string> out;
    for (const CacheRow& row : page) {
      const auto* n = std::get_if<entity::NumberF>(&row[0]);
      out.push_back(n ? std::to_string(std::bit_cast<std::uint64_t>(n->number)) : "null");
    }
    return out;
  };
  auto sorted = [&](SortOrder order, NullOrder nulls) {
    return bitsOf(
        drain(*sourcePageRows(db(), columns, std::nullopt, {ColNum{1}, order, nulls, 10, 0}))
            .first);
  };
  auto [all, failure] = drain(*sourceAllRows(db(), columns));
  EXPECT_EQ(failure, "");
  EXPECT_EQ(bitsOf(all), bitsOf(rows));
  // The blobs in the order of their bytes: 7FF8... (a quiet NaN), FFF0...
  std::vector<CacheRow> expected{rows[3], rows[6], rows[7], rows[5], rows[0],
                                 rows[2], rows[1], rows[4], rows[8]};
  EXPECT_EQ(sorted(SortOrder::SortAsc, NullOrder::NullsLast), bitsOf(expected));
  EXPECT_EQ(sorted(SortOrder::SortDesc, NullOrder::NullsFirst),
            bitsOf({expected.rbegin(), expected.rend()}));

  // An earlier version's REAL column: negative zero as 0, whole numbers read back as doubles.
  std::vector<CacheRow> zeroed = rows;
  zeroed[6] = {entity::NumberF{0.0}};
  {
    const SqliteDb earlier = SqliteDb::open(db().string(), OpenMode::ReadWrite);
    earlier.exec(
        "CREATE TABLE real_column (c1 REAL); INSERT INTO real_column SELECT c1 FROM cache;"
        "DROP TABLE cache; ALTER TABLE real_column RENAME TO cache;");
  }
  EXPECT_EQ(bitsOf(drain(*sourceAllRows(db(), columns)).first), bitsOf(zeroed));

  // An earlier version's file: negative zero as the blob of its bits, after the NaN blob.
  SqliteDb::open(db().string(), OpenMode::ReadWrite)
      .exec("UPDATE cache SET c1 = x'8000000000000000' WHERE rowid = 7;");
  expected = {rows[3], rows[7], rows[5], rows[0], rows[2], rows[1], rows[6], rows[4], rows[8]};
  EXPECT_EQ(bitsOf(drain(*sourceAllRows(db(), columns)).first), bitsOf(rows));
  EXPECT_EQ(sorted(SortOrder::SortAsc, NullOrder::NullsLast), bitsOf(expected));
  EXPECT_EQ(sorted(SortOrder::SortDesc, NullOrder::NullsFirst),
            bitsOf({expected.rbegin(), expected.rend()}));
}

// Date cells and date texts read back as themselves and sort as their servers sort them, in both
// directions: the infinite dates beyond every other, a date past what a cell holds between the
// last it holds and infinity, MySQL's zero date first and its invalid dates among the valid ones.
// An earlier version's file, which held microseconds, reads and sorts as it did.
TEST_F(ResultStoreTest, DatesAndDateTextsRoundTripAndSortInTheirServersOrder) {
  const std::vector<Column> columns{{"d", ColumnKind::DateT}};
  const auto day = [](int y, unsigned m, unsigned d) {
    return entity::UtcTime{sys_days{year{y} / month{m} / d}};
  };
  const auto text = [](entity::DatePlace place, std::string_view written) {
    return CacheRow{entity::DateTextF{entity::DateText(place, written)}};
  };
  const std::vector<CacheRow> rows{
      {entity::DateF{kEpoch}},
      {entity::DateF{support::kInfiniteFuture}},
      text({40000, 1, 1, 0}, "40000-01-01"),
      {entity::DateF{support::kInfinitePast}},
      {entity::NullF{}},
      text({0, 0, 0, 0}, "0000-00-00"),
      {entity::DateF{day(31099, 1, 1)}},
      text({2020, 2, 31, 0}, "2020-02-31"),
      {entity::DateF{day(-27200, 1, 1)}},
      {entity::DateF{day(2020, 3, 1)}},
      text({2020, 0, 15, 36'000'500'000}, "2020-00-15 10:00:00.500"),
      {entity::DateF{day(2020, 2, 29)}},
  };
  store(columns, rows);
  EXPECT_EQ(drain(*sourceAllRows(db(), columns)), std::pair(rows, std::string()));
  const auto page = [&](SortOrder order, NullOrder nulls) {
    return drain(*sourcePageRows(db(), columns, std::nullopt, {ColNum{1}, order, nulls, 20, 0}))
        .first;
  };
  const std::vector<CacheRow> ascending{rows[3], rows[8], rows[5], rows[0], rows[10], rows[11],
                                        rows[7], rows[9], rows[6], rows[2], rows[1],  rows[4]};
  EXPECT_EQ(page(SortOrder::SortAsc, NullOrder::NullsLast), ascending);
  EXPECT_EQ(page(SortOrder::SortDesc, NullOrder::NullsFirst),
            std::vector<CacheRow>(ascending.rbegin(), ascending.rend()));

  // An earlier version's file: an INTEGER column of microseconds, the infinite dates at its ends.
  const std::vector<CacheRow> earlier{{entity::DateF{kEpoch}},
                                      {entity::DateF{support::kInfiniteFuture}},
                                      {entity::DateF{support::kInfinitePast}},
                                      {entity::NullF{}},
                                      {entity::DateF{day(31099, 1, 1)}}};
  SqliteDb::open(db().string(), OpenMode::ReadWrite)
      .exec(
          "DROP TABLE cache; CREATE TABLE cache (c1 INTEGER); INSERT INTO cache VALUES (0),"
          "(9223372036854775807),(-9223372036854775808),(NULL),(919222473600000000);");
  EXPECT_EQ(drain(*sourceAllRows(db(), columns)), std::pair(earlier, std::string()));
  EXPECT_EQ(page(SortOrder::SortAsc, NullOrder::NullsFirst),
            (std::vector<CacheRow>{earlier[3], earlier[2], earlier[0], earlier[4], earlier[1]}));
}

TEST(PagePlanTest, MirrorsDescendingColumnPages) {
  using enum SortOrder;
  using enum NullOrder;
  struct Case {
    std::int64_t n;
    CacheQuery query;
    PagePlan plan;
  };
  const Case cases[] = {
      {10, {ColNum{2}, SortDesc, NullsLast, 3, 0}, {{ColNum{2}, SortAsc, NullsFirst, 3, 7}, true}},
      {10, {ColNum{2}, SortDesc, NullsFirst, 3, 8}, {{ColNum{2}, SortAsc, NullsLast, 2, 0}, true}},
      {10, {ColNum{2}, SortDesc, NullsLast, 3, 10}, {{ColNum{2}, SortAsc, NullsFirst, 0, 0}, true}},
      {10,
       {ColNum{2}, SortDesc, NullsLast, 3, 12},
       {{ColNum{2}, SortAsc, NullsFirst, -2, 0}, true}},
      {10, {ColNum{2}, SortDesc, NullsLast, 3, -4}, {{ColNum{2}, SortAsc, NullsFirst, 3, 7}, true}},
      {10,
       {ColNum{1}, SortDesc, NullsLast, INT64_MAX, INT64_MAX},
       {{ColNum{1}, SortAsc, NullsFirst, 10 - INT64_MAX, 0}, true}},
      {10,
       {ColNum{1}, SortDesc, NullsLast, INT64_MAX, 0},
       {{ColNum{1}, SortAsc, NullsFirst, 10, 0}, true}},
      {10, {ColNum{1}, SortAsc, NullsLast, 3, -4}, {{ColNum{1}, SortAsc, NullsLast, 3, -4}, false}},
      {10, {RowID{}, SortDesc, NullsFirst, 3, 1}, {{RowID{}, SortDesc, NullsFirst, 3, 1}, false}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pagePlan(c.n, c.query), c.plan) << c.query.queryLimit << " " << c.query.queryOffset;
  }
}

// The reference order of a page: values by case-folded text (numbers by value), ties and nulls
// by arrival order, all in the request's direction.
std::vector<std::size_t> referencePage(const std::vector<CacheRow>& rows, const CacheQuery& q) {
  std::vector<std::size_t> withValue, nulls;
  const auto column = std::get<ColNum>(q.querySortColumn).number - 1;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    (std::holds_alternative<entity::NullF>(rows[i][column]) ? nulls : withValue).push_back(i);
  }
  auto key = [&](std::size_t i) -> std::string {
    const Field& f = rows[i][column];
    if (const auto* t = std::get_if<entity::TextF>(&f)) {
      std::string folded = t->text;
      for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return folded;
    }
    return "";
  };
  // Ascending: values, then arrival; descending is exactly the reverse of that.
  std::stable_sort(withValue.begin(), withValue.end(), [&](std::size_t a, std::size_t b) {
    if (const auto* x = std::get_if<entity::NumberF>(&rows[a][column])) {
      return x->number < std::get<entity::NumberF>(rows[b][column]).number;
    }
    return key(a) < key(b);
  });
  if (q.querySortOrder == SortOrder::SortDesc) {
    std::reverse(withValue.begin(), withValue.end());
    std::reverse(nulls.begin(), nulls.end());
  }
  std::vector<std::size_t> order;
  const bool nullsFirst = q.queryNullOrder == NullOrder::NullsFirst;
  for (auto* part : {nullsFirst ? &nulls : &withValue, nullsFirst ? &withValue : &nulls}) {
    order.insert(order.end(), part->begin(), part->end());
  }
  std::vector<std::size_t> page;
  const auto offset = static_cast<std::size_t>(std::max<std::int64_t>(q.queryOffset, 0));
  for (std::size_t i = offset;
       i < order.size() &&
       page.size() < static_cast<std::size_t>(std::max<std::int64_t>(q.queryLimit, 0));
       ++i) {
    page.push_back(order[i]);
  }
  return page;
}

TEST_F(ResultStoreTest, PageGridMatchesAReferenceSort) {
  const std::vector<Column> columns{{"t", ColumnKind::TextT}, {"n", ColumnKind::NumberT}};
  const char* texts[] = {"b",  "B",     "a",  nullptr, "A",  "c", "b",     nullptr, "C", "a",
                         "ab", nullptr, "Ab", "b",     "aB", "z", nullptr, "Z",     "b", "B"};
  const double numbers[] = {3, 1, 2, 0, 2, -1, 3, 1, 5, 0, 2, 2, 3, 4, 4, -1, 0, 9, 2, 1};
  std::vector<CacheRow> rows;
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    rows.push_back({texts[i] ? Field{entity::TextF{texts[i]}} : Field{entity::NullF{}},
                    i % 6 == 5 ? Field{entity::NullF{}} : Field{entity::NumberF{numbers[i]}}});
  }
  const auto n = static_cast<std::int64_t>(store(columns, rows));
  const std::pair<std::int64_t, std::int64_t> windows[] = {{100, 0}, {3, 0},  {5, 2},  {4, 14},
                                                           {4, 15},  {6, 17}, {5, 18}, {5, 20},
                                                           {3, 25},  {0, 0},  {-1, 0}};
  for (std::int64_t column : {1, 2}) {
    for (SortOrder order : {SortOrder::SortAsc, SortOrder::SortDesc}) {
      for (NullOrder nulls : {NullOrder::NullsFirst, NullOrder::NullsLast}) {
        for (auto [limit, offset] : windows) {
          const CacheQuery q{ColNum{column}, order, nulls, limit, offset};
          for (std::optional<std::int64_t> total :
               {std::optional<std::int64_t>(n), std::optional<std::int64_t>()}) {
            auto [page, failure] = drain(*sourcePageRows(db(), columns, total, q));
            ASSERT_EQ(failure, "");
            std::vector<CacheRow> expected;
            for (std::size_t i : referencePage(rows, q)) expected.push_back(rows[i]);
            EXPECT_EQ(page, expected)
                << "column " << column << " desc " << (order == SortOrder::SortDesc)
                << " nullsFirst " << (nulls == NullOrder::NullsFirst) << " limit " << limit
                << " offset " << offset << " total " << total.has_value();
          }
        }
      }
    }
  }
  EXPECT_EQ(indexNames(), (std::vector<std::string>{"c1_index_ASC", "c2_index_ASC"}));
  // A total larger than what is stored is replaced by the table's own count.
  auto [page, failure] = drain(*sourcePageRows(
      db(), columns, n + 2, {ColNum{2}, SortOrder::SortDesc, NullOrder::NullsLast, 3, 0}));
  std::vector<CacheRow> expected;
  for (std::size_t i :
       referencePage(rows, {ColNum{2}, SortOrder::SortDesc, NullOrder::NullsLast, 3, 0})) {
    expected.push_back(rows[i]);
  }
  EXPECT_EQ(page, expected);
}

// A descending page holds what reading its mirrored ascending window and reversing it whole
// gives, for windows that span several batches, end inside one, lie past the rows, or count
// back from a total smaller than the table; and it arrives batch by batch.
TEST_F(ResultStoreTest, DescendingPagesStreamTheReversedAscendingWindow) {
  const std::vector<Column> columns{{"t", ColumnKind::TextT}, {"n", ColumnKind::NumberT}};
  const char* texts[] = {"b", "B", "a", "ab", "A", "Ab", "c"};
  std::vector<CacheRow> rows;
  for (int i = 0; i < 1300; ++i) {
    rows.push_back({i % 9 == 0 ? Field{entity::NullF{}} : Field{entity::TextF{texts[i % 7]}},
                    i % 11 == 0 ? Field{entity::NullF{}} : Field{entity::NumberF{(i % 13) * 0.5}}});
  }
  const auto n = store(columns, rows);
  // The page as reading the whole mirrored window and reversing it answers.
  auto reversedWindow = [&](std::optional<std::int64_t> total, const CacheQuery& q) {
    const PagePlan plan = pagePlan(total ? std::min(*total, n) : n, q);
    auto window = drain(*sourcePageRows(db(), columns, std::nullopt, plan.effective));
    EXPECT_EQ(window.second, "");
    std::reverse(window.first.begin(), window.first.end());
    return window.first;
  };
  const std::pair<std::int64_t, std::int64_t> windows[] = {
      {100'000, 0}, {600, 0}, {513, 1}, {50, 700}, {600, 1000}, {10, 1299},
      {5, 1300},    {0, 0},   {-1, 3},  {700, -5}, {1, 0}};
  const std::optional<std::int64_t> totals[] = {n, n - 200, std::nullopt, n + 5, 0};
  for (std::int64_t column : {1, 2}) {
    for (NullOrder nulls : {NullOrder::NullsFirst, NullOrder::NullsLast}) {
      for (auto [limit, offset] : windows) {
        for (std::optional<std::int64_t> total : totals) {
          const CacheQuery q{ColNum{column}, SortOrder::SortDesc, nulls, limit, offset};
          const std::string what =
              fmt::format("column {} nullsFirst {} limit {} offset {} total {}", column,
                          nulls == NullOrder::NullsFirst, limit, offset, total ? *total : -1);
          const std::vector<CacheRow> expected = reversedWindow(total, q);
          auto stream = sourcePageRows(db(), columns, total, q);
          std::vector<CacheRow> page;
          std::size_t batches = 0;
          for (;;) {
            auto pulled = stream->next();
            ASSERT_TRUE(pulled.isResult()) << what;
            if (!pulled.result()) break;
            const std::size_t size = pulled.result()->size();
            EXPECT_LE(size, kCacheBatchRows) << what;
            if (batches++ == 0 && expected.size() >= kCacheBatchRows) {
              EXPECT_EQ(size, kCacheBatchRows) << what;
            }
            for (CacheRow& row : *pulled.result()) page.push_back(std::move(row));
          }
          EXPECT_EQ(page, expected) << what;
        }
      }
    }
  }
  EXPECT_EQ(indexNames(), (std::vector<std::string>{"c1_index_ASC", "c2_index_ASC"}));
  // Arrival order, descending, reads the table's end whatever the total says.
  for (std::optional<std::int64_t> total : totals) {
    auto [page, failure] = drain(*sourcePageRows(
        db(), columns, total, {RowID{}, SortOrder::SortDesc, NullOrder::NullsFirst, 600, 5}));
    EXPECT_EQ(failure, "");
    EXPECT_EQ(page, std::vector<CacheRow>(rows.rbegin() + 5, rows.rbegin() + 605));
  }
}

// A maker that makes nothing: every page it is asked for stays without its index.
struct RecordingMaker final : SortIndexMaker {
  void startMaking(const std::filesystem::path&, std::size_t,
                   std::int64_t columnNumber) noexcept override {
    asked.push_back(columnNumber);
  }
  std::vector<std::int64_t> asked;
};

// The first pages of a sort are read by a scan while the index is made elsewhere: each is the
// page the index gives, over ties in either letter case, nulls first and last, windows that end
// inside a batch or past the rows, and descending pages counting back from a total smaller than
// the table. A page that ends further in than a scan reads makes its index and waits for it.
TEST_F(ResultStoreTest, APageReadByAScanIsThePageItsIndexGives) {
  const std::vector<Column> columns{{"t", ColumnKind::TextT}, {"n", ColumnKind::NumberT}};
  const char* texts[] = {"b", "B", "a", "ab", "A", "Ab", "c", "aB", "Z"};
  std::vector<CacheRow> rows;
  for (int i = 0; i < 1300; ++i) {
    rows.push_back({i % 9 == 4 ? Field{entity::NullF{}} : Field{entity::TextF{texts[i % 9]}},
                    i % 11 == 0 ? Field{entity::NullF{}} : Field{entity::NumberF{(i % 13) * 0.5}}});
  }
  const auto n = store(columns, rows);
  const std::pair<std::int64_t, std::int64_t> windows[] = {
      {100, 0},   {600, 0},  {513, 1}, {50, 700}, {600, 1000},
      {10, 1299}, {5, 1300}, {0, 0},   {-1, 3},   {700, -5}};
  const std::optional<std::int64_t> totals[] = {n, n - 200, std::nullopt, 0};
  struct Read {
    CacheQuery query;
    std::optional<std::int64_t> total;
    std::vector<CacheRow> rows;
  };
  std::vector<Read> scanned;
  RecordingMaker maker;
  for (std::int64_t column : {1, 2}) {
    for (SortOrder order : {SortOrder::SortAsc, SortOrder::SortDesc}) {
      for (NullOrder nulls : {NullOrder::NullsFirst, NullOrder::NullsLast}) {
        for (auto [limit, offset] : windows) {
          for (std::optional<std::int64_t> total : totals) {
            const CacheQuery q{ColNum{column}, order, nulls, limit, offset};
            auto [page, failure] =
                drain(*sourcePageRows(db(), columns, total, q, {}, nullptr, &maker));
            ASSERT_EQ(failure, "");
            scanned.push_back({q, total, std::move(page)});
          }
        }
      }
    }
  }
  EXPECT_EQ(indexNames(), std::vector<std::string>{}) << "a scanned page made its index";
  EXPECT_EQ(maker.asked.size(), scanned.size());
  // Beyond what a scan reads, the page makes its index itself.
  const CacheQuery deep{ColNum{1}, SortOrder::SortAsc, NullOrder::NullsLast, 5, kScanPageRows};
  EXPECT_EQ(drain(*sourcePageRows(db(), columns, n, deep, {}, nullptr, &maker)).second, "");
  EXPECT_EQ(maker.asked.size(), scanned.size());
  EXPECT_EQ(indexNames(), std::vector<std::string>{"c1_index_ASC"});
  for (const Read& read : scanned) {
    auto [page, failure] = drain(*sourcePageRows(db(), columns, read.total, read.query));
    ASSERT_EQ(failure, "");
    const CacheQuery& q = read.query;
    EXPECT_EQ(read.rows, page) << fmt::format(
        "column {} desc {} nullsFirst {} limit {} offset {} total {}",
        std::get<ColNum>(q.querySortColumn).number, q.querySortOrder == SortOrder::SortDesc,
        q.queryNullOrder == NullOrder::NullsFirst, q.queryLimit, q.queryOffset,
        read.total ? *read.total : -1);
  }
  EXPECT_EQ(indexNames(), (std::vector<std::string>{"c1_index_ASC", "c2_index_ASC"}));
}

// A stored row that does not fit fails a descending page before its first batch when it comes
// first, and after the batches before it otherwise, as an ascending page does.
TEST_F(ResultStoreTest, ADescendingPageFailsWhereItsBadRowComes) {
  const std::vector<Column> columns{{"d", ColumnKind::DateT}};
  std::vector<CacheRow> rows;
  for (int i = 0; i < 1100; ++i) {
    rows.push_back({entity::DateF{kEpoch + microseconds((i + 10) * 1000)}});
  }
  store(columns, rows);
  // A fraction is no stored date, and sorts before all of them: the first row ascending, the
  // last descending.
  SqliteDb::open(db().string(), OpenMode::ReadWrite)
      .exec("UPDATE cache SET c1 = 1.5 WHERE rowid = 7;");
  using enum SortOrder;
  using enum NullOrder;
  for (const CacheQuery& badFirst : {CacheQuery{ColNum{1}, SortAsc, NullsLast, 2000, 0},
                                     CacheQuery{ColNum{1}, SortDesc, NullsLast, 1, 1099}}) {
    auto first = sourcePageRows(db(), columns, 1100, badFirst)->next();
    ASSERT_TRUE(first.isFailure()) << badFirst.queryLimit;
    EXPECT_TRUE(first.failure().message.starts_with("Field (")) << first.failure().message;
  }
  auto [page, failure] =
      drain(*sourcePageRows(db(), columns, 1100, {ColNum{1}, SortDesc, NullsFirst, 2000, 0}));
  ASSERT_EQ(page.size(), 1099u);
  EXPECT_EQ(page.front(), rows.back());
  EXPECT_TRUE(failure.starts_with("FAIL Field (")) << failure;
}

TEST_F(ResultStoreTest, RowOrderPagesAndInvalidColumns) {
  const std::vector<Column> columns{{"t", ColumnKind::TextT}};
  std::vector<CacheRow> rows;
  for (int i = 0; i < 10; ++i) rows.push_back({entity::TextF{std::to_string(i)}});
  store(columns, rows);
  auto asc = drain(*sourcePageRows(db(), columns, 10,
                                   {RowID{}, SortOrder::SortAsc, NullOrder::NullsFirst, 3, 2}))
                 .first;
  EXPECT_EQ(asc, (std::vector<CacheRow>(rows.begin() + 2, rows.begin() + 5)));
  auto desc = drain(*sourcePageRows(db(), columns, 10,
                                    {RowID{}, SortOrder::SortDesc, NullOrder::NullsLast, 2, 0}))
                  .first;
  EXPECT_EQ(desc, (std::vector<CacheRow>{rows[9], rows[8]}));
  for (std::int64_t bad : {0, 2, -1}) {
    for (SortOrder order : {SortOrder::SortAsc, SortOrder::SortDesc}) {
      auto [page, failure] = drain(
          *sourcePageRows(db(), columns, 10, {ColNum{bad}, order, NullOrder::NullsLast, 0, 0}));
      EXPECT_EQ(failure, "FAIL Invalid column number :" + std::to_string(bad));
    }
  }
  EXPECT_TRUE(indexNames().empty());
}

// Ends the transaction of other on a thread of its own once the code under test has found the
// database busy (or after a generous bound, when it never does): a release after a fixed time
// could come before that code has even begun on a busy machine.
std::jthread commitOnceBusy(sqlite3* other) {
  return std::jthread([other, before = busyRetryCount()] {
    for (const auto until = steady_clock::now() + seconds(30);
         busyRetryCount() == before && steady_clock::now() < until;) {
      std::this_thread::sleep_for(milliseconds(1));
    }
    sqlite3_exec(other, "COMMIT;", nullptr, nullptr, nullptr);
  });
}

// An exclusive lock held by a second connection delays a read, which then succeeds.
TEST_F(ResultStoreTest, ReadsWaitOutABusyDatabase) {
  const std::vector<Column> columns{{"t", ColumnKind::TextT}};
  store(columns, {{entity::TextF{"x"}}});
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(db().c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
  std::jthread releaser = commitOnceBusy(other);
  const std::uint64_t retriesBefore = busyRetryCount();
  auto [rows, failure] = drain(*sourcePageRows(
      db(), columns, std::nullopt, {ColNum{1}, SortOrder::SortDesc, NullOrder::NullsLast, 5, 0}));
  testsupport::joinWithin(releaser, "the releasing thread to end");
  sqlite3_close(other);
  EXPECT_EQ(failure, "");
  EXPECT_EQ(rows.size(), 1u);
  EXPECT_GT(busyRetryCount(), retriesBefore) << "the read never found the database busy";
}

// A stream stopped after its first batch releases the file at once: a writer can lock it.
// Until then it holds its statement, descending pages too: they are read as they go.
TEST_F(ResultStoreTest, EarlyStopReleasesTheDatabase) {
  const std::vector<Column> columns{{"t", ColumnKind::TextT}};
  store(columns, std::vector<CacheRow>(3 * kCacheBatchRows, CacheRow{entity::TextF{"x"}}));
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(db().c_str(), &other), SQLITE_OK);
  for (std::optional<SortOrder> page :
       {std::optional<SortOrder>{}, std::optional(SortOrder::SortAsc),
        std::optional(SortOrder::SortDesc)}) {
    std::unique_ptr<CacheRowStream> stream =
        page ? sourcePageRows(db(), columns, std::nullopt,
                              {ColNum{1}, *page, NullOrder::NullsLast, 100000, 0})
             : sourceAllRows(db(), columns);
    auto first = stream->next();
    ASSERT_TRUE(first.isResult() && first.result().has_value());
    EXPECT_EQ(first.result()->size(), kCacheBatchRows);
    // A finished result is kept with a write-ahead log, which no connection may leave while
    // another reads: refused while the stream holds its statement, done once it is closed.
    EXPECT_EQ(sqlite3_exec(other, "PRAGMA journal_mode=DELETE;", nullptr, nullptr, nullptr),
              SQLITE_BUSY);
    stream->close();
    EXPECT_EQ(sqlite3_exec(other, "PRAGMA journal_mode=DELETE;", nullptr, nullptr, nullptr),
              SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(other, "PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
  sqlite3_close(other);
}

// Several streams over one file, pulled in turns, each deliver every row in the same order.
TEST_F(ResultStoreTest, InterleavedReadersOfOneFileEachSeeEveryRow) {
  const std::vector<Column> columns{{"t", ColumnKind::TextT}};
  std::vector<CacheRow> rows;
  for (int i = 0; i < 3 * static_cast<int>(kCacheBatchRows) + 7; ++i) {
    rows.push_back({entity::TextF{std::to_string(i)}});
  }
  store(columns, rows);
  const CacheQuery byRow{RowID{}, SortOrder::SortAsc, NullOrder::NullsLast, 1'000'000, 0};
  std::unique_ptr<CacheRowStream> streams[] = {sourceAllRows(db(), columns),
                                               sourceAllRows(db(), columns),
                                               sourcePageRows(db(), columns, std::nullopt, byRow)};
  std::vector<CacheRow> seen[std::size(streams)];
  bool open[std::size(streams)] = {true, true, true};
  while (std::find(std::begin(open), std::end(open), true) != std::end(open)) {
    for (std::size_t i = 0; i < std::size(streams); ++i) {
      if (!open[i]) continue;
      auto pulled = streams[i]->next();
      ASSERT_TRUE(pulled.isResult());
      if (!pulled.result()) {
        open[i] = false;
        continue;
      }
      for (CacheRow& row : *pulled.result()) seen[i].push_back(std::move(row));
    }
  }
  for (const auto& got : seen) EXPECT_EQ(got, rows);
}

// Readers on other threads while a store runs see the empty table or every row, never a part.
TEST_F(ResultStoreTest, ConcurrentReadersSeeNoRowsOrAllOfThem) {
  const std::vector<Column> columns{{"n", ColumnKind::NumberT}};
  std::vector<CacheRow> rows;
  for (int i = 0; i < 5000; ++i) rows.push_back({entity::NumberF{static_cast<double>(i)}});
  ResultStore s = ResultStore::create(db(), columns);  // the empty table is committed
  std::atomic<bool> stored{false};
  std::atomic<int> partial{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      try {
        for (;;) {
          const bool after = stored.load();
          const std::size_t count = drain(*sourceAllRows(db(), columns)).first.size();
          if (count != 0 && count != rows.size()) ++partial;
          if (after) return;
        }
      } catch (const std::exception&) {
        ++failed;
      }
    });
  }
  for (std::size_t i = 0; i < rows.size(); i += 500) {
    EXPECT_FALSE(s.append(std::span(rows).subspan(i, 500)).has_value());
  }
  EXPECT_EQ(s.finish(), 5000);
  stored = true;
  for (std::thread& t : readers) testsupport::joinWithin(t, "a reading thread to end");
  EXPECT_EQ(partial.load(), 0);
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(drain(*sourceAllRows(db(), columns)).first, rows);
}

// A reader holding its transaction open makes the store's COMMIT busy; the store waits it out.
TEST_F(ResultStoreTest, StoreCommitWaitsForAReader) {
  const std::vector<Column> columns{{"t", ColumnKind::TextT}};
  ResultStore s = ResultStore::create(db(), columns);
  EXPECT_FALSE(s.append(std::vector<CacheRow>(10, CacheRow{entity::TextF{"x"}})).has_value());
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(db().c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN; SELECT count(*) FROM cache;", nullptr, nullptr, nullptr),
            SQLITE_OK);
  std::jthread releaser = commitOnceBusy(other);
  const std::uint64_t retriesBefore = busyRetryCount();
  EXPECT_EQ(s.finish(), 10);
  testsupport::joinWithin(releaser, "the releasing thread to end");
  EXPECT_GT(busyRetryCount(), retriesBefore) << "the commit never found the database busy";
  sqlite3_close(other);
  EXPECT_EQ(drain(*sourceAllRows(db(), columns)).first.size(), 10u);
}

// A sorted page's first pull, with when it began and ended, the thread CPU time and the busy
// retries it took.
struct TimedPull {
  std::optional<CacheBusyError> busy;
  std::size_t rows = 0;
  steady_clock::time_point started;
  steady_clock::time_point ended;
  milliseconds wall{};
  milliseconds cpu{};
  std::uint64_t retries = 0;
};

milliseconds threadCpuTime() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return duration_cast<milliseconds>(seconds(now.tv_sec) + nanoseconds(now.tv_nsec));
}

TimedPull pullSortedPage(const std::filesystem::path& path, const std::vector<Column>& columns,
                         BusyWait wait) {
  TimedPull pulled;
  pulled.started = steady_clock::now();
  const milliseconds cpuStart = threadCpuTime();
  const std::uint64_t retriesBefore = busyRetryCount();
  try {
    auto page = sourcePageRows(path, columns, std::nullopt,
                               {ColNum{1}, SortOrder::SortDesc, NullOrder::NullsLast, 10, 0},
                               std::move(wait));
    auto first = page->next();
    if (first.isResult() && first.result()) pulled.rows = first.result()->size();
  } catch (const CacheBusyError& e) {
    pulled.busy = e;
  }
  pulled.ended = steady_clock::now();
  pulled.wall = duration_cast<milliseconds>(pulled.ended - pulled.started);
  pulled.cpu = threadCpuTime() - cpuStart;
  pulled.retries = busyRetryCount() - retriesBefore;
  return pulled;
}

// pullSortedPage on a thread of its own. A wait that has not ended by the deadline fails the test
// by name; release() then frees the file, so that the pull ends and its thread is joined.
TimedPull pullSortedPageWithin(const std::filesystem::path& path,
                               const std::vector<Column>& columns, BusyWait wait,
                               milliseconds deadline, const std::function<void()>& release) {
  std::promise<TimedPull> pulled;
  std::future<TimedPull> done = pulled.get_future();
  std::jthread puller([&] { pulled.set_value(pullSortedPage(path, columns, std::move(wait))); });
  if (done.wait_for(deadline) != std::future_status::ready) {
    ADD_FAILURE() << "the sorted page's wait for its index did not end within " << deadline.count()
                  << " ms";
    release();
  }
  return done.get();
}

// An export reads a whole result at the pace of its client, holding its statement for as long:
// a sorted page of the same result meanwhile gets its index at once from the finished file, and
// from a file kept with a rollback journal (where the reader's lock refuses the index's commit)
// it waits with growing pauses, then gives up, when its time is over or its client has gone.
TEST_F(ResultStoreTest, ASortedPageBesideAWholeReadIsServedOrGivesUpWithoutSpinning) {
  const std::vector<Column> columns{{"n", ColumnKind::NumberT}};
  std::vector<CacheRow> rows;
  for (int i = 0; i < 4 * static_cast<int>(kCacheBatchRows); ++i) {
    rows.push_back({entity::NumberF{static_cast<double>(i % 997)}});
  }
  store(columns, rows);
  const auto holdExport = [&] {
    std::unique_ptr<CacheRowStream> reader = sourceAllRows(db(), columns);
    EXPECT_TRUE(reader->next().isResult());  // the statement is open, its rows mostly unread
    return reader;
  };
  {
    const auto reader = holdExport();
    const TimedPull page = pullSortedPage(db(), columns, BusyWait{seconds(60), {}});
    EXPECT_FALSE(page.busy) << page.busy->what();
    EXPECT_EQ(page.rows, 10u);
    EXPECT_EQ(drain(*reader).first.size(), rows.size() - kCacheBatchRows);
  }

  std::filesystem::remove(db());
  store(columns, rows);
  {
    SqliteDb other = SqliteDb::open(db().string(), OpenMode::ReadWrite);
    other.exec("PRAGMA journal_mode=DELETE;");
  }
  std::unique_ptr<CacheRowStream> reader = holdExport();
  const struct {
    const char* name;
    milliseconds limit;
    bool clientGoes;  // 200 ms after the case begins
  } cases[] = {{"bounded", milliseconds(400), false}, {"client gone", seconds(60), true}};
  for (const auto& c : cases) {
    const steady_clock::time_point goneAt = steady_clock::now() + milliseconds(200);
    BusyWait wait{c.limit, {}};
    if (c.clientGoes) wait.abandoned = [goneAt] { return steady_clock::now() >= goneAt; };
    const TimedPull page =
        pullSortedPageWithin(db(), columns, wait, seconds(20), [&] { reader.reset(); });
    ASSERT_TRUE(reader) << c.name << ": the export was closed to end the wait";
    ASSERT_TRUE(page.busy) << c.name;
    EXPECT_EQ(page.busy->abandoned(), c.clientGoes) << c.name;
    EXPECT_NE(std::string(page.busy->what()).find("busy"), std::string::npos) << c.name;
    // Not given up before its end: the limit counts from within the pull, the client's going
    // from the moment set before it (the pull's thread may start later).
    const steady_clock::time_point end = c.clientGoes ? goneAt : page.started + c.limit;
    EXPECT_GE(page.ended, end) << c.name << ": gave up "
                               << duration_cast<milliseconds>(end - page.ended).count()
                               << " ms before its end";
    EXPECT_LT(page.wall, seconds(10)) << c.name;
    // Pauses of up to 64 ms: a few retries, next to no CPU (a build per retry spun a core).
    EXPECT_LT(page.retries, 40u) << c.name;
    EXPECT_LT(page.cpu * 2, page.wall) << c.name << ": " << page.cpu.count() << " ms of CPU";
  }
  EXPECT_TRUE(indexNames().empty());
  EXPECT_EQ(drain(*reader).first.size(), rows.size() - kCacheBatchRows);
  const TimedPull freed = pullSortedPage(db(), columns, BusyWait{seconds(60), {}});
  EXPECT_FALSE(freed.busy);
  EXPECT_EQ(freed.rows, 10u);
  EXPECT_EQ(indexNames(), std::vector<std::string>{"c1_index_ASC"});
}

// The statement source finalizes its statement as soon as it is done or closed.
TEST_F(ResultStoreTest, StatementSourceReleasesItsStatement) {
  const std::vector<Column> columns{{"t", ColumnKind::TextT}};
  store(columns, {{entity::TextF{"a"}}, {entity::TextF{"b"}}});
  SqliteDb conn = SqliteDb::open(db().string(), OpenMode::ReadWrite);
  auto openStatements = [&] { return sqlite3_next_stmt(conn.get(), nullptr) != nullptr; };
  {
    CacheQuerySource none = sourceCacheQuery(conn, "SELECT * FROM cache WHERE 0;");
    EXPECT_FALSE(none.next().has_value());
    EXPECT_FALSE(openStatements());
  }
  {
    CacheQuerySource first = sourceCacheQuery(conn, "SELECT * FROM cache;");
    EXPECT_FALSE(openStatements());  // nothing runs before the first pull
    EXPECT_EQ(first.next(), (std::optional<SqlRow>{{SQLText{"a"}}}));
    EXPECT_TRUE(openStatements());
    first.close();
    EXPECT_FALSE(openStatements());
    EXPECT_FALSE(first.next().has_value());
  }
  {
    CacheQuerySource abandoned = sourceCacheQuery(conn, "SELECT * FROM cache;");
    EXPECT_TRUE(abandoned.next().has_value());
  }
  EXPECT_FALSE(openStatements());
  CacheQuerySource bad = sourceCacheQuery(conn, "SELECT * FROM nope;");
  try {
    bad.next();
    ADD_FAILURE();
  } catch (const SQLError& e) {
    EXPECT_EQ(e.operation(), "prepare");
    EXPECT_EQ(e.sqliteMessage(), "no such table: nope");
  }
  conn.close();  // throws if any statement were left unfinalized
}

}  // namespace
}  // namespace lumra::cache
