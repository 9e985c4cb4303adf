#pragma once
// The result cache's exceptions.
//   ResultCacheParseError: a side file (stats.json, pivot.json) whose content does not read; its
//     what() is the display text "ResultCacheParseError {rcpfFilePath = "...", rcpfError = "..."}".
//   CacheIoError: a file-system operation of the cache failed; names the operation and the path,
//     and keeps the system's error number (errno; 0 when there was none).
// SQLite failures are SQLError (Cache/SqliteDb.hpp).
// Threads: an exception is an immutable value once thrown; any thread may read or rethrow it.
// withCacheIoError runs its action on the calling thread.
#include <string>

#include "Support/Error.hpp"
#include "Support/WholeFile.hpp"

namespace lumra::cache {

// The base of the cache's own failures: a handler for it catches exactly the parse failure.
class ResultCacheError : public support::Error {
 public:
  using support::Error::Error;
};

class ResultCacheParseError : public ResultCacheError {
 public:
  ResultCacheParseError(std::string rcpfFilePath, std::string rcpfError);
  const std::string& rcpfFilePath() const noexcept { return rcpfFilePath_; }
  const std::string& rcpfError() const noexcept { return rcpfError_; }

 private:
  std::string rcpfFilePath_;
  std::string rcpfError_;
};

class CacheIoError : public support::Error {
 public:
  CacheIoError(const std::string& operation, const std::string& path, const std::string& reason,
               int errorNumber = 0);
  int errorNumber() const noexcept { return errorNumber_; }

 private:
  int errorNumber_;
};

// Runs action, a file operation of Support, and yields what it yields; its support::FileError
// is thrown again as the CacheIoError of the same operation, path and reason.
template <class Action>
decltype(auto) withCacheIoError(Action&& action) {
  try {
    return action();
  } catch (const support::FileError& e) {
    throw CacheIoError(e.operation(), e.path(), e.reason(), e.errorNumber());
  }
}

}  // namespace lumra::cache
