#pragma once
// Checking bytes from outside (header values, stored bytes) as UTF-8, and making text of them.
//
// A header value that must hold an identifier has to be valid UTF-8; one that is not is refused
// by the identifier readers as an ordinary failure of the request input, shown with each malformed
// byte as U+FFFD so that the failure text can travel in JSON.
// Threads: pure functions.
#include <string>
#include <string_view>

namespace lumra::entity {

// True when every byte belongs to a well-formed UTF-8 sequence (no overlong forms, no encoded
// surrogates, nothing above U+10FFFF).
bool isStrictUtf8(std::string_view bytes) noexcept;

// The bytes as UTF-8 with each malformed sequence replaced by U+FFFD.
std::string lossyUtf8(std::string_view bytes);

}  // namespace lumra::entity
