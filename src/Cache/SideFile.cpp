#include "Cache/SideFile.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <system_error>

#include "Cache/ResultCacheError.hpp"

namespace lumra::cache {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSideFileWhitespace = " \t\n\v\f\r";

std::string_view trimWhitespace(std::string_view text) {
  const auto first = text.find_first_not_of(kSideFileWhitespace);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kSideFileWhitespace);
  return text.substr(first, last - first + 1);
}

// A name no other writer picks: concurrent writers of one file each rename a whole document.
fs::path temporaryPath(const fs::path& target) {
  std::random_device random;
  const std::uint64_t tag = (static_cast<std::uint64_t>(random()) << 32) ^ random();
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".tmp-%016llx", static_cast<unsigned long long>(tag));
  return fs::path(target.string() + suffix);
}

struct FileClose {
  void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

// The whole file in one buffer. Unlike a stream, stdio tells a read error from the end of the
// file, so a failing disk is reported rather than read as a truncated document.
std::string readWholeFile(const fs::path& path) {
  const std::unique_ptr<std::FILE, FileClose> file(std::fopen(path.c_str(), "rb"));
  if (!file) throw CacheIoError("open", path.string(), std::strerror(errno));
  std::string bytes;
  char buffer[64 * 1024];
  for (;;) {
    const std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
    bytes.append(buffer, got);
    if (got < sizeof buffer) break;
  }
  if (std::ferror(file.get())) throw CacheIoError("read", path.string(), std::strerror(errno));
  return bytes;
}

}  // namespace

void writeSideFile(const fs::path& resultDir, const SideFileKind& kind,
                   const support::Json& document) {
  std::error_code ec;
  fs::create_directories(resultDir, ec);
  if (ec) throw CacheIoError("create directory", resultDir.string(), ec.message());
  const fs::path target = resultDir / kind.fileName;
  const fs::path temporary = temporaryPath(target);
  const std::string text = support::writeJson(document);
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (out) out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (out) out.flush();
    if (!out) {
      const std::string reason = std::strerror(errno);
      out.close();
      fs::remove(temporary, ec);
      throw CacheIoError("write", temporary.string(), reason);
    }
  }
  fs::rename(temporary, target, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    throw CacheIoError("replace", target.string(), ec.message());
  }
}

std::optional<support::JsonObject> readSideFile(const fs::path& resultDir,
                                                const SideFileKind& kind) {
  const fs::path path = resultDir / kind.fileName;
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec || !fs::exists(status) || fs::is_directory(status)) return std::nullopt;

  const std::string bytes = readWholeFile(path);

  support::Json value;
  try {
    value = support::parseJson(trimWhitespace(bytes));
  } catch (const support::JsonSyntaxError& e) {
    throw ResultCacheParseError(path.string(), std::string("Error in $: ") + e.what());
  }
  if (value.isNull() && kind.nullIsAbsent) return std::nullopt;
  if (auto* object = value.asObject()) return std::move(*object);
  throw ResultCacheParseError(path.string(), "Error in $: expected " + std::string(kind.typeName) +
                                                 ", encountered " +
                                                 std::string(support::jsonKindName(value.kind())));
}

}  // namespace lumra::cache
