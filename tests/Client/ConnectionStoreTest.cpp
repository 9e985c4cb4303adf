/*
 * Checks ConnectionCache against a real connection.json in a fresh folder: listing, saving,
 * marking, removing and adding from several threads. Tests write the file's text directly or let
 * the store write it, then compare the returned lists with what list() or the raw file shows
 * afterwards.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <thread>

#include "Client/ConnectionStore.hpp"
#include "Support/WholeFile.hpp"
#include "TestSupport/TestFolderName.hpp"

namespace lumra::client {
namespace {

namespace fs = std::filesystem;

StoredConnection entry(const std::string& id, const std::string& nickname = "n") {
  sql::ConnectionInfo info = sql::connectionInfoOfType(entity::DBType::DBPostgres);
  info.ciNickname = nickname;
  return StoredConnectionInfo{entity::Bid(id), info, std::nullopt};
}

// An empty folder of the test's own.
fs::path freshFolder() {
  const fs::path dir = fs::temp_directory_path() / testsupport::testFolderName("lumra-store-");
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

class ConnectionStoreTest : public ::testing::Test {
 protected:
  ~ConnectionStoreTest() override { fs::remove_all(dir_); }

  fs::path file() const { return dir_ / "connection.json"; }
  // The temporary stream closes at the end of the statement, so the whole text is in the file
  // before the store reads it.
  void writeFile(const std::string& text) const { std::ofstream(file()) << text; }

  // Must stay declared before store_: members are initialised in declaration order, and file()
  // needs dir_ to build the store's path.
  fs::path dir_ = freshFolder();
  ConnectionCache store_{file(), {}};
};

TEST_F(ConnectionStoreTest, AMissingFileListsEmptyAndIsMadeByTheFirstChange) {
  EXPECT_TRUE(store_.list().empty());
  EXPECT_FALSE(fs::exists(file()));
  // Removing an id that is not stored still writes the file, unlike markConnected with an unknown
  // id.
  EXPECT_TRUE(store_.remove(entity::Bid("abcdefghijklmnop")).empty());
  EXPECT_EQ(support::readWholeFile(file()), "[]");
}

TEST_F(ConnectionStoreTest, ActsOnTheFirstOfTwoEntriesWithOneIdAndRemovesBoth) {
  const std::string twice = storedConnectionsText(
      {entry("aaaaaaaaaaaaaaaa", "first"), entry("bbbbbbbbbbbbbbbb"), entry("aaaaaaaaaaaaaaaa")});
  writeFile(" \n" + twice + "\t\r\n");  // white space around the array is allowed
  const StoredConnections saved = store_.save(entry("aaaaaaaaaaaaaaaa", "changed"));
  ASSERT_EQ(saved.size(), 3u);
  EXPECT_EQ(saved[0], entry("aaaaaaaaaaaaaaaa", "changed"));
  // The second entry with this id keeps the default nickname "n", so the save replaced index 0
  // alone.
  EXPECT_EQ(saved[2], entry("aaaaaaaaaaaaaaaa"));

  const StoredConnections marked = store_.markConnected(entity::Bid("aaaaaaaaaaaaaaaa"));
  EXPECT_TRUE(storedConnectionLastConnected(marked[0]));
  EXPECT_FALSE(storedConnectionLastConnected(marked[2]));

  EXPECT_EQ(store_.remove(entity::Bid("aaaaaaaaaaaaaaaa")),
            StoredConnections{entry("bbbbbbbbbbbbbbbb")});
  EXPECT_EQ(store_.list(), StoredConnections{entry("bbbbbbbbbbbbbbbb")});
}

TEST_F(ConnectionStoreTest, MarkingAnIdThatIsNotStoredLeavesTheFileAsItIs) {
  const entity::Bid unknown("zzzzzzzzzzzzzzzz");
  EXPECT_TRUE(store_.markConnected(unknown).empty());
  EXPECT_FALSE(fs::exists(file())) << "a missing file stays missing";
  const std::string stored = storedConnectionsText({entry("aaaaaaaaaaaaaaaa")});
  // White space that a rewrite would drop, and a file that a rewrite would move aside.
  for (const std::string& text : {" " + stored + "\n", std::string("not json")}) {
    writeFile(text);
    // The first text lists one entry and the second none; marking an unknown id must return the
    // same list in both cases.
    EXPECT_EQ(store_.markConnected(unknown), store_.list()) << text;
    EXPECT_EQ(support::readWholeFile(file()), text);
    // One folder entry means that no moved-aside copy or temporary file was left next to
    // connection.json.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << text;
  }
}

TEST_F(ConnectionStoreTest, UndecodableFilesListEmpty) {
  // The last text holds a complete valid entry, yet the stray x after the array makes the whole
  // list empty instead of giving that one entry.
  for (const std::string& text :
       {std::string(), std::string("not json"), std::string("{}"), std::string("[{}]"),
        storedConnectionsText({entry("aaaaaaaaaaaaaaaa")}) + "x"}) {
    writeFile(text);
    EXPECT_TRUE(store_.list().empty()) << text;
  }
}

TEST_F(ConnectionStoreTest, ConcurrentSavesEachGetTheirOwnId) {
  constexpr int kThreads = 8;
  constexpr int kSaves = 20;
  {
    // Each jthread joins when the vector is destroyed at the end of this block, so every save has
    // finished before list() runs.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([this] {
        // Every call passes the same id, so distinct ids can come only from saveNew.
        for (int i = 0; i < kSaves; ++i) store_.saveNew(entry("lumralumralumra4"));
      });
    }
  }
  const StoredConnections all = store_.list();
  std::set<std::string> ids;
  for (const StoredConnection& stored : all) ids.insert(storedConnectionId(stored).text());
  // 8 * 20 = 160 entries show that no save overwrote another; as many distinct ids show that none
  // was given out twice.
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kSaves));
  EXPECT_EQ(ids.size(), all.size());
}

}  // namespace
}  // namespace lumra::client
