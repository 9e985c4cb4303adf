#pragma once
// What a new results.sqlite3 holds before its first row, kept per table: the file's bytes once
// its store had committed the table and the mark that a store began. A later store of a table of
// the same columns writes these bytes as its new file instead of having SQLite parse, build and
// commit the same table again, which cost more than storing a one-row result's row.
// Threads: any; the lookups and additions take the object's own lock.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace lumra::cache {

class StoreTemplates {
 public:
  // The bytes kept for the table that createSql makes; null when there are none.
  std::shared_ptr<const std::string> find(std::string_view createSql) const;
  // Keeps bytes for createSql unless some are kept already or kMaxTables tables are.
  void keep(std::string createSql, std::string bytes);
  // Whether kMaxTables tables are kept: a new one would not be.
  bool full() const;

  // A bound on what a long-lived cache holds: results of many column lists beyond it are stored
  // the plain way.
  static constexpr std::size_t kMaxTables = 64;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const std::string>, std::less<>> bytes_;  // by mutex_
};

}  // namespace lumra::cache
