/*
 * Maps an exception to a status in two steps: a cast looks for a kind, then a switch translates
 * it.
 */
#include "Http/FailureStatus.hpp"

#include "Http/ApiResponse.hpp"

namespace lumra::http {

int statusOfErrorKind(support::ErrorKind kind) noexcept {
  switch (kind) {
    case support::ErrorKind::BadRequest:
      return kStatusBadRequest;
    case support::ErrorKind::Forbidden:
      return kStatusForbidden;
    case support::ErrorKind::NotFound:
      return kStatusNotFound;
    case support::ErrorKind::Conflict:
      return kStatusConflict;
    case support::ErrorKind::Exhausted:
      return kStatusServiceUnavailable;
    case support::ErrorKind::External:
    case support::ErrorKind::Internal:
      return kStatusInternalServerError;
  }
  // Reached only by a value no case names; having no default lets compilers warn about an
  // unhandled enumerator.
  return kStatusInternalServerError;
}

int statusOfFailure(const std::exception& failure) noexcept {
  // Derived types match too: an HttpError carries External and gives 500. A mismatch yields null,
  // not a throw.
  if (const auto* error = dynamic_cast<const support::Error*>(&failure)) {
    return statusOfErrorKind(error->kind());
  }
  return kStatusInternalServerError;
}

}  // namespace lumra::http
