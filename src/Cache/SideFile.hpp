#pragma once
// The JSON side files beside a result's rows: "stats.json" (column statistics) and "pivot.json"
// (chart data). Each holds one compact UTF-8 JSON document.
//
// A write goes to a temporary file in the same directory that is then renamed over the old
// one, so a failed write or a crash of the process never leaves half a document and readers
// never see one. The file is not flushed to the disk before the rename: both documents are
// derived from the rows, whose own file is written without syncing either, so a flush would buy
// them a durability their rows do not have, at a cost larger than everything else a statement
// of a long script does. A crash of the whole machine may therefore leave a side file empty,
// which reads as a parse failure, never as a document.
// Threads: no lock; concurrent writes of one file leave one of the documents whole.
#include <filesystem>
#include <optional>
#include <string_view>

#include "Support/Json/Json.hpp"

namespace lumra::cache {

struct SideFileKind {
  std::string_view fileName;  // "stats.json"
  std::string_view typeName;  // named in the kind-mismatch reason: "ResultStats"
  bool nullIsAbsent = false;  // a document that is the literal null reads as absent
};

inline constexpr SideFileKind kStatsFile{"stats.json", "ResultStats", false};
inline constexpr SideFileKind kPivotFile{"pivot.json", "ChartDataResponse", true};

// Creates resultDir (with missing parents, owner-only) and replaces its side file with the
// compact form of document, in a file only the owner may open. Throws CacheIoError; the previous
// document then stays whole.
void writeSideFile(const std::filesystem::path& resultDir, const SideFileKind& kind,
                   const support::Json& document);

// The side file's top-level object; absent when there is no such file (missing, a directory,
// or the test fails) or, for kinds that allow it, when the document is null. Creates nothing.
// Throws ResultCacheParseError with "Error in $: ..." for a text that is not one JSON value or a
// value that is not an object; CacheIoError when an existing file cannot be read.
std::optional<support::JsonObject> readSideFile(const std::filesystem::path& resultDir,
                                                const SideFileKind& kind);

}  // namespace lumra::cache
