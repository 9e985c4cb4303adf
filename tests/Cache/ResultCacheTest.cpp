#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

#include "Cache/BinaryRow.hpp"
#include "Cache/CacheSql.hpp"
#include "Cache/CacheTestDir.hpp"
#include "Cache/CrashingVfs.hpp"
#include "Cache/ResultCache.hpp"
#include "Support/OwnedFd.hpp"
#include "TestSupport/Bounded.hpp"

namespace lumra::cache {
namespace {

namespace fs = std::filesystem;
using entity::Bid;
using entity::Column;
using entity::ColumnKind;

Bid bidOf(int i) { return entity::bidFromDraws(static_cast<std::uint64_t>(i) * 7919, 0); }

class ResultCacheTest : public CacheTestDir {
 protected:
  ResultCache cache() {
    return openResultCache(dir() / "root", 20, [this](support::Json data) {
      logged_.push_back(support::writeJson(data));
    });
  }
  void makeResult(const ResultCache& c, const Bid& bid, int minutesAgo) {
    fs::create_directories(c.resultDirPath(bid));
    fs::last_write_time(c.resultDirPath(bid),
                        fs::file_time_type::clock::now() - std::chrono::minutes(minutesAgo));
  }
  void writeFile(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  std::vector<std::string> logged_;
};

TEST_F(ResultCacheTest, WritesReadsAndMeasuresAResult) {
  const ResultCache c = cache();
  EXPECT_FALSE(fs::exists(dir() / "root"));
  const std::vector<Column> columns{{"n", ColumnKind::NumberT}};
  EXPECT_EQ(c.readResultRows(bidOf(1), columns), nullptr);
  c.writeStatsFile(bidOf(1), support::JsonObject{{"count", 2}});
  ResultWriter writer = c.writeResultRows(bidOf(1), columns);
  EXPECT_FALSE(writer.append(std::vector<CacheRow>{{entity::NumberF{1}}, {entity::NullF{}}}));
  const StoredResult stored = writer.finish();
  EXPECT_EQ(stored.rowCount, 2);
  EXPECT_EQ(stored.byteSize, fs::file_size(c.resultDirPath(bidOf(1)) / "results.sqlite3"));
  EXPECT_TRUE(c.readStatsJson(bidOf(1)).has_value());  // kept beside the new rows
  auto rows = c.readResultPage(bidOf(1), columns, std::nullopt,
                               {ColNum{1}, SortOrder::SortDesc, NullOrder::NullsFirst, 10, 0});
  ASSERT_NE(rows, nullptr);
  auto pulled = rows->next();
  ASSERT_TRUE(pulled.isResult() && pulled.result());
  EXPECT_EQ(*pulled.result(), (std::vector<CacheRow>{{entity::NullF{}}, {entity::NumberF{1}}}));
  fs::create_directories(c.resultDirPath(bidOf(2)) / "results.sqlite3");
  EXPECT_EQ(c.readResultRows(bidOf(2), columns), nullptr);
  EXPECT_THROW(c.readResultRows(Bid("../../etc/passwd"), columns), support::Error);
}

// With every descriptor of the process taken, a read of a result is refused for now (Exhausted,
// which the server answers 503), not failed as if the file were at fault; with descriptors free
// again it reads.
TEST_F(ResultCacheTest, AReadWithNoDescriptorLeftIsRefusedForNow) {
#if defined(__SANITIZE_ADDRESS__)
  // UndefinedBehaviorSanitizer tests whether memory can be read through a pipe of its own: with
  // every descriptor taken it finds none and reports a false fault, which ends the test.
  GTEST_SKIP() << "the sanitizer needs a descriptor of its own, which this test leaves none of";
#endif
  const ResultCache c = cache();
  const std::vector<Column> columns{{"n", ColumnKind::NumberT}};
  ResultWriter writer = c.writeResultRows(bidOf(4), columns);
  ASSERT_FALSE(writer.append(std::vector<CacheRow>{{entity::NumberF{1}}}));
  writer.finish();
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit low = before;
  low.rlim_cur = std::min<rlim_t>(before.rlim_cur, 256);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::optional<support::ErrorKind> kind;
  std::string message;
  {
    std::vector<support::OwnedFd> taken;
    for (support::OwnedFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC)); fd;
         fd = support::OwnedFd(::open("/dev/null", O_RDONLY | O_CLOEXEC))) {
      taken.push_back(std::move(fd));
    }
    std::unique_ptr<CacheRowStream> rows = c.readResultRows(bidOf(4), columns);
    try {
      static_cast<void>(rows->next());
    } catch (const SQLError& e) {
      kind = e.kind();
      message = e.what();
    }
  }
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
  EXPECT_EQ(kind, support::ErrorKind::Exhausted) << message;
  EXPECT_NE(message.find("too many files open"), std::string::npos) << message;
  const auto again = c.readResultRows(bidOf(4), columns)->next();
  ASSERT_TRUE(again.isResult() && again.result());
  EXPECT_EQ(again.result()->size(), 1u);
}

// The cache keeps a reader's connection after its read; a result removed, stored anew by the
// cache, or made anew at its path behind the cache's back, is read from its new file. A page
// sorted by a column starts its index in the background: the store anew waits it out, where an
// outside writer could not, so the read before that writer's goes in arrival order.
TEST_F(ResultCacheTest, AKeptConnectionNeverReadsAFileThatIsGone) {
  const ResultCache c = cache();
  const std::vector<Column> columns{{"n", ColumnKind::NumberT}};
  const auto store = [&](double value) {
    ResultWriter writer = c.writeResultRows(bidOf(1), columns);
    EXPECT_FALSE(writer.append(std::vector<CacheRow>{{entity::NumberF{value}}}));
    writer.finish();
  };
  const auto read = [&](SortColumn by = ColNum{1}) {
    auto rows = c.readResultPage(bidOf(1), columns, std::nullopt,
                                 {by, SortOrder::SortAsc, NullOrder::NullsLast, 10, 0});
    EXPECT_NE(rows, nullptr);
    if (!rows) return std::vector<CacheRow>{};
    auto pulled = rows->next();
    EXPECT_TRUE(pulled.isResult() && pulled.result());
    return pulled.isResult() && pulled.result() ? *pulled.result() : std::vector<CacheRow>{};
  };
  const fs::path file = c.resultDirPath(bidOf(1)) / "results.sqlite3";
  store(1);
  EXPECT_EQ(read(), (std::vector<CacheRow>{{entity::NumberF{1}}}));
  EXPECT_TRUE(fs::exists(file.string() + "-wal")) << "the read's connection was not kept";
  c.removeResult(bidOf(1));
  store(2);
  EXPECT_EQ(read(), (std::vector<CacheRow>{{entity::NumberF{2}}})) << "after a removal";
  for (int round = 0; round < 20; ++round) {
    const double value = 3 + round;
    store(value);
    ASSERT_EQ(read(), (std::vector<CacheRow>{{entity::NumberF{value}}}))
        << "stored anew, round " << round;
  }
  store(3);
  EXPECT_EQ(read(RowID{}), (std::vector<CacheRow>{{entity::NumberF{3}}})) << "stored anew";
  {
    ResultStore behind = ResultStore::create(file, columns);
    EXPECT_FALSE(behind.append(std::vector<CacheRow>{{entity::NumberF{4}}}));
    behind.finish();
  }
  EXPECT_EQ(read(), (std::vector<CacheRow>{{entity::NumberF{4}}})) << "made anew behind its back";
}

// A sort index made in the background and stopped by the cache's close at any moment of its
// making, its commit included, leaves its result as one file: the close that copies the log into
// the file is never cut short by the stop.
TEST_F(ResultCacheTest, ABuildStoppedByTheCloseAtAnyMomentLeavesOneFile) {
  const std::vector<Column> columns{{"t", ColumnKind::TextT}};
  const CacheQuery first{ColNum{1}, SortOrder::SortDesc, NullOrder::NullsLast, 5, 0};
  std::vector<CacheRow> rows;
  for (int i = 0; i < 200; ++i) rows.push_back({entity::TextF{"r" + std::to_string(i % 37)}});
  for (int round = 0; round < 150; ++round) {
    const Bid bid = bidOf(100 + round);
    fs::path file;
    {
      const ResultCache c = cache();
      ResultWriter writer = c.writeResultRows(bid, columns);
      EXPECT_FALSE(writer.append(rows));
      const std::int64_t stored = writer.finish().rowCount;
      file = c.resultDirPath(bid) / "results.sqlite3";
      auto page = c.readResultPage(bid, columns, stored, first);
      ASSERT_NE(page, nullptr);
      while (true) {
        auto pulled = page->next();
        ASSERT_TRUE(pulled.isResult());
        if (!pulled.result()) break;
      }
      page.reset();
      // The close comes earlier or later in the build from round to round.
      std::this_thread::sleep_for(std::chrono::microseconds(round * 20));
    }
    for (const char* beside : {"-wal", "-shm", "-journal"}) {
      EXPECT_FALSE(fs::exists(file.string() + beside)) << "round " << round << ": " << beside;
    }
  }
}

// Whether the file holds a sort index of that name, read on a connection of the test's own.
bool hasIndex(const fs::path& file, const std::string& name) {
  sqlite3* raw = nullptr;
  sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(raw, "SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ?1", -1,
                     &statement, nullptr);
  sqlite3_bind_text(statement, 1, name.c_str(), -1, SQLITE_TRANSIENT);
  const bool found = sqlite3_step(statement) == SQLITE_ROW;
  sqlite3_finalize(statement);
  sqlite3_close(raw);
  return found;
}

// The first page of a sort is answered without waiting for its index, which the cache makes
// beside it: it is there soon after, and the same page read from it is the same. A cache stopped
// while it makes one leaves the result readable as before.
TEST_F(ResultCacheTest, TheFirstSortedPageIsReadWhileItsIndexIsMadeBeside) {
  const std::vector<Column> columns{{"t", ColumnKind::TextT}};
  const auto store = [&](const ResultCache& c, const Bid& bid) {
    ResultWriter writer = c.writeResultRows(bid, columns);
    std::vector<CacheRow> rows;
    for (int i = 0; i < 50'000; ++i) {
      rows.push_back({i % 17 == 0 ? entity::Field{entity::NullF{}}
                                  : entity::Field{entity::TextF{"r" + std::to_string(i % 997)}}});
    }
    EXPECT_FALSE(writer.append(rows));
    return writer.finish().rowCount;
  };
  const CacheQuery first{ColNum{1}, SortOrder::SortDesc, NullOrder::NullsLast, 100, 0};
  const auto page = [&](const ResultCache& c, const Bid& bid, std::int64_t total) {
    auto rows = c.readResultPage(bid, columns, total, first);
    std::vector<CacheRow> read;
    while (rows) {
      auto pulled = rows->next();
      EXPECT_TRUE(pulled.isResult());
      if (!pulled.isResult() || !pulled.result()) break;
      read.insert(read.end(), pulled.result()->begin(), pulled.result()->end());
    }
    return read;
  };
  {
    const ResultCache c = cache();
    const std::int64_t n = store(c, bidOf(1));
    const fs::path file = c.resultDirPath(bidOf(1)) / "results.sqlite3";
    const std::vector<CacheRow> scanned = page(c, bidOf(1), n);
    ASSERT_EQ(scanned.size(), 100u);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!hasIndex(file, "c1_index_ASC") && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(hasIndex(file, "c1_index_ASC"));
    EXPECT_EQ(page(c, bidOf(1), n), scanned);

    // Stopped at once, the build under way or not yet begun.
    const std::int64_t m = store(c, bidOf(2));
    EXPECT_EQ(page(c, bidOf(2), m).size(), 100u);
  }
  const ResultCache c = cache();
  EXPECT_TRUE(c.holdsAllRows(bidOf(2)));
  EXPECT_EQ(page(c, bidOf(2), 50'000).size(), 100u);
  EXPECT_EQ(c.listReadableResults().size(), 2u);
}

// Once its last connection is closed a result is one file again: also when another result was
// stored or removed while a reader of it was under way, and when the reader's own result was
// removed under it.
TEST_F(ResultCacheTest, EveryCloseLeavesAResultAsOneFile) {
  const std::vector<Column> columns{{"n", ColumnKind::NumberT}};
  const auto besides = [](const Bid& bid, const ResultCache& c) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(c.resultDirPath(bid))) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  {
    const ResultCache c = cache();
    for (const Bid& bid : {bidOf(1), bidOf(2)}) {
      ResultWriter writer = c.writeResultRows(bid, columns);
      EXPECT_FALSE(writer.append(std::vector<CacheRow>(100, {entity::NumberF{1}})));
      writer.finish();
    }
    for (const auto& other :
         std::vector<std::function<void()>>{[&] { c.writeResultRows(bidOf(3), columns).finish(); },
                                            [&] { c.removeResult(bidOf(3)); }}) {
      // A sorted page writes its index into the log, which the kept connection then holds.
      auto page = c.readResultPage(bidOf(1), columns, std::nullopt,
                                   {ColNum{1}, SortOrder::SortAsc, NullOrder::NullsLast, 10, 0});
      ASSERT_TRUE(page->next().isResult());
      other();
      page.reset();  // its connection goes back to the cache
    }
    auto removedUnder = c.readResultRows(bidOf(2), columns);
    ASSERT_TRUE(removedUnder->next().isResult());
    c.removeResult(bidOf(2));
    removedUnder.reset();
    EXPECT_TRUE(fs::exists(c.resultDirPath(bidOf(1)) / "results.sqlite3-wal")) << "kept";
  }
  const ResultCache c = cache();
  EXPECT_EQ(besides(bidOf(1), c), std::vector<std::string>{"results.sqlite3"});
  EXPECT_EQ(c.listResults(), std::vector<Bid>{bidOf(1)});
}

// Where SQLite can give no file a write-ahead log (here a locking without shared memory), every
// finished result keeps its rollback journal, and the log says so once.
TEST_F(ResultCacheTest, AFinishedResultWithoutItsLogIsLoggedOnce) {
  sqlite3_vfs* plain = sqlite3_vfs_find(nullptr);
  sqlite3_vfs* noSharedMemory = sqlite3_vfs_find("unix-dotfile");
  ASSERT_NE(noSharedMemory, nullptr);
  ASSERT_EQ(sqlite3_vfs_register(noSharedMemory, 1), SQLITE_OK);
  struct Restore {
    sqlite3_vfs* vfs;
    ~Restore() { sqlite3_vfs_register(vfs, 1); }
  } restore{plain};
  const ResultCache c = cache();
  const std::vector<Column> columns{{"n", ColumnKind::NumberT}};
  for (int i = 1; i <= 2; ++i) {
    ResultWriter writer = c.writeResultRows(bidOf(i), columns);
    EXPECT_FALSE(writer.append(std::vector<CacheRow>{{entity::NumberF{1}}}));
    EXPECT_EQ(writer.finish().rowCount, 1);
  }
  ASSERT_EQ(logged_.size(), 1u);
  EXPECT_NE(logged_[0].find(kJournalKeptText), std::string::npos) << logged_[0];
  EXPECT_NE(logged_[0].find(bidOf(1).text()), std::string::npos) << logged_[0];
}

TEST_F(ResultCacheTest, SideFilesRoundTripAndReportParseFailures) {
  const ResultCache c = cache();
  const Bid bid = bidOf(3);
  EXPECT_FALSE(c.readPivotJson(bid).has_value());
  EXPECT_FALSE(fs::exists(c.resultDirPath(bid)));
  c.writePivotFile(bid, support::JsonObject{{"table", "a long first document"}});
  c.writePivotFile(bid, support::JsonObject{{"s", 1}});
  const fs::path pivot = c.resultDirPath(bid) / "pivot.json";
  std::ifstream in(pivot, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{\"s\":1}");
  EXPECT_EQ(fs::directory_iterator(c.resultDirPath(bid)) == fs::directory_iterator(), false);
  for (const auto& entry : fs::directory_iterator(c.resultDirPath(bid))) {
    EXPECT_EQ(entry.path().filename(), "pivot.json");  // no temporary left behind
  }

  const fs::path stats = c.resultDirPath(bid) / "stats.json";
  struct Case {
    const char* file;
    const char* bytes;
    const char* error;  // nullptr: reads as absent; "" reads as an object
  };
  const Case cases[] = {
      {"pivot.json", " null\n", nullptr},
      {"pivot.json", "\v{\"a\":1}\f\r\n", ""},
      {"stats.json", "null", "Error in $: expected ResultStats, encountered Null"},
      {"pivot.json", "[1]", "Error in $: expected ChartDataResponse, encountered Array"},
      {"stats.json", "{} x", "Error in $: "},
      {"stats.json", "", "Error in $: "},
  };
  for (const Case& k : cases) {
    const fs::path path = c.resultDirPath(bid) / k.file;
    writeFile(path, k.bytes);
    const bool isStats = std::string_view(k.file) == "stats.json";
    try {
      auto object = isStats ? c.readStatsJson(bid) : c.readPivotJson(bid);
      EXPECT_TRUE(k.error == nullptr || *k.error == '\0') << k.bytes;
      EXPECT_EQ(object.has_value(), k.error != nullptr) << k.bytes;
    } catch (const ResultCacheParseError& e) {
      ASSERT_NE(k.error, nullptr) << k.bytes;
      EXPECT_TRUE(e.rcpfError().starts_with(k.error)) << e.rcpfError();
      EXPECT_EQ(e.rcpfFilePath(), path.string());
    }
  }
  // A decoder's failure names the file and the decoder's path.
  writeFile(stats, "{\"count\":\"x\"}");
  try {
    c.readStatsFile(bid, [](const support::JsonIn& in) {
      in.member("count", *in.value().asObject()->find("count")).fail("bad count");
      return 0;
    });
    ADD_FAILURE();
  } catch (const ResultCacheParseError& e) {
    EXPECT_EQ(e.rcpfError(), "Error in $.count: bad count");
  }
  fs::remove(stats);
  fs::create_directories(stats);
  EXPECT_FALSE(c.readStatsJson(bid).has_value());
  EXPECT_EQ(std::string(ResultCacheParseError("C:\\x", "a\nb").what()),
            "ResultCacheParseError {rcpfFilePath = \"C:\\\\x\", rcpfError = \"a\\nb\"}");
}

// Writers of one side file racing each other and readers: every read finds no file or one whole
// document, the last rename wins whole, and no temporary is left behind.
TEST_F(ResultCacheTest, ConcurrentSideFileWritersLeaveOneWholeDocument) {
  const ResultCache c = cache();
  const Bid bid = bidOf(4);
  auto document = [](int writer) {
    return support::Json(support::JsonObject{
        {"count", writer}, {"pad", std::string(static_cast<std::size_t>(writer) * 3000, 'x')}});
  };
  auto isWhole = [](const support::JsonObject& object) {
    const support::Json* count = object.find("count");
    const support::Json* pad = object.find("pad");
    if (count == nullptr || pad == nullptr || pad->asString() == nullptr) return false;
    return support::writeJson(*count) == std::to_string(pad->asString()->size() / 3000);
  };
  std::atomic<bool> writing{true};
  std::atomic<int> torn{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int writer = 1; writer <= 4; ++writer) {
    threads.emplace_back([&, writer] {
      try {
        for (int i = 0; i < 40; ++i) c.writeStatsFile(bid, document(writer));
      } catch (const std::exception&) {
        ++failed;
      }
    });
  }
  std::thread reader([&] {
    while (writing) {
      try {
        if (auto object = c.readStatsJson(bid); object && !isWhole(*object)) ++torn;
      } catch (const std::exception&) {
        ++torn;
      }
    }
  });
  for (std::thread& t : threads) testsupport::joinWithin(t, "a writing thread to end");
  writing = false;
  testsupport::joinWithin(reader, "the reading thread to end");
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(failed.load(), 0);
  auto last = c.readStatsJson(bid);
  ASSERT_TRUE(last.has_value());
  EXPECT_TRUE(isWhole(*last));
  for (const auto& entry : fs::directory_iterator(c.resultDirPath(bid))) {
    EXPECT_EQ(entry.path().filename(), "stats.json");
  }
}

TEST_F(ResultCacheTest, WhatTheCacheCreatesIsForTheOwnerOnly) {
  // The usual umask, under a folder every user may read, and the cache's own folders gone, as
  // when app_data was removed while the process ran.
  const mode_t previousUmask = ::umask(022);
  fs::permissions(dir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
  const fs::path appData = dir() / "app_data";
  const ResultCache c = openResultCache(appData / "result_cache", 20, nullptr);
  const std::vector<Column> columns{{"n", ColumnKind::NumberT}};
  ResultWriter writer = c.writeResultRows(bidOf(5), columns);
  EXPECT_FALSE(writer.append(std::vector<CacheRow>{{entity::NumberF{1}}}));
  c.writeStatsFile(bidOf(5), support::JsonObject{{"count", 1}});
  c.writePivotFile(bidOf(5), support::JsonObject{{"s", 1}});

  // Looked at while the rows are still being stored: the store's journal is kept in memory.
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(appData)) {
    const fs::perms mode = entry.status().permissions() & fs::perms::all;
    const bool directory = entry.is_directory();
    EXPECT_EQ(mode,
              directory ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write)
        << entry.path();
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(fs::status(appData).permissions() & fs::perms::all, fs::perms::owner_all);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{bidOf(5).text(), "pivot.json", "result_cache",
                                             "results.sqlite3", "stats.json"}));
  EXPECT_EQ(writer.finish().rowCount, 1);
  ::umask(previousUmask);
}

TEST_F(ResultCacheTest, PruneKeepsTheNewestAndSkipsForeignContent) {
  const ResultCache c = cache();
  EXPECT_TRUE(c.listResults().empty());
  EXPECT_TRUE(fs::exists(dir() / "root"));
  for (int i = 0; i < 25; ++i) makeResult(c, bidOf(i), 100 - i);  // bidOf(0) is the oldest
  writeFile(dir() / "root" / "notes.txt", "x");
  fs::create_directories(dir() / "root" / "AAAAAAAAAAAAAAAA");
  writeFile(c.resultDirPath(bidOf(99)), "a stray file named like a result");
  EXPECT_EQ(c.listResults().size(), 25u);
  EXPECT_EQ(logged_.size(), 3u);
  EXPECT_NE(logged_[0].find("\"message\":\"Unexpected content in result cache directory\""),
            std::string::npos);

  const std::vector<Bid> keep{bidOf(0), bidOf(1), bidOf(2), bidOf(500)};
  c.pruneResults([&] { return keep; });
  const std::vector<Bid> left = c.listResults();
  EXPECT_EQ(left.size(), 23u);
  for (int i = 0; i < 25; ++i) {
    const bool expected = i < 3 || i >= 5;  // kept ones, and the 20 newest others
    EXPECT_EQ(fs::exists(c.resultDirPath(bidOf(i))), expected) << i;
    EXPECT_EQ(c.wasPruned(bidOf(i)), !expected) << i;
  }
  EXPECT_TRUE(fs::exists(dir() / "root" / "notes.txt"));
  EXPECT_TRUE(fs::exists(c.resultDirPath(bidOf(99))));
  c.pruneResults([&] { return keep; });  // exactly 20 candidates: nothing more goes
  EXPECT_EQ(c.listResults().size(), 23u);
  // What to keep is asked after the listing: a result made meanwhile is no candidate.
  c.pruneResults([&] {
    makeResult(c, bidOf(30), 200);
    return keep;
  });
  EXPECT_TRUE(fs::exists(c.resultDirPath(bidOf(30))));
  EXPECT_EQ(c.listResults().size(), 24u);
  // A result stored anew is no longer a removed one.
  c.writeResultRows(bidOf(3), {{"n", ColumnKind::NumberT}}).finish();
  EXPECT_FALSE(c.wasPruned(bidOf(3)));
  c.removeResult(bidOf(3));
  c.removeResult(bidOf(30));

  c.removeResult(bidOf(7));
  EXPECT_FALSE(fs::exists(c.resultDirPath(bidOf(7))));
  EXPECT_FALSE(fs::exists(dir() / "root" / (".removing-" + bidOf(7).text())));
  c.removeResult(bidOf(7));  // already gone
  EXPECT_THROW(c.removeResult(bidOf(99)), CacheIoError);

  // What an earlier removal of the same name left does not stand in the way.
  const fs::path leftover = dir() / "root" / (".removing-" + bidOf(8).text());
  writeFile(leftover / "results.sqlite3", "left");
  c.removeResult(bidOf(8));
  EXPECT_FALSE(fs::exists(c.resultDirPath(bidOf(8))));
  EXPECT_FALSE(fs::exists(leftover));
}

// At start-up only results whose rows and statistics were all stored stay (and the statistics
// of a statement without columns), and of those, what interrupted side-file writes left goes;
// what an interrupted removal left goes too; anything the sweep cannot judge stays and is named.
TEST_F(ResultCacheTest, TheStartUpSweepRemovesWhatWasCutShortAndNothingElse) {
  const ResultCache c = cache();
  const std::vector<Column> columns{{"n", ColumnKind::NumberT}};
  const std::vector<CacheRow> rows{{entity::NumberF{1}}, {entity::NumberF{2}}};
  const auto stored = [&](const Bid& bid) {
    ResultWriter writer = c.writeResultRows(bid, columns);
    EXPECT_FALSE(writer.append(rows));
    writer.finish();
  };
  const auto cut = [&](const Bid& bid) {
    ResultWriter writer = c.writeResultRows(bid, columns);
    EXPECT_FALSE(writer.append(rows));
  };
  // As a run stores the rows a cancel cut, with their statistics, and reads them while it lives.
  const auto cutByACancel = [&](const Bid& bid) {
    ResultWriter writer = c.writeResultRows(bid, columns);
    EXPECT_FALSE(writer.append(rows));
    writer.finish(RowsEnd::Cut);
    c.writeStatsFile(bid, support::JsonObject{{"count", 2}});
  };
  // As a store made its file before stores marked their files: the table and rows, no mark.
  const auto earlier = [&](const Bid& bid) {
    fs::create_directories(c.resultDirPath(bid));
    const fs::path file = c.resultDirPath(bid) / "results.sqlite3";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    const std::string sql = createTableSql(columns) + " INSERT INTO cache VALUES (1), (2);";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  };
  const auto withStats = [&](const Bid& bid) {
    c.writeStatsFile(bid, support::JsonObject{{"count", 2}});
  };
  // As a kill inside the rows' commit leaves the file: its header written, and none of the
  // pages that it says follow (SQLite calls the file corrupt).
  const auto cutInsideTheCommit = [&](const Bid& bid) {
    CrashingVfs vfs;
    ResultWriter writer = c.writeResultRows(bid, columns);
    EXPECT_FALSE(writer.append(std::vector<CacheRow>(5000, rows[0])));
    vfs.crashAfterWrites(1);
    EXPECT_THROW(writer.finish(), SQLError);
  };
  const auto inFolder = [&](std::string name) {
    return [&, name](const Bid& bid) { writeFile(c.resultDirPath(bid) / name, "{}"); };
  };
  // As a removal of an earlier version that a kill cut short leaves a folder.
  const auto halfRemoved = [&](std::function<void(const Bid&)> rest) {
    return [&, rest](const Bid& bid) {
      fs::create_directories(c.resultDirPath(bid));
      rest(bid);
    };
  };
  enum class Sweep { Stays, Unfinished, WithoutStats, HalfRemoved };
  struct Case {
    std::string what;
    std::function<void(const Bid&)> make;
    Sweep sweep;
    bool whole = false;  // what holdsAllRows says before the sweep
  };
  const std::vector<Case> cases{
      {"stored whole, killed before its statistics", stored, Sweep::WithoutStats, true},
      {"stored whole, with its statistics",
       [&](const Bid& bid) {
         stored(bid);
         withStats(bid);
       },
       Sweep::Stays, true},
      {"cut short", cut, Sweep::Unfinished},
      {"its rows cut by a cancel, stored with their statistics", cutByACancel, Sweep::Unfinished},
      {"cut short, with statistics from elsewhere",
       [&](const Bid& bid) {
         withStats(bid);
         cut(bid);
       },
       Sweep::Unfinished},
      {"stored before the mark, with its statistics",
       [&](const Bid& bid) {
         earlier(bid);
         withStats(bid);
       },
       Sweep::Stays, true},
      {"stored before the mark, cut before its statistics", earlier, Sweep::Unfinished},
      {"cut before its table was made",
       [&](const Bid& bid) { writeFile(c.resultDirPath(bid) / "results.sqlite3", ""); },
       Sweep::Unfinished},
      {"cut inside its rows' commit", cutInsideTheCommit, Sweep::Unfinished},
      {"no database",
       [&](const Bid& bid) {
         writeFile(c.resultDirPath(bid) / "results.sqlite3",
                   "not a database, and longer than a header");
       },
       Sweep::Unfinished},
      {"no rows file, statistics only (a statement without columns)", withStats, Sweep::Stays},
      {"an empty folder", halfRemoved([](const Bid&) {}), Sweep::HalfRemoved},
      {"a journal alone", halfRemoved(inFolder("results.sqlite3-wal")), Sweep::HalfRemoved},
      {"chart data alone", halfRemoved(inFolder("pivot.json")), Sweep::HalfRemoved},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) cases[i].make(bidOf(static_cast<int>(i)));
  // A reader judges the rows as the sweep does, without a sweep.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(c.holdsAllRows(bidOf(static_cast<int>(i))), cases[i].whole) << cases[i].what;
  }
  // A removal that a kill cut short after its rename: no result, whatever it still holds.
  stored(bidOf(200));
  fs::rename(c.resultDirPath(bidOf(200)), dir() / "root" / (".removing-" + bidOf(200).text()));
  writeFile(dir() / "root" / ".removing-notabid", "foreign");
  // The listing names what a reader can be answered from, and nothing in the midst of removal.
  {
    std::vector<Bid> readable;
    for (std::size_t i = 0; i < cases.size(); ++i) {
      if (cases[i].whole || cases[i].sweep == Sweep::Stays) {
        readable.push_back(bidOf(static_cast<int>(i)));
      }
    }
    std::vector<Bid> listed = c.listReadableResults();
    const auto byText = [](const Bid& a, const Bid& b) { return a.text() < b.text(); };
    std::sort(listed.begin(), listed.end(), byText);
    std::sort(readable.begin(), readable.end(), byText);
    EXPECT_EQ(listed, readable);
  }

  // Leftovers of interrupted side-file writes beside a result that stays, and names like them.
  const fs::path kept = c.resultDirPath(bidOf(1));
  const std::vector<std::string> leftovers{"stats.json.tmp-0123456789abcdef",
                                           "pivot.json.tmp-fedcba9876543210"};
  const std::vector<std::string> lookalikes{
      "stats.json.tmp-0123456789ABCDEF", "pivot.json.tmp-0123",
      "results.sqlite3.tmp-0123456789abcdef", "stats.json.tmp-0123456789abcdef0"};
  for (const auto& name : leftovers) writeFile(kept / name, "{\"half\":");
  for (const auto& name : lookalikes) writeFile(kept / name, "x");
  fs::create_directories(kept / "pivot.json.tmp-00000000000000aa");  // not a file it writes

  // The folders that stay keep their ages, however the sweep looked into them.
  std::vector<std::pair<fs::path, fs::file_time_type>> ages;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].sweep != Sweep::Stays) continue;
    const fs::path folder = c.resultDirPath(bidOf(static_cast<int>(i)));
    ages.emplace_back(folder, fs::file_time_type::clock::now() - std::chrono::hours(i + 1));
    fs::last_write_time(folder, ages.back().second);
  }

  // Beyond judging: a rows file that a writer holds.
  const Bid busy = bidOf(101);
  {
    ResultWriter writing = c.writeResultRows(busy, columns);
    EXPECT_FALSE(writing.append(rows));
    EXPECT_FALSE(c.holdsAllRows(busy)) << "while its rows are written";
    writeFile(dir() / "root" / "notes.txt", "foreign");
    const CacheSweep sweep = c.removeUnfinishedResults();

    std::vector<Bid> unfinished;
    std::vector<Bid> withoutStats;
    std::vector<fs::path> halfRemovedDirs{dir() / "root" / (".removing-" + bidOf(200).text())};
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const Bid bid = bidOf(static_cast<int>(i));
      EXPECT_EQ(fs::exists(c.resultDirPath(bid)), cases[i].sweep == Sweep::Stays) << cases[i].what;
      if (cases[i].sweep == Sweep::Unfinished) unfinished.push_back(bid);
      if (cases[i].sweep == Sweep::WithoutStats) withoutStats.push_back(bid);
      if (cases[i].sweep == Sweep::HalfRemoved) halfRemovedDirs.push_back(c.resultDirPath(bid));
    }
    const auto byText = [](std::vector<Bid> bids) {
      std::sort(bids.begin(), bids.end(),
                [](const Bid& a, const Bid& b) { return a.text() < b.text(); });
      return bids;
    };
    const auto sorted = [](std::vector<fs::path> paths) {
      std::sort(paths.begin(), paths.end());
      return paths;
    };
    EXPECT_EQ(byText(sweep.unfinished), byText(unfinished));
    EXPECT_EQ(byText(sweep.withoutStats), byText(withoutStats));
    EXPECT_EQ(sorted(sweep.halfRemoved), sorted(halfRemovedDirs));
    EXPECT_FALSE(fs::exists(halfRemovedDirs.front()));
    EXPECT_TRUE(fs::exists(dir() / "root" / ".removing-notabid")) << "foreign content stays";

    std::vector<fs::path> expectedLeftovers;
    for (const auto& name : leftovers) expectedLeftovers.push_back(kept / name);
    std::vector<fs::path> gotLeftovers = sweep.leftovers;
    std::sort(gotLeftovers.begin(), gotLeftovers.end());
    std::sort(expectedLeftovers.begin(), expectedLeftovers.end());
    EXPECT_EQ(gotLeftovers, expectedLeftovers);
    for (const auto& name : lookalikes) EXPECT_TRUE(fs::exists(kept / name)) << name;
    EXPECT_TRUE(fs::is_directory(kept / "pivot.json.tmp-00000000000000aa"));

    for (const auto& [folder, age] : ages) EXPECT_EQ(fs::last_write_time(folder), age) << folder;
    EXPECT_TRUE(fs::exists(c.resultDirPath(busy) / "results.sqlite3"));
    EXPECT_EQ(sweep.unchecked,
              std::vector<std::string>{busy.text() + ": its rows are being written"});
    EXPECT_TRUE(fs::exists(dir() / "root" / "notes.txt"));
  }
}

