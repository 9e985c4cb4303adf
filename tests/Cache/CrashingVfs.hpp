#pragma once
// A kill of the process at a chosen write to a SQLite database, without the kill: a VFS that
// SQLite uses by default while it lives, passing everything to the VFS it stands in for until
// crashAfterWrites(n). From then on n more writes reach the main database files, and every later
// write, truncation and sync of any file fails (SQLITE_IOERR) and changes nothing, as if the
// process had died there: the rollback SQLite attempts after the failure cannot undo what went
// before either. The files then hold what a kill at that point leaves.
// Threads: one test at a time; connections opened while it lives must close before it ends.
#include <sqlite3.h>

namespace lumra::cache {

class CrashingVfs {
 public:
  CrashingVfs();
  ~CrashingVfs();
  CrashingVfs(const CrashingVfs&) = delete;
  CrashingVfs& operator=(const CrashingVfs&) = delete;

  // n more writes to main database files pass; the writes after them fail.
  void crashAfterWrites(int writes);

 private:
  sqlite3_vfs* replaced_;
  sqlite3_vfs vfs_{};
};

}  // namespace lumra::cache
