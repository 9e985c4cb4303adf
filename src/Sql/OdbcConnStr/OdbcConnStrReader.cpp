/*
 * Walks the text one attribute at a time: readAttribute reports where its value ended, and
 * parseConnStr goes on only if a ";" stands there.
 */
#include "Sql/OdbcConnStr/OdbcConnStrReader.hpp"

#include <optional>

namespace lumra::sql {
namespace {

struct Attribute {
  ConnStrPair pair;
  std::size_t end = 0;
};

std::optional<Attribute> readAttribute(std::string_view text, std::size_t pos) {
  const std::size_t equals = text.find('=', pos);
  if (equals == std::string_view::npos) return std::nullopt;
  std::string key(text.substr(pos, equals - pos));
  const std::size_t q = equals + 1;
  // A "{" with no "}" after it falls through and is read as a plain value, brace included.
  if (q < text.size() && text[q] == '{') {
    const std::size_t close = text.find('}', q + 1);
    if (close != std::string_view::npos) {
      return Attribute{{std::move(key), std::string(text.substr(q + 1, close - q - 1))}, close + 1};
    }
  }
  std::size_t end = text.find(';', q);
  if (end == std::string_view::npos) end = text.size();
  return Attribute{{std::move(key), std::string(text.substr(q, end - q))}, end};
}

}  // namespace

std::vector<ConnStrPair> parseConnStr(std::string_view text) {
  std::vector<ConnStrPair> pairs;
  auto attribute = readAttribute(text, 0);
  while (attribute) {
    pairs.push_back(std::move(attribute->pair));
    const std::size_t end = attribute->end;
    // For "A={x;y};B=1" the first end is 7, the ";" behind the brace, and reading goes on at 8.
    if (end >= text.size() || text[end] != ';') break;
    attribute = readAttribute(text, end + 1);
  }
  return pairs;
}

}  // namespace lumra::sql
