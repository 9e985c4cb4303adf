#include "Cache/CrashingVfs.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace lumra::cache {

namespace {

// The VFS that the living CrashingVfs stands in for, and its plan: how many more writes to main
// database files pass (-1: all of them), and whether the crash has come.
std::atomic<sqlite3_vfs*> replacedVfs{nullptr};
std::atomic<int> writesLeft{-1};
std::atomic<bool> crashed{false};

// A file of the crashing VFS: the replaced VFS's own file follows it in the same allocation.
struct CrashingFile {
  sqlite3_file base;
  sqlite3_file* real;
  bool mainDatabase;
};

CrashingFile& crashing(sqlite3_file* file) { return *reinterpret_cast<CrashingFile*>(file); }
sqlite3_file* real(sqlite3_file* file) { return crashing(file).real; }

bool writePasses(sqlite3_file* file) {
  if (crashed) return false;
  if (!crashing(file).mainDatabase) return true;
  const int left = writesLeft;
  if (left < 0) return true;
  if (left == 0) {
    crashed = true;
    return false;
  }
  writesLeft = left - 1;
  return true;
}

int crashingClose(sqlite3_file* file) { return real(file)->pMethods->xClose(real(file)); }
int crashingRead(sqlite3_file* file, void* data, int amount, sqlite3_int64 offset) {
  return real(file)->pMethods->xRead(real(file), data, amount, offset);
}
int crashingWrite(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  if (!writePasses(file)) return SQLITE_IOERR_WRITE;
  return real(file)->pMethods->xWrite(real(file), data, amount, offset);
}
int crashingTruncate(sqlite3_file* file, sqlite3_int64 size) {
  if (crashed) return SQLITE_IOERR_TRUNCATE;
  return real(file)->pMethods->xTruncate(real(file), size);
}
int crashingSync(sqlite3_file* file, int flags) {
  if (crashed) return SQLITE_IOERR_FSYNC;
  return real(file)->pMethods->xSync(real(file), flags);
}
int crashingFileSize(sqlite3_file* file, sqlite3_int64* size) {
  return real(file)->pMethods->xFileSize(real(file), size);
}
int crashingLock(sqlite3_file* file, int level) {
  return real(file)->pMethods->xLock(real(file), level);
}
int crashingUnlock(sqlite3_file* file, int level) {
  return real(file)->pMethods->xUnlock(real(file), level);
}
int crashingCheckReservedLock(sqlite3_file* file, int* reserved) {
  return real(file)->pMethods->xCheckReservedLock(real(file), reserved);
}
int crashingFileControl(sqlite3_file* file, int op, void* argument) {
  return real(file)->pMethods->xFileControl(real(file), op, argument);
}
int crashingSectorSize(sqlite3_file* file) { return real(file)->pMethods->xSectorSize(real(file)); }
int crashingDeviceCharacteristics(sqlite3_file* file) {
  return real(file)->pMethods->xDeviceCharacteristics(real(file));
}

// Version 1: no shared memory (the cache uses no WAL) and no memory-mapped reads, whose pages
// would bypass xRead.
const sqlite3_io_methods kCrashingMethods = {
    1,
    crashingClose,
    crashingRead,
    crashingWrite,
    crashingTruncate,
    crashingSync,
    crashingFileSize,
    crashingLock,
    crashingUnlock,
    crashingCheckReservedLock,
    crashingFileControl,
    crashingSectorSize,
    crashingDeviceCharacteristics,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

int crashingOpen(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
  sqlite3_vfs* replaced = replacedVfs;
  CrashingFile& opened = crashing(file);
  opened.base.pMethods = nullptr;
  opened.real = reinterpret_cast<sqlite3_file*>(&opened + 1);
  opened.real->pMethods = nullptr;
  opened.mainDatabase = (flags & SQLITE_OPEN_MAIN_DB) != 0;
  const int rc = replaced->xOpen(replaced, name, opened.real, flags, outFlags);
  // SQLite closes a file whose open failed when it has methods, so it has ours exactly when the
  // real file has its own.
  if (opened.real->pMethods != nullptr) opened.base.pMethods = &kCrashingMethods;
  return rc;
}

}  // namespace

CrashingVfs::CrashingVfs() : replaced_(sqlite3_vfs_find(nullptr)) {
  EXPECT_EQ(replacedVfs.exchange(replaced_), nullptr) << "one CrashingVfs at a time";
  writesLeft = -1;
  crashed = false;
  // The replaced VFS's other methods are called with this VFS, which keeps its data.
  vfs_ = *replaced_;
  vfs_.pNext = nullptr;
  vfs_.zName = "lumra-test-crashing";
  vfs_.szOsFile = static_cast<int>(sizeof(CrashingFile)) + replaced_->szOsFile;
  vfs_.xOpen = crashingOpen;
  EXPECT_EQ(sqlite3_vfs_register(&vfs_, 1), SQLITE_OK);
}

CrashingVfs::~CrashingVfs() {
  sqlite3_vfs_register(replaced_, 1);
  sqlite3_vfs_unregister(&vfs_);
  writesLeft = -1;
  crashed = false;
  replacedVfs = nullptr;
}

void CrashingVfs::crashAfterWrites(int writes) {
  crashed = false;
  writesLeft = writes;
}

}  // namespace lumra::cache
