#pragma once
// Finds the TCP socket an ODBC driver opened for a connection, so that the connection can be cut
// off: ODBC gives no access to it, and a statement waiting on a server that has stopped
// answering is freed only by shutting that socket down.
//
// The socket is the one TCP socket to the server's port that appeared while the connection was
// made. Connects to the same server are made one at a time (a ConnectWindow each), so two of
// them never see each other's socket; a window that sees no such socket, or more than one (a
// second server on the same port, connected to at the same moment), or that could not read the
// kernel's socket tables, finds none, and that connection cannot be cut off.
// Threads: ConnectWindow may be used from any thread; windows of different targets run at once.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "Support/OwnedFd.hpp"

namespace lumra::odbc {

class ConnectWindow {
 public:
  // Waits until no other window of the same target (host text and port) is open, then notes the
  // process's TCP sockets to that port.
  ConnectWindow(std::string host, std::uint16_t port);
  ~ConnectWindow();
  ConnectWindow(const ConnectWindow&) = delete;
  ConnectWindow& operator=(const ConnectWindow&) = delete;

  // A duplicate (close-on-exec) of the one TCP socket to the port that appeared since the
  // window opened; an empty descriptor when there is not exactly one. Call once the connect
  // has returned.
  support::OwnedFd newSocket() const;

 private:
  std::pair<std::string, std::uint16_t> target_;
  // (descriptor, socket inode); nullopt when the kernel's tables could not be read.
  std::optional<std::set<std::pair<int, std::uint64_t>>> before_;
};

}  // namespace lumra::odbc
