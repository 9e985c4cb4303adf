#pragma once
// Protocol texts as HTTP compares them: header names, codings, schemes and hosts match whatever
// the case of their ASCII letters; other bytes match only themselves.
// Threads: pure.
#include <string>
#include <string_view>

namespace lumra::http {

// text with its ASCII capitals made small.
std::string lowerAscii(std::string_view text);

// Whether a and b are the same text but for the case of their ASCII letters.
bool equalsIgnoringCase(std::string_view a, std::string_view b) noexcept;

}  // namespace lumra::http
