#pragma once
// A resource scope owns release actions: every action registered runs exactly once, at an early
// release or at the scope's cleanup, most recent registration first.
//
// Cancellation is cooperative: no thread is killed asynchronously, so acquiring a resource and
// registering its release happen without any cancellation point between them by construction.
//
// Threads: a ResourceScope may be used from several threads at once (its state sits under one
// mutex); release actions run on the thread that cleans the scope up.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

#include "Support/Error.hpp"

namespace lumra::support {

class ResourceScope;

// Raised when a scope is used after its cleanup (a resource registered by work that outlived
// its runner, or a second cleanup). Names the operation that found the scope closed.
class ScopeClosedError : public support::Error {
 public:
  explicit ScopeClosedError(const std::string& operation)
      : support::Error(support::ErrorKind::Internal,
                       "resource scope already closed (" + operation + ")") {}
};

// Identifies one registration in a scope; returned by allocate. Copyable; releasing through a
// handle whose registration is gone does nothing.
// Requires: the scope outlives every use of the handle.
struct ReleaseHandle {
  ResourceScope* scope = nullptr;
  std::int64_t number = 0;
};

// Owns release actions. Every action registered runs exactly once: at releaseEarly or at the
// cleanup, most recent registration first. Created by runScoped (or directly by a runner).
class ResourceScope {
 public:
  ResourceScope() = default;
  ResourceScope(const ResourceScope&) = delete;
  ResourceScope& operator=(const ResourceScope&) = delete;
  // Runs the cleanup if no runner did, so nothing registered is ever lost.
  ~ResourceScope();

  // Runs acquire, registers release(resource) and returns the handle and the resource.
  // An exception from acquire registers nothing and propagates. When the scope is already
  // closed the resource is released at once and ScopeClosedError is thrown.
  template <class Acquire, class Release>
  auto allocate(Acquire&& acquire, Release&& release)
      -> std::pair<ReleaseHandle, std::invoke_result_t<Acquire&>>;

  // Registers an action for a resource the caller already holds (for example a cancel action).
  // Throws ScopeClosedError after running action when the scope is closed.
  ReleaseHandle registerRelease(std::function<void()> action);

  // Removes the registration and runs its action now; an exception from the action propagates.
  // Does nothing when the registration is already gone or the handle is not one of this scope's.
  void releaseEarly(const ReleaseHandle& handle);

  // Adds a party that must finish (call cleanup) before the scope is cleaned up.
  // Throws ScopeClosedError when the scope is closed.
  void addUser();

  // Ends one user's part. The last one closes the scope and runs every registered action,
  // latest registration first; an exception from an action is discarded and the others still
  // run. Throws ScopeClosedError when the scope is already closed.
  void cleanup();

  bool closed() const;

 private:
  mutable std::mutex mutex_;
  // Guarded by mutex_:
  std::map<std::int64_t, std::function<void()>> registry_;
  std::int64_t nextNumber_ = 0;
  int users_ = 1;
  bool closed_ = false;
};

template <class Acquire, class Release>
auto ResourceScope::allocate(Acquire&& acquire, Release&& release)
    -> std::pair<ReleaseHandle, std::invoke_result_t<Acquire&>> {
  using Resource = std::invoke_result_t<Acquire&>;
  Resource resource = acquire();
  ReleaseHandle handle = registerRelease(
      [release = std::forward<Release>(release), resource]() mutable { release(resource); });
  return {handle, std::move(resource)};
}

// Runs body with a fresh scope, cleans the scope up and returns body's outcome. When body
// throws, the scope is cleaned up and the same exception continues.
template <class Body>
auto runScoped(Body&& body) -> std::invoke_result_t<Body&, ResourceScope&> {
  ResourceScope scope;
  try {
    auto outcome = body(scope);
    scope.cleanup();
    return outcome;
  } catch (...) {
    if (!scope.closed()) scope.cleanup();
    throw;
  }
}

}  // namespace lumra::support
