/*
 * Cuts the Base64 payload out of the text and decodes it; an absent text counts as success, and a
 * decoder error is rewrapped as ImageDecodeFailure.
 */
#include "Entity/Types/ImageDataUrl.hpp"

namespace lumra::entity {

ImageDecoded decodeImageDataUrl(const std::optional<std::string>& text) {
  if (!text) return std::optional<std::string>{};
  const std::size_t comma = text->rfind(',');
  // A comma at the very end gives an empty payload, since substr accepts a start equal to the
  // size.
  const std::string_view payload = comma == std::string::npos
                                       ? std::string_view(*text)
                                       : std::string_view(*text).substr(comma + 1);
  auto decoded = base64DecodeStrict(payload);
  if (!decoded) return ImageDecodeFailure{std::move(decoded).error()};
  return std::optional<std::string>(std::move(decoded).value());
}

}  // namespace lumra::entity
