#pragma once
// The socket of one server connection as a synchronous stream for Beast, with every wait bounded:
// a read fails with timed_out once the deadline the caller set has passed, and a write fails with
// timed_out once the peer has accepted no bytes for the write stall time-out. A peer that takes
// bytes, however slowly, is never cut: the stall clock restarts whenever the bytes waiting in the
// socket's send queue get fewer (the peer acknowledged some).
//
// The socket library's own blocking calls wait without end (they retry through any socket
// time-out), so the stream works on a socket in non-blocking mode, waits with poll itself and then
// reads or writes what is ready. A socket shut down by another thread (to stop or evict the
// connection) ends every wait at once.
// Threads: one thread uses the stream; another may shut the descriptor down meanwhile.
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <cstddef>
#include <optional>

namespace lumra::http {

class BoundedSocketStream {
 public:
  // Borrows the socket, which must outlive the stream.
  // Requires: the socket is in non-blocking mode (socket.non_blocking(true)); writeStall is
  // positive.
  BoundedSocketStream(boost::asio::ip::tcp::socket& socket, std::chrono::milliseconds writeStall);

  // Reads from now on end once wait has passed.
  void expiresAfter(std::chrono::milliseconds wait);

  // Whether data (or the peer's end, or a failure for the read to report) arrived before the read
  // deadline.
  bool waitReadable() const;

  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers, boost::system::error_code& error) {
    while (true) {
      if (!waitReadable()) {
        error = boost::asio::error::timed_out;
        return 0;
      }
      const std::size_t got = socket_.read_some(buffers, error);
      if (!wouldBlock(error)) return got;
    }
  }

  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers) {
    boost::system::error_code error;
    const std::size_t got = read_some(buffers, error);
    if (error) throw boost::system::system_error(error);
    return got;
  }

  template <class ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers, boost::system::error_code& error) {
    bool reportedReady = false;
    while (true) {
      const std::size_t sent = socket_.write_some(buffers, error);
      if (!wouldBlock(error)) {
        if (sent > 0) stalledSince_.reset();
        return sent;
      }
      if (!stalledSince_) stalledSince_ = std::chrono::steady_clock::now();
      // Room reported yet none given (the system is short of socket memory): retrying at once
      // would only spin.
      if (reportedReady) pauseBriefly();
      if (!waitWritable()) {
        error = boost::asio::error::timed_out;
        return 0;
      }
      reportedReady = true;
    }
  }

  template <class ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers) {
    boost::system::error_code error;
    const std::size_t sent = write_some(buffers, error);
    if (error) throw boost::system::system_error(error);
    return sent;
  }

 private:
  static bool wouldBlock(const boost::system::error_code& error) {
    return error == boost::asio::error::would_block || error == boost::asio::error::try_again;
  }

  // Whether the socket can take bytes (or has failed, for the write to report) before the peer
  // has accepted nothing for the stall time-out since stalledSince_, which moves on whenever the
  // peer acknowledges bytes. Requires: stalledSince_ is set.
  bool waitWritable();

  // Waits a small fraction of the stall time-out.
  void pauseBriefly() const;

  boost::asio::ip::tcp::socket& socket_;
  const std::chrono::milliseconds writeStall_;
  std::chrono::steady_clock::time_point readDeadline_ = std::chrono::steady_clock::now();
  // Since when writing has waited with no progress; none while writes go through.
  std::optional<std::chrono::steady_clock::time_point> stalledSince_;
};

}  // namespace lumra::http
