#pragma once
// The identities of the SSH library's objects as diagnostics name them: a record of one field per
// kind of object, holding its address (a socket: its descriptor). A Connection is the connected
// state of a session, so it holds that Session.
//
// Records own nothing; the owners of SshBinding.hpp free the objects, and a record may outlive
// what it names. They compare by address read as an unsigned number (Fd by its signed number) and
// show as records: "Session {unSession = 0x00000000deadbeef}", "Fd {unFd = -1}", in parentheses
// at precedence 11 or more.
// Threads: plain values; every function is pure.
#include <libssh/libssh.h>

#include <compare>
#include <cstdint>
#include <string>

namespace lumra::ssh {

namespace handle {

// The order of two addresses read as unsigned numbers.
inline std::strong_ordering addressOrder(const void* a, const void* b) noexcept {
  return reinterpret_cast<std::uintptr_t>(a) <=> reinterpret_cast<std::uintptr_t>(b);
}

struct Session {
  ssh_session unSession = nullptr;
  friend bool operator==(const Session&, const Session&) = default;
  friend std::strong_ordering operator<=>(const Session& a, const Session& b) noexcept {
    return addressOrder(a.unSession, b.unSession);
  }
};
struct Connection {
  Session unConnection;
  friend auto operator<=>(const Connection&, const Connection&) = default;
};
struct Channel {
  ssh_channel unChannel = nullptr;
  friend bool operator==(const Channel&, const Channel&) = default;
  friend std::strong_ordering operator<=>(const Channel& a, const Channel& b) noexcept {
    return addressOrder(a.unChannel, b.unChannel);
  }
};
struct PrivateKey {
  ssh_key unPrivateKey = nullptr;
  friend bool operator==(const PrivateKey&, const PrivateKey&) = default;
  friend std::strong_ordering operator<=>(const PrivateKey& a, const PrivateKey& b) noexcept {
    return addressOrder(a.unPrivateKey, b.unPrivateKey);
  }
};
struct PublicKey {
  ssh_key unPublicKey = nullptr;
  friend bool operator==(const PublicKey&, const PublicKey&) = default;
  friend std::strong_ordering operator<=>(const PublicKey& a, const PublicKey& b) noexcept {
    return addressOrder(a.unPublicKey, b.unPublicKey);
  }
};
struct Fd {
  std::int32_t unFd = -1;
  friend auto operator<=>(const Fd&, const Fd&) = default;
};

}  // namespace handle

// "0x" and 16 lower-case hexadecimal digits of a library object's address.
std::string handleText(const void* handle);

// The record text forms; the field is written at precedence 0, so a Connection holds its
// Session's record without parentheses and a negative descriptor has none either.
std::string showHandle(const handle::Session& value, int precedence = 0);
std::string showHandle(const handle::Connection& value, int precedence = 0);
std::string showHandle(const handle::Channel& value, int precedence = 0);
std::string showHandle(const handle::PrivateKey& value, int precedence = 0);
std::string showHandle(const handle::PublicKey& value, int precedence = 0);
std::string showHandle(const handle::Fd& value, int precedence = 0);

}  // namespace lumra::ssh
