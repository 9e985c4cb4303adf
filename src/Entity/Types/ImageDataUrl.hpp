#pragma once
// The strict reader of a chart or snapshot picture given as standard Base64 text or as a data URL.
// Threads: pure functions.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "Support/Base64.hpp"
#include "Support/Expected.hpp"

namespace lumra::entity {

// The Base64 codec is Support's; Entity code names it unqualified.
using support::base64DecodeStrict;
using support::base64Encode;

struct ImageDecodeFailure {
  std::string text;
};
// The bytes (absent for an absent text), or why they could not be decoded.
using ImageDecoded = support::Expected<std::optional<std::string>, ImageDecodeFailure>;

// decodeImageDataUrl: absent stays absent; otherwise the part after the last comma (the whole
// text without one) decoded by base64DecodeStrict. The part before the comma is never looked at.
ImageDecoded decodeImageDataUrl(const std::optional<std::string>& text);

}  // namespace lumra::entity
