#pragma once
// The base of every exception this system throws for a failure that ends an operation.
// Each area derives thin subclasses (sql::ConnectError, cache::CacheError, ...); only the HTTP
// layer turns them into error bodies, choosing the status from the kind.
// Threads: an exception is an immutable value once thrown; any thread may read or rethrow it.
#include <stdexcept>
#include <string>

namespace lumra::support {

enum class ErrorKind {
  BadRequest,  // the caller sent something malformed
  NotFound,    // the named thing does not exist
  Conflict,    // the request is valid but the state forbids it
  Forbidden,   // the request came from somewhere it may not
  External,    // a database, service or file outside the process failed
  Exhausted,   // the process is out of a resource for now (open files): try again later
  Internal,    // a fault of our own
};

class Error : public std::runtime_error {
 public:
  Error(ErrorKind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  ErrorKind kind() const noexcept { return kind_; }

 private:
  ErrorKind kind_;
};

}  // namespace lumra::support