// Candidates of equal age go in listing order: of 22 results with one time, the first two
// listed are deleted.
TEST_F(ResultCacheTest, PruneBreaksTiesByListingOrder) {
  const ResultCache c = cache();
  const auto when = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (int i = 0; i < 22; ++i) {
    fs::create_directories(c.resultDirPath(bidOf(i)));
    fs::last_write_time(c.resultDirPath(bidOf(i)), when);
  }
  const std::vector<Bid> listed = c.listResults();
  ASSERT_EQ(listed.size(), 22u);
  c.pruneResults([] { return std::vector<Bid>{}; });
  const std::vector<Bid> left = c.listResults();
  EXPECT_EQ(left.size(), 20u);
  for (std::size_t i = 0; i < listed.size(); ++i) {
    EXPECT_EQ(fs::exists(c.resultDirPath(listed[i])), i >= 2) << i;
  }
}

// Reads of two older results (pages in arrival order and sorted both ways, and every row, as an
// export reads them) leave each folder's time as it was, while the cache keeps their connections
// and once it has closed them as a stop does; after the restart the prune takes the five oldest
// of 25, the two read ones among them.
TEST_F(ResultCacheTest, ReadsLeaveTheOrderOfThePrunes) {
  const std::vector<Column> columns{{"n", ColumnKind::NumberT}};
  const auto now = fs::file_time_type::clock::now();
  const auto ageOf = [&](int i) { return now - std::chrono::minutes(100 - i); };
  const auto agesKept = [&](const ResultCache& c, const std::string& when) {
    for (int i = 0; i < 25; ++i) {
      EXPECT_EQ(fs::last_write_time(c.resultDirPath(bidOf(i))), ageOf(i)) << i << ", " << when;
    }
  };
  {
    const ResultCache c = cache();
    for (int i = 0; i < 25; ++i) {
      ResultWriter writer = c.writeResultRows(bidOf(i), columns);
      ASSERT_FALSE(writer.append(std::vector<CacheRow>{{entity::NumberF{2}}, {entity::NullF{}}}));
      writer.finish();
      c.writeStatsFile(bidOf(i), support::JsonObject{{"count", 2}});
      fs::last_write_time(c.resultDirPath(bidOf(i)), ageOf(i));
    }
    for (const int i : {1, 2}) {
      for (const CacheQuery& query :
           {CacheQuery{RowID{}, SortOrder::SortAsc, NullOrder::NullsLast, 10, 0},
            CacheQuery{ColNum{1}, SortOrder::SortAsc, NullOrder::NullsFirst, 10, 0},
            CacheQuery{ColNum{1}, SortOrder::SortDesc, NullOrder::NullsLast, 1, 0}}) {
        auto page = c.readResultPage(bidOf(i), columns, 2, query);
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(page->next().isResult());
      }
      auto rows = c.readResultRows(bidOf(i), columns);
      while (rows->next().result()) {
      }
    }
    ASSERT_TRUE(fs::exists(c.resultDirPath(bidOf(1)) / "results.sqlite3-wal"))
        << "the reads' connections were not kept";
    agesKept(c, "while the connections are kept");
  }
  const ResultCache c = cache();
  agesKept(c, "once they are closed");
  c.removeUnfinishedResults();
  c.pruneResults([] { return std::vector<Bid>{}; });
  for (int i = 0; i < 25; ++i) EXPECT_EQ(fs::exists(c.resultDirPath(bidOf(i))), i >= 5) << i;
}

