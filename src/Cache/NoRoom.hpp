#pragma once
// A disk without room for what the cache has to write: how its failures are told apart from the
// rest, and the words a reader of a result is answered with then. Room comes back once the user
// frees some, so such a failure is a "try again later" (ErrorKind::Exhausted), never a fault.
// Threads: pure functions and a plain exception.
#include <exception>
#include <string>
#include <string_view>

#include "Support/Error.hpp"

namespace lumra::cache {

// What a read of a result answers when the disk cannot hold what reading it needs beside the
// file (SQLite's shared memory of the write-ahead log, which a file opened anew makes).
inline constexpr std::string_view kDiskFullReadText =
    "The disk is full: the result's file cannot be opened until its disk has room for what "
    "reading it needs beside it (the write-ahead log's shared memory; nothing of the result was "
    "changed); free some space and ask again";

// An operation of the cache refused because the disk has no room for it; what() is the words a
// client is answered with ("The disk is full: …").
class NoRoomError : public support::Error {
 public:
  explicit NoRoomError(std::string_view words)
      : support::Error(support::ErrorKind::Exhausted, std::string(words)) {}
};

// Whether failure is the disk's having no room: a NoRoomError, SQLite's (SQLError::noRoom), or a
// file operation's of ENOSPC or EDQUOT (CacheIoError, support::FileError, std::system_error and
// std::filesystem's errors).
bool isNoRoomFailure(const std::exception& failure) noexcept;

}  // namespace lumra::cache
