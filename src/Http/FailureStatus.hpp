#pragma once
// The HTTP status of a failure that escapes a request handler: the one place where the kind of a
// support::Error becomes a status. Exceptions of other types are faults of ours (500).
// Threads: pure functions.
#include <exception>

#include "Support/Error.hpp"

namespace lumra::http {

// BadRequest 400, Forbidden 403, NotFound 404, Conflict 409; External and Internal 500: a
// database, service or file that failed underneath a valid request is no fault of the caller's.
int statusOfErrorKind(support::ErrorKind kind) noexcept;

// statusOfErrorKind of a support::Error's kind, 500 for anything else.
int statusOfFailure(const std::exception& failure) noexcept;

}  // namespace lumra::http
