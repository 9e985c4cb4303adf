#include "Support/Platform.hpp"

#include <cstdio>

namespace lumra::support {

void setStdoutLineBuffered() noexcept { std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ); }

}  // namespace lumra::support
