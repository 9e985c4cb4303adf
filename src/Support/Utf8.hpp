#pragma once
// UTF-8 checking and encoding shared by the JSON parser, the JSON writer and the display forms, and
// the trimming of Unicode white space that user-typed settings get.
// Threads: pure functions.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lumra::support {

// The length (2 to 4) of the well-formed UTF-8 sequence starting at text[pos], or 0 when the
// bytes there are not one (overlong forms, encoded surrogates and code points above U+10FFFF
// count as malformed). Requires: pos < text.size() and text[pos] is not ASCII.
std::size_t utf8SequenceLength(std::string_view text, std::size_t pos) noexcept;

// Appends the UTF-8 encoding of a code point. Requires: cp <= 0x10FFFF and not a surrogate.
void appendUtf8(std::string& out, char32_t cp);

// Decodes the sequence of `length` bytes at text[pos] checked by utf8SequenceLength.
char32_t decodeUtf8(std::string_view text, std::size_t pos, std::size_t length) noexcept;

// The text with every byte that does not start a well-formed UTF-8 sequence replaced by U+FFFD
// (one replacement per such byte); well-formed sequences are kept as they are.
std::string lossyUtf8(std::string_view text);
// The same written over out, whose storage is reused: a caller that keeps its strings allocates
// only for a text longer than any before. Requires: out does not overlap text.
void assignLossyUtf8(std::string& out, std::string_view text);

// The offset of the first byte that does not start a well-formed UTF-8 sequence, or nullopt when
// the whole text is valid UTF-8.
std::optional<std::size_t> firstInvalidUtf8(std::string_view text) noexcept;

// The longest prefix of text of at most limit bytes that does not end inside a UTF-8 sequence
// (it is cut before a continuation byte); text itself when it is no longer. Views text.
std::string_view utf8Prefix(std::string_view text, std::size_t limit) noexcept;

// The first position at or after pos that does not fall inside a UTF-8 sequence (no continuation
// byte is there), or text.size(): where a slice of text that must end between characters ends.
// Requires: pos <= text.size().
std::size_t utf8BoundaryFrom(std::string_view text, std::size_t pos) noexcept;

// U+0009 to U+000D, U+0020, U+00A0 and the space separators above U+0377 (U+1680, U+2000 to
// U+200A, U+202F, U+205F, U+3000); not U+0085.
bool isUnicodeSpace(char32_t cp) noexcept;

// The position after the run of that white space starting at pos (pos itself when none starts
// there); a malformed byte is not white space. Requires: pos <= text.size().
std::size_t skipUnicodeSpace(std::string_view text, std::size_t pos) noexcept;

// text without that white space at either end; a malformed byte is not white space.
std::string_view trimUnicodeSpace(std::string_view text) noexcept;

}  // namespace lumra::support
