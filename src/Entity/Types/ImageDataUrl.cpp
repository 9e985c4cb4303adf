#include "Entity/Types/ImageDataUrl.hpp"

namespace lumra::entity {

std::variant<std::optional<std::string>, ImageDecodeFailure> decodeImageDataUrl(
    const std::optional<std::string>& text) {
  if (!text) return std::optional<std::string>{};
  const std::size_t comma = text->rfind(',');
  const std::string_view payload = comma == std::string::npos
                                       ? std::string_view(*text)
                                       : std::string_view(*text).substr(comma + 1);
  auto decoded = base64DecodeStrict(payload);
  if (decoded.index() == 1) return ImageDecodeFailure{std::get<1>(std::move(decoded))};
  return std::optional<std::string>(std::get<0>(std::move(decoded)));
}

}  // namespace lumra::entity
