/*
 * Converts schema paths to and from escaped text, and builds their JSON, display and hash forms.
 * The JSON forms go through the same escaped text, so rendering and parsing must stay exact
 * inverses: a change to the escaping in one needs the matching change in the other.
 */
#include "Sql/Core/SchemaPath.hpp"

#include "Support/Display/Display.hpp"

namespace lumra::sql {
namespace {

void appendEscaped(std::string& out, std::string_view part) {
  for (char c : part) {
    if (c == '\\' || c == '.') out += '\\';
    out += c;
  }
}

std::size_t hashText(std::string_view text, std::size_t seed) noexcept {
  // FNV-1a over the bytes, started from the seed.
  std::size_t hash = seed ^ 1469598103934665603ull;
  // The cast keeps bytes from 0x80 up at 128 to 255; where char is signed, they would otherwise
  // sign-extend and flip the high bits of the hash.
  for (char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

}  // namespace

std::string escapeSchemaPathPart(std::string_view part) {
  std::string out;
  out.reserve(part.size());
  appendEscaped(out, part);
  return out;
}

std::string renderSchemaPath(const SchemaPath& path) {
  std::string out;
  // Room for both parts and the dot; each escape adds one byte more, so the text may still grow.
  out.reserve(path.spNamespace.size() + path.spPathedName.size() + 1);
  appendEscaped(out, path.spNamespace);
  out += '.';
  appendEscaped(out, path.spPathedName);
  return out;
}

SchemaPath parseSchemaPath(std::string_view text) {
  SchemaPath path;
  std::string* current = &path.spNamespace;
  bool escaped = false;
  bool afterSeparator = false;
  for (char c : text) {
    // Tested first, so an escaped dot or backslash is taken as plain text. For a\.b.c.d the first
    // dot joins the namespace, the second switches to the name and the third is kept, giving
    // ("a.b", "c.d").
    if (escaped) {
      *current += c;
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else if (c == '.' && !afterSeparator) {
      afterSeparator = true;
      current = &path.spPathedName;
    } else {
      *current += c;
    }
  }
  return path;
}

support::Json schemaPathToJson(const SchemaPath& path) {
  return support::Json(renderSchemaPath(path));
}

SchemaPath schemaPathFromJson(const support::JsonIn& in) {
  return parseSchemaPath(in.text("Text"));
}

// The set iterates in sorted order, so equal maps give the same arrays.
support::Json schemaPathKeyedObject(const std::map<SchemaPath, std::set<std::string>>& map) {
  return schemaPathMapToJson(map, [](const std::set<std::string>& texts) {
    support::JsonArray items;
    items.reserve(texts.size());
    for (const std::string& text : texts) items.emplace_back(text);
    return support::Json(std::move(items));
  });
}

std::string showSchemaPath(const SchemaPath& path, int precedence) {
  std::string out = precedence >= 11 ? "(" : "";
  out += "SchemaPath {spNamespace = ";
  support::appendDisplayText(out, path.spNamespace);
  out += ", spPathedName = ";
  support::appendDisplayText(out, path.spPathedName);
  out += '}';
  if (precedence >= 11) out += ')';
  return out;
}

std::size_t hashTextPair(std::string_view first, std::string_view second) noexcept {
  // Chaining makes the order of the texts count, and the offset is mixed in again between them, so
  // the split matters too: ("ab", "c") and ("a", "bc") take different steps.
  return hashText(second, hashText(first, 0));
}

std::size_t hashSchemaPath(const SchemaPath& path) noexcept {
  return hashTextPair(path.spNamespace, path.spPathedName);
}

}  // namespace lumra::sql
