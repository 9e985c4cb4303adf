/*
 * Recognises a full disk by testing a failure's dynamic type, case by case, and reducing file
 * errors to their errno value.
 */
#include "Cache/NoRoom.hpp"

#include <cerrno>
#include <system_error>

#include "Cache/ResultCacheError.hpp"
#include "Cache/SqliteDb.hpp"
#include "Support/WholeFile.hpp"

namespace lumra::cache {

namespace {

bool isNoRoomNumber(int errorNumber) noexcept {
  // EDQUOT is a used-up quota: the disk may have space left, but not for this user.
  return errorNumber == ENOSPC || errorNumber == EDQUOT;
}

}  // namespace

bool isNoRoomFailure(const std::exception& failure) noexcept {
  if (dynamic_cast<const NoRoomError*>(&failure) != nullptr) return true;
  if (const auto* sqlite = dynamic_cast<const SQLError*>(&failure)) return sqlite->noRoom();
  if (const auto* io = dynamic_cast<const CacheIoError*>(&failure)) {
    return isNoRoomNumber(io->errorNumber());
  }
  if (const auto* file = dynamic_cast<const support::FileError*>(&failure)) {
    return isNoRoomNumber(file->errorNumber());
  }
  if (const auto* system = dynamic_cast<const std::system_error*>(&failure)) {
    const std::error_code& code = system->code();
    // A code's value is an errno only in these categories; the same number in another one means
    // something else.
    const bool ofTheSystem =
        code.category() == std::generic_category() || code.category() == std::system_category();
    return ofTheSystem && isNoRoomNumber(code.value());
  }
  return false;
}

}  // namespace lumra::cache
