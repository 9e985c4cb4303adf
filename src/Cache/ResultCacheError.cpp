/*
 * Composes each exception's whole message in its constructor and hands it to the base as an
 * External error.
 */
#include "Cache/ResultCacheError.hpp"

#include <utility>

#include "Entity/Types/QuotedLiteral.hpp"

namespace lumra::cache {

namespace {

std::string parseErrorDisplay(const std::string& path, const std::string& reason) {
  return "ResultCacheParseError {rcpfFilePath = " + entity::quotedLiteral(path) +
         ", rcpfError = " + entity::quotedLiteral(reason) + "}";
}

}  // namespace

// The base is initialized before the members, so the text is built while both strings still hold
// their values, before the moves.
ResultCacheParseError::ResultCacheParseError(std::string rcpfFilePath, std::string rcpfError)
    : ResultCacheError(support::ErrorKind::External, parseErrorDisplay(rcpfFilePath, rcpfError)),
      rcpfFilePath_(std::move(rcpfFilePath)),
      rcpfError_(std::move(rcpfError)) {}

// Operation "read", path "a.db" and reason "denied" give "result cache: read a.db: denied"; the
// number stays out of the text.
CacheIoError::CacheIoError(const std::string& operation, const std::string& path,
                           const std::string& reason, int errorNumber)
    : support::Error(support::ErrorKind::External,
                     "result cache: " + operation + " " + path + ": " + reason),
      errorNumber_(errorNumber) {}

}  // namespace lumra::cache