// One byte string per row, however the rows are batched; a failure of the rows passes through
// and the source is closed once.
TEST(BinaryRowTest, EncodeRowStreamGivesOneStringPerRow) {
  int pulls = 0;
  int closes = 0;
  auto rows = support::makeStream<CacheRow>(
      [&]() -> support::Outcome<std::optional<std::vector<CacheRow>>> {
        switch (pulls++) {
          case 0:
            return std::optional<std::vector<CacheRow>>{
                {{entity::NumberF{1}, entity::NullF{}}, {entity::NullF{}, entity::TextF{"é"}}}};
          case 1:
            return std::optional<std::vector<CacheRow>>{{{entity::NullF{}, entity::NullF{}}}};
          default:
            return support::Failure{"Field (\"x\"=...)"};
        }
      },
      [&]() -> support::Outcome<support::Unit> {
        ++closes;
        return support::Unit{};
      });
  auto bytes = encodeRowStream(std::move(rows));
  std::vector<std::string> got;
  std::optional<std::string> failure;
  for (;;) {
    auto pulled = bytes->next();
    if (pulled.isFailure()) {
      failure = pulled.failure().message;
      break;
    }
    if (!pulled.result()) break;
    for (std::string& b : *pulled.result()) got.push_back(std::move(b));
  }
  EXPECT_EQ(got, (std::vector<std::string>{std::string("\x01\x3f\xf0\0\0\0\0\0\0\0", 10),
                                           std::string("\0\x01\0\0\0\0\0\0\0\x02\xc3\xa9", 12),
                                           std::string("\0\0", 2)}));
  EXPECT_EQ(failure, "Field (\"x\"=...)");
  bytes.reset();
  EXPECT_EQ(closes, 1);
}

