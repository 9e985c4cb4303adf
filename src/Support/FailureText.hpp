#pragma once
// The text a caught failure is shown by, for logs and answers that must say something whatever
// was thrown.
// Threads: a pure function.
#include <exception>
#include <string>

namespace lumra::support {

// The failure's what(), or "unknown failure" for one that is no std::exception.
std::string failureText(const std::exception_ptr& failure);

}  // namespace lumra::support
