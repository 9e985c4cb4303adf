/*
 * Cuts long texts and builds the keys that tell them apart, and splits such keys again. textKey
 * joins the kept text and the identity through textKeyFrom; textKeyShown and textKeyIdentity
 * divide the key at its last NUL.
 */
#include "Stats/TextKey.hpp"

#include <functional>

#include "Support/Utf8.hpp"

namespace lumra::stats {

std::string keptText(std::string_view text) {
  if (text.size() <= kKeptTextBytes) return std::string(text);
  std::string kept(support::utf8Prefix(text, kKeptTextBytes));
  kept += kCutMark;
  return kept;
}

std::string textKey(std::string_view text) {
  if (text.size() <= kKeptTextBytes) return std::string(text);
  // Length and hash come from the full text, because the kept prefix can be the same for different
  // texts.
  return textKeyFrom(keptText(text), std::to_string(text.size()) + ":" +
                                         std::to_string(std::hash<std::string_view>{}(text)));
}

// The identity follows the last NUL: it holds none, while the kept text may.
std::string_view textKeyShown(std::string_view key) noexcept {
  return key.size() <= kKeptTextBytes ? key : key.substr(0, key.rfind('\0'));
}

std::string_view textKeyIdentity(std::string_view key) noexcept {
  if (key.size() <= kKeptTextBytes) return {};
  const std::size_t nul = key.rfind('\0');
  return nul == std::string_view::npos ? std::string_view() : key.substr(nul + 1);
}

std::string textKeyFrom(std::string_view shown, std::string_view identity) {
  std::string key(shown);
  // No NUL is added here, so a text kept whole stays its own key.
  if (identity.empty()) return key;
  key.push_back('\0');
  key += identity;
  return key;
}

}  // namespace lumra::stats
