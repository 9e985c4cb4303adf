#pragma once
// One raw client connection to 127.0.0.1 for tests that play a faulty or hostile peer: it sends
// exactly the bytes given and reads only when told to, so a test can leave answers unread.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumra::testsupport {

// The send and receive queues, in bytes, of the TCP socket on 127.0.0.1 from localPort to
// remotePort (from /proc/net/tcp); nullopt when there is none.
struct TcpQueues {
  std::size_t send = 0;
  std::size_t receive = 0;
};
std::optional<TcpQueues> tcpQueues(std::uint16_t localPort, std::uint16_t remotePort);

class RawConnection {
 public:
  // Connects at once; receiveBuffer, when given, caps the socket's receive buffer first (so the
  // peer's answers back up soon when they are not read).
  explicit RawConnection(std::uint16_t port, std::optional<int> receiveBuffer = std::nullopt);
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;
  ~RawConnection();

  bool connected() const { return connected_; }
  // The connection's own port on 127.0.0.1, and the peer's.
  std::uint16_t localPort() const;
  std::uint16_t remotePort() const;

  // False once the peer no longer takes bytes. Blocks while the peer reads nothing.
  bool send(std::string_view bytes);

  // Shuts the socket down both ways; a send blocked on another thread fails at once.
  void hangUp();

  // Reads until the text holds `until` (or the peer closes, or the wait ends); returns what came.
  std::string readUntil(std::string_view until, std::chrono::milliseconds wait);

  // Reads at most maxBytes of what arrives within wait; how many came (0 at the end too).
  std::size_t readSome(std::size_t maxBytes, std::chrono::milliseconds wait);

  // Whether the peer closed the connection before the wait ended (what came is kept).
  bool closedWithin(std::chrono::milliseconds wait);

  // Waits until the peer has read every byte sent so far: this side has nothing unacknowledged
  // and the peer's socket nothing unread. False when the wait ended first or either side's
  // socket is gone.
  bool waitUntilPeerHasRead(std::chrono::milliseconds wait);

  bool closed() const { return closed_; }
  const std::string& received() const { return received_; }

 private:
  // False when the deadline passed with nothing to read.
  bool readOnce(std::chrono::steady_clock::time_point deadline, std::size_t maxBytes);

  int fd_;
  bool connected_ = false;
  bool closed_ = false;
  std::string received_;
};

}  // namespace lumra::testsupport
