#pragma once
// The URL path piece, query parameter and header reading of the integer keys' number.
// Threads: pure functions.
#include <cstdint>
#include <string_view>

#include "Entity/Types/StoredValue.hpp"

namespace lumra::entity {

// A decimal 64-bit integer with an optional "+" or "-" and nothing else around it. Failures, in
// this order: "could not parse: `<text>' (input does not start with a digit)" when no digit
// follows the sign (the empty text, a blank, a letter); "could not parse: `<text>'" when other
// characters follow the digits; "out of bounds: `<text>' (should be between
// -9223372036854775808 and 9223372036854775807)" when the number has no 64-bit value.
Read<std::int64_t> integerFromPathPiece(std::string_view text);

}  // namespace lumra::entity
