#pragma once
// The owner of one POSIX file descriptor: closed when the owner ends, moved but never copied.
// Threads: one thread at a time.
#include <unistd.h>

#include <utility>

namespace lumra::support {

class OwnedFd {
 public:
  // Takes fd (a negative one: owns nothing).
  explicit OwnedFd(int fd = -1) noexcept : fd_(fd) {}
  OwnedFd(OwnedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() { reset(); }

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  // Closes now, ignoring what the close reports; owns nothing afterwards.
  void reset() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Gives the descriptor up without closing it (to an owner that closes it itself).
  [[nodiscard]] int release() noexcept { return std::exchange(fd_, -1); }
  // Closes now; false (errno set) when the close reports a failure, which for a file written
  // to can mean that written bytes did not reach it. Owns nothing afterwards.
  bool close() noexcept { return ::close(std::exchange(fd_, -1)) == 0; }

 private:
  int fd_;
};

}  // namespace lumra::support
