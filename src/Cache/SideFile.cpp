/*
 * Keeps one JSON document per kind beside a result and reads it back as an object. File access
 * runs inside withCacheIoError, while parsing stays outside it, so malformed text surfaces as
 * ResultCacheParseError. A read narrows step by step: file status, bytes, JSON value, object.
 */
#include "Cache/SideFile.hpp"

#include <string>
#include <system_error>

#include "Cache/ResultCacheError.hpp"
#include "Support/OwnerOnly.hpp"
#include "Support/WholeFile.hpp"

namespace lumra::cache {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSideFileWhitespace = " \t\n\v\f\r";

// Returns a view into text, which must outlive it; blank text gives an empty view. For " {} \n",
// first is 1 and last is 2, so 2 characters remain.
std::string_view trimWhitespace(std::string_view text) {
  const auto first = text.find_first_not_of(kSideFileWhitespace);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kSideFileWhitespace);
  return text.substr(first, last - first + 1);
}

}  // namespace

void writeSideFile(const fs::path& resultDir, const SideFileKind& kind,
                   const support::Json& document) {
  const fs::path target = resultDir / kind.fileName;
  // Serialized before the disk is touched, so a failure here leaves the old document alone.
  const std::string bytes = support::writeJson(document);
  withCacheIoError([&] {
    support::createOwnerOnlyDirectories(resultDir);
    support::replaceWholeFile(target, bytes, support::FileAccess::OwnerOnly,
                              support::FileSync::RenameOnly);
  });
}

std::optional<support::JsonObject> readSideFile(const fs::path& resultDir,
                                                const SideFileKind& kind) {
  const fs::path path = resultDir / kind.fileName;
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec || !fs::exists(status) || fs::is_directory(status)) return std::nullopt;

  const std::string bytes = withCacheIoError([&] { return support::readWholeFile(path); });

  support::Json value;
  try {
    value = support::parseJson(trimWhitespace(bytes));
  } catch (const support::JsonSyntaxError& e) {
    throw ResultCacheParseError(path.string(), std::string("Error in $: ") + e.what());
  }
  // Tested before the object check: a null in pivot.json is absent, one in stats.json falls
  // through to the mismatch error.
  if (value.isNull() && kind.nullIsAbsent) return std::nullopt;
  if (auto* object = value.asObject()) return std::move(*object);
  throw ResultCacheParseError(path.string(), "Error in $: expected " + std::string(kind.typeName) +
                                                 ", encountered " +
                                                 std::string(support::jsonKindName(value.kind())));
}

}  // namespace lumra::cache
