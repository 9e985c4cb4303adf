#pragma once
// How failure texts quote a value that came from outside: whole while it is small, so every usual
// text quotes the value exactly, and as a prefix with its length beyond that, so a 100 MB value
// cannot make a 100 MB answer or log line.
// Threads: a pure function.
#include <cstddef>
#include <string>
#include <string_view>

namespace lumra::support {

// The longest value quoted whole, in bytes.
inline constexpr std::size_t kMaxQuotedBytes = 4096;

// The value itself when it has at most kMaxQuotedBytes bytes; otherwise its first bytes (at most
// kMaxQuotedBytes, cut before a UTF-8 continuation byte) and "... (N bytes)" with its full length.
std::string boundedQuote(std::string_view value);

}  // namespace lumra::support
