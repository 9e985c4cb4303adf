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
#include "Support/Outcome.hpp"
#include "Support/ResourceScope.hpp"

namespace lumra::sql {

// The value-or-failure type and the resource scope are shared with every layer; the database
// layer names them as its own.
using support::Failure;
using support::Outcome;
using support::ReleaseHandle;
using support::ResourceScope;
using support::runScoped;
using support::ScopeClosedError;
using support::Unit;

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
  return [message = std::move(message)](ResourceScope&) -> Outcome<T> { throw SqlError(message); };
}

}  // namespace lumra::sql
