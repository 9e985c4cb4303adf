// The table of a server's connections over socket pairs: the peer's end of each stands for the
// client, which sends (or not) what the connection's thread has yet to read.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <string_view>
#include <thread>
#include <vector>

#include "Http/ConnectionTable.hpp"

namespace lumra::http {
namespace {

// A connected pair: the server's end first, the client's second; both closed with it.
class SocketPair {
 public:
  SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends_.data()), 0); }
  SocketPair(const SocketPair&) = delete;
  SocketPair& operator=(const SocketPair&) = delete;
  ~SocketPair() {
    for (const int end : ends_) ::close(end);
  }
  int server() const { return ends_[0]; }
  void clientSends(std::string_view bytes) const {
    EXPECT_EQ(::write(ends_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Whether the server's reading side was shut down: a read finds its end at once.
  bool readingShut() const {
    char byte = 0;
    return ::recv(ends_[0], &byte, 1, MSG_DONTWAIT) == 0;
  }

 private:
  std::array<int, 2> ends_{-1, -1};
};

// A newcomer to a full table takes the place of the connection that has waited longest, but never
// of one whose socket holds a request its thread has not read yet; when every waiting connection
// holds one, the newcomer is the one turned away.
TEST(ConnectionTableTest, ANewcomerNeverTakesThePlaceOfARequestWaitingUnread) {
  ConnectionTable table(2);
  SocketPair longest;
  SocketPair later;
  const auto first = table.admit(longest.server());
  ASSERT_TRUE(first);
  // Admitted a clear tick later, so that the first has waited longer.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto second = table.admit(later.server());
  ASSERT_TRUE(second);
  longest.clientSends("GET / HTTP/1.1\r\n\r\n");

  SocketPair newcomer;
  const auto third = table.admit(newcomer.server());
  ASSERT_TRUE(third);
  EXPECT_FALSE(table.evicted(*first)) << "the request waiting unread lost its place";
  EXPECT_FALSE(longest.readingShut());
  EXPECT_TRUE(table.evicted(*second));
  EXPECT_TRUE(later.readingShut());

  newcomer.clientSends("GET / HTTP/1.1\r\n\r\n");
  SocketPair turnedAway;
  EXPECT_FALSE(table.admit(turnedAway.server()));
  EXPECT_FALSE(table.evicted(*first));
  EXPECT_FALSE(table.evicted(*third));
  table.remove(*second);
  table.remove(*first);
  table.remove(*third);
  EXPECT_EQ(table.size(), 0u);
}

}  // namespace
}  // namespace lumra::http