// A date text has no bytes in the shared form: its batch fails, naming it, and none of the batch's
// rows goes out as anything else.
TEST(BinaryRowTest, ADateTextFailsTheStreamNamingIt) {
  const entity::DateTextF zero{entity::DateText({0, 0, 0, 0}, "0000-00-00")};
  auto rows = support::makeStream<CacheRow>(
      [&]() -> support::Outcome<std::optional<std::vector<CacheRow>>> {
        return std::optional<std::vector<CacheRow>>{{{entity::NullF{}}, {zero}}};
      },
      []() -> support::Outcome<support::Unit> { return support::Unit{}; });
  auto pulled = encodeRowStream(std::move(rows))->next();
  ASSERT_TRUE(pulled.isFailure());
  EXPECT_EQ(pulled.failure().message,
            "The result cannot be shared: it holds the date 0000-00-00, which a shared result has "
            "no form for.");
  EXPECT_THROW(putField(zero), support::Error);
}

TEST(BinaryRowTest, WritesTheDocumentedBytes) {
  const entity::UtcTime epoch{};
  const CacheRow row{entity::TextF{"abc"}, entity::NumberF{1.0},
                     entity::DateF{epoch + std::chrono::seconds(1)}, entity::NullF{}};
  const std::string bytes = putRow(row);
  EXPECT_EQ(bytes, std::string("\x01\0\0\0\0\0\0\0\x03"
                               "abc"
                               "\x01\x3f\xf0\0\0\0\0\0\0"
                               "\x01\0\0\0\0\0\x0f\x42\x40"
                               "\0",
                               31));
  EXPECT_EQ(putField(entity::NumberF{-0.0}), std::string("\x01\x80\0\0\0\0\0\0\0", 9));
  EXPECT_EQ(putField(entity::DateF{epoch - std::chrono::microseconds(1)}),
            std::string("\x01\xff\xff\xff\xff\xff\xff\xff\xff", 9));
  EXPECT_EQ(putField(entity::TextF{"\xc3\xa9"}), std::string("\x01\0\0\0\0\0\0\0\x02\xc3\xa9", 11));

  const std::vector<Column> columns{{"t", ColumnKind::TextT},
                                    {"n", ColumnKind::NumberT},
                                    {"d", ColumnKind::DateT},
                                    {"x", ColumnKind::TextT}};
  BinaryRowReader reader(columns);
  reader.feed(std::string_view(bytes).substr(0, 30));
  EXPECT_FALSE(reader.next(false).has_value());  // one byte short: wait for more
  reader.feed(std::string_view(bytes).substr(30));
  auto read = reader.next(false);
  ASSERT_TRUE(read && read->isResult());
  EXPECT_EQ(read->result(), row);
  EXPECT_FALSE(reader.next(true).has_value());
}

