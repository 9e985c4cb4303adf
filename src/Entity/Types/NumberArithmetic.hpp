#pragma once
// The arithmetic of NumberV beyond + - * / and negation: absolute value, sign, reciprocal,
// conversions from integers and fractions, the exact fraction of a number, truncation and
// rounding. Every result is that of the wrapped double.
// Threads: pure functions.
#include <cstdint>
#include <optional>

#include "Entity/Types/Field.hpp"
#include "Support/Json/Json.hpp"

namespace lumra::entity {

// |x|; NaN stays NaN, -0.0 becomes 0.0.
NumberV absNumberV(NumberV x) noexcept;
// -1.0, 1.0, or x itself for a zero (keeping its sign) and for NaN.
NumberV signumNumberV(NumberV x) noexcept;
// 1 / x (infinity for a zero, with its sign).
NumberV recipNumberV(NumberV x) noexcept;

// The nearest double to the integer.
NumberV numberVFromInteger(std::int64_t value) noexcept;
// The nearest double to the exact decimal (infinity beyond the double range).
NumberV numberVFromRational(const support::JsonNumber& value);
// numerator / denominator, nearly always the nearest double (computed in extended precision).
// Requires: denominator != 0.
NumberV numberVFromRational(std::int64_t numerator, std::int64_t denominator) noexcept;

// The exact value of the double as a decimal (every finite double has a finite decimal form:
// 0.1 gives 0.1000000000000000055511151231257827021181583404541015625). nullopt for NaN and the
// infinities, which are no fraction.
std::optional<support::JsonNumber> numberVToRational(NumberV x);

// The integer part, toward zero; nullopt for NaN, the infinities and values beyond 64 bits.
std::optional<std::int64_t> truncateNumberV(NumberV x) noexcept;
// The nearest integer, halves going to the even neighbour (2.5 gives 2, 3.5 gives 4); nullopt
// as for truncateNumberV.
std::optional<std::int64_t> roundNumberV(NumberV x) noexcept;

}  // namespace lumra::entity
