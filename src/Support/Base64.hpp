#pragma once
// Standard Base64 (RFC 4648, section 4: the "+" and "/" alphabet, "=" padding, no line breaks):
// the one writer and the strict reader every area uses.
// Threads: pure functions.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "Support/Expected.hpp"

namespace lumra::support {

// The decoded bytes, or the failure text.
using Base64Decoded = Expected<std::string, std::string>;

// The padded standard Base64 text of bytes: 4 * ceil(n / 3) characters, "" for no bytes.
std::string base64Encode(std::string_view bytes);

// The bytes of strict padded standard Base64 text, or the failure text: "base64: input: invalid
// length" when the byte length is not a multiple of 4 (tested first), else "base64: input:
// invalid encoding at offset: N" for the first byte outside the alphabet or misplaced padding.
// Padding is allowed only at the end of the last group ("xx==" or "xxx="); no white space is
// skipped. The unused bits of a padded group are not checked.
Base64Decoded base64DecodeStrict(std::string_view text);

// base64DecodeStrict without the reason: the bytes, or nullopt.
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace lumra::support
