/*
 * Rethrows the stored exception, since its type can only be examined by catching it.
 */
#include "Support/FailureText.hpp"

namespace lumra::support {

std::string failureText(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

}  // namespace lumra::support
