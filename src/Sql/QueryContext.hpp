#pragma once
// The query context of driver operations: a resource scope that owns release actions, and a
// failure channel for expected failures.
//
// Two failure channels exist side by side. An expected failure (a statement the database
// rejected, a row that does not parse) is a value: Outcome<T> holds either a Failure or a T, and
// a Failure ends the rest of a sequence. Everything else is an exception, which is never turned
// into a Failure here and passes through every operation unchanged.
//
// Computations are plain callables: SqlIO<T> takes nothing, SqlM<T> takes the ResourceScope it
// registers its resources in. Drivers may equally write direct-style functions taking a
// ResourceScope&; the combinators below exist for code that composes deferred steps.
//
// Cancellation is cooperative: no thread is killed asynchronously, so acquiring a resource and
// registering its release happen without any cancellation point between them by construction.
//
// Threads: a ResourceScope may be used from several threads at once (its state sits under one
// mutex); release actions run on the thread that cleans the scope up.
#include <concepts>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "Support/Error.hpp"

namespace lumra::sql {

// The value of a computation that has no result of interest.
using Unit = std::monostate;

// An expected failure: a message text for the user (a database error, a malformed row).
struct Failure {
  std::string message;
  friend bool operator==(const Failure&, const Failure&) = default;
};

// Either a failure value or a result.
template <class T>
class Outcome {
 public:
  using ValueType = T;

  Outcome(Failure failure) : value_(std::in_place_index<0>, std::move(failure)) {}
  Outcome(T result) : value_(std::in_place_index<1>, std::move(result)) {}

  bool isFailure() const noexcept { return value_.index() == 0; }
  bool isResult() const noexcept { return value_.index() == 1; }
  explicit operator bool() const noexcept { return isResult(); }

  // Requires: isFailure().
  const Failure& failure() const& { return std::get<0>(value_); }
  Failure&& failure() && { return std::get<0>(std::move(value_)); }
  // Requires: isResult().
  const T& result() const& { return std::get<1>(value_); }
  T& result() & { return std::get<1>(value_); }
  T&& result() && { return std::get<1>(std::move(value_)); }

  friend bool operator==(const Outcome&, const Outcome&) = default;