TEST(BinaryRowTest, ReaderFailures) {
  const std::vector<Column> numberDate{{"n", ColumnKind::NumberT}, {"d", ColumnKind::DateT}};
  const std::vector<Column> text{{"t", ColumnKind::TextT}};
  struct Case {
    std::vector<Column> columns;
    std::string bytes;
    const char* failure;  // nullptr: reads
  };
  const Case cases[] = {
      {numberDate, std::string("\0\0", 2), nullptr},
      {numberDate, std::string("\x02\x3f\xf0\0\0\0\0\0\0\0", 10), nullptr},
      {numberDate, std::string("\xff\x3f\xf0\0\0\0\0\0\0\0", 10), nullptr},
      {{}, std::string("\0", 1), "Failed reading: Can't read results with empty schema."},
      {numberDate, std::string("\0", 1), "too few bytes"},
      {text, std::string("\x01\x80\0\0\0\0\0\0\0", 9),
       "Failed reading: getBytes: negative length requested"},
      {text, std::string("\x01\x7f\xff\xff\xff\xff\xff\xff\xff", 9), "too few bytes"},
      {text, std::string("\x01\0\0\0\0\0\0\0\x02\xc3\x28", 11),
       "Failed reading: invalid UTF-8 byte 0xC3 at offset 0"},
  };
  for (const Case& c : cases) {
    std::string_view input = c.bytes;
    auto row = getRow(c.columns, input);
    if (c.failure == nullptr) {
      EXPECT_TRUE(row.isResult()) << c.bytes.size();
      EXPECT_TRUE(input.empty());
    } else {
      ASSERT_TRUE(row.isFailure()) << c.failure;
      EXPECT_TRUE(row.failure().message.starts_with(c.failure)) << row.failure().message;
      EXPECT_EQ(input.size(), c.bytes.size());  // nothing consumed
    }
  }
}

}  // namespace
}  // namespace lumra::cache
