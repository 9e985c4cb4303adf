#pragma once
// Which open file a descriptor names. A descriptor's number alone says nothing once it has been
// closed: the next file any thread opens gets it.
// Threads: plain values; identityOf may be called from any thread, at any time.
#include <sys/types.h>

namespace lumra::support {

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file fd names; the empty identity (no file has it) when fd is not open.
// Safe to ask of a number that another thread may be opening or closing a file at.
FileIdentity identityOf(int fd) noexcept;

// The identity of the file path names now (links followed); the empty identity when it names
// none that can be looked at.
FileIdentity identityAt(const char* path) noexcept;

}  // namespace lumra::support