 private:
  std::variant<Failure, T> value_;
};

class ResourceScope;

template <class T>
using SqlIO = std::function<Outcome<T>()>;
template <class T>
using SqlM = std::function<Outcome<T>(ResourceScope&)>;

// Raised by failWith: a failure that ends the work as an exception, not as a failure value.
class SqlError : public support::Error {
 public:
  explicit SqlError(const std::string& message)
      : support::Error(support::ErrorKind::External, message) {}
};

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
  ReleaseHandle handle =
      registerRelease([release = std::forward<Release>(release), resource]() mutable {
        release(resource);
      });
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

// The deferred form of runScoped: an SqlIO that runs m in a fresh scope.
template <class T>
SqlIO<T> scoped(SqlM<T> m) {
  return [m = std::move(m)]() { return runScoped(m); };
}

// --- Combinators over SqlM (the SqlIO forms are the same without the scope). ---

template <class T>
SqlM<T> pure(T x) {
  return [x = std::move(x)](ResourceScope&) -> Outcome<T> { return x; };
}

template <class T, class F>
auto map(F f, SqlM<T> m) -> SqlM<std::invoke_result_t<F&, T>> {
  using U = std::invoke_result_t<F&, T>;
  return [f = std::move(f), m = std::move(m)](ResourceScope& s) mutable -> Outcome<U> {
    Outcome<T> r = m(s);
    if (r.isFailure()) return std::move(r).failure();
    return f(std::move(r).result());
  };
}

template <class T, class U>
SqlM<U> bind(SqlM<T> m, std::function<SqlM<U>(T)> k) {
  return [m = std::move(m), k = std::move(k)](ResourceScope& s) -> Outcome<U> {
    Outcome<T> r = m(s);
    if (r.isFailure()) return std::move(r).failure();
    return k(std::move(r).result())(s);
  };
}

template <class T, class U>
SqlM<U> then(SqlM<T> m, SqlM<U> n) {
  return [m = std::move(m), n = std::move(n)](ResourceScope& s) -> Outcome<U> {
    Outcome<T> r = m(s);
    if (r.isFailure()) return std::move(r).failure();
    return n(s);
  };
}

template <class T, class U>
SqlM<T> before(SqlM<T> m, SqlM<U> n) {
  return [m = std::move(m), n = std::move(n)](ResourceScope& s) -> Outcome<T> {
    Outcome<T> r = m(s);
    if (r.isFailure()) return r;
    Outcome<U> second = n(s);
    if (second.isFailure()) return std::move(second).failure();
    return r;
  };
}

template <class T, class U>
SqlM<U> replace(U x, SqlM<T> m) {
  return then(std::move(m), pure(std::move(x)));
}

// Runs mf, then (only when mf gave a function) mx; the first failure wins, otherwise the result
// is the function applied to mx's result.
template <class F, class T>
auto apply(SqlM<F> mf, SqlM<T> mx) -> SqlM<std::invoke_result_t<F&, T>> {
  using U = std::invoke_result_t<F&, T>;
  return [mf = std::move(mf), mx = std::move(mx)](ResourceScope& s) -> Outcome<U> {
    Outcome<F> f = mf(s);
    if (f.isFailure()) return std::move(f).failure();
    Outcome<T> x = mx(s);
    if (x.isFailure()) return std::move(x).failure();
    return f.result()(std::move(x).result());
  };
}

// --- The same combinators over SqlIO, for stream steps that run without a scope. The SqlIO
// form of pure(x) is restore(Outcome<T>(x)). ---

template <class T, class F>
auto map(F f, SqlIO<T> m) -> SqlIO<std::invoke_result_t<F&, T>> {
  using U = std::invoke_result_t<F&, T>;
  return [f = std::move(f), m = std::move(m)]() mutable -> Outcome<U> {
    Outcome<T> r = m();
    if (r.isFailure()) return std::move(r).failure();
    return f(std::move(r).result());
  };
}

template <class T, class U>
SqlIO<U> bind(SqlIO<T> m, std::function<SqlIO<U>(T)> k) {
  return [m = std::move(m), k = std::move(k)]() -> Outcome<U> {
    Outcome<T> r = m();
    if (r.isFailure()) return std::move(r).failure();
    return k(std::move(r).result())();
  };
}

template <class T, class U>
SqlIO<U> then(SqlIO<T> m, SqlIO<U> n) {
  return [m = std::move(m), n = std::move(n)]() -> Outcome<U> {
    Outcome<T> r = m();
    if (r.isFailure()) return std::move(r).failure();
    return n();
  };
}

template <class T, class U>
SqlIO<T> before(SqlIO<T> m, SqlIO<U> n) {
  return [m = std::move(m), n = std::move(n)]() -> Outcome<T> {
    Outcome<T> r = m();
    if (r.isFailure()) return r;
    Outcome<U> second = n();
    if (second.isFailure()) return std::move(second).failure();
    return r;
  };
}

template <class T, class U>
SqlIO<U> replace(U x, SqlIO<T> m) {
  return then(std::move(m), SqlIO<U>([x = std::move(x)]() -> Outcome<U> { return x; }));
}

template <class F, class T>
auto apply(SqlIO<F> mf, SqlIO<T> mx) -> SqlIO<std::invoke_result_t<F&, T>> {
  using U = std::invoke_result_t<F&, T>;
  return [mf = std::move(mf), mx = std::move(mx)]() -> Outcome<U> {
    Outcome<F> f = mf();
    if (f.isFailure()) return std::move(f).failure();
    Outcome<T> x = mx();
    if (x.isFailure()) return std::move(x).failure();
    return f.result()(std::move(x).result());
  };
}

// For code that only takes plain callbacks: f receives a runner that runs any SqlIO and hands back
// its Outcome; f's value is the result. Pair with restore() to make such an outcome the outcome of
// the enclosing computation.
struct SqlIORunner {
  template <class T>
  Outcome<T> operator()(const SqlIO<T>& io) const {
    return io();
  }
};

template <class F>
auto withRunner(F f) -> SqlIO<std::invoke_result_t<F&, SqlIORunner>> {
  using R = std::invoke_result_t<F&, SqlIORunner>;
  return [f = std::move(f)]() mutable -> Outcome<R> { return f(SqlIORunner{}); };
}

// An SqlIO that yields exactly the given outcome.
template <class T>
SqlIO<T> restore(Outcome<T> outcome) {
  return [outcome = std::move(outcome)]() { return outcome; };
}

// Runs a plain I/O action; its value is the result, its exceptions propagate.
template <class F>
auto liftAction(F io) -> SqlM<std::invoke_result_t<F&>> {
  using T = std::invoke_result_t<F&>;
  return [io = std::move(io)](ResourceScope&) mutable -> Outcome<T> { return io(); };
}

// Runs an SqlIO inside an SqlM, ignoring the scope.
template <class T>
SqlM<T> liftPlain(SqlIO<T> s) {
  return [s = std::move(s)](ResourceScope&) { return s(); };
}

// A step that ends the work with an SqlError carrying message (an exception, not a failure).
template <class T>
SqlM<T> failWith(std::string message) {
  return [message = std::move(message)](ResourceScope&) -> Outcome<T> {
    throw SqlError(message);
  };
}

}  // namespace lumra::sql
