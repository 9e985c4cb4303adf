#pragma once
// Standard Base64 (RFC 4648, section 4, padded) as the picture fields of charts and snapshots use
// it: the writer of their JSON forms, and the strict reader of a picture given as Base64 text or
// as a data URL.
// Threads: pure functions.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace lumra::entity {

// The padded standard Base64 text of bytes.
std::string base64Encode(std::string_view bytes);

// The bytes of strict padded standard Base64 text, or the failure text: "base64: input: invalid
// length" when the byte length is not a multiple of 4 (tested first), else "base64: input:
// invalid encoding at offset: N" for the first byte outside the alphabet or misplaced padding.
std::variant<std::string, std::string> base64DecodeStrict(std::string_view text);

struct ImageDecodeFailure {
  std::string text;
};

// decodeImageDataUrl: absent stays absent; otherwise the part after the last comma (the whole
// text without one) decoded by base64DecodeStrict. The part before the comma is never looked at.
std::variant<std::optional<std::string>, ImageDecodeFailure> decodeImageDataUrl(
    const std::optional<std::string>& text);

}  // namespace lumra::entity
