#pragma once
// The fold of a driver's metadata rows (Sql/Schema/MetadataRow.hpp) into one Metadata: primary
// keys by table, foreign keys and indexes by their own path. The PostgreSQL, MySQL and SQL Server
// drivers all answer rcMetadata through metadataFromRows.
//
// Merging: rows of one primary key, foreign key or index add their columns (or column pairs) to
// one entry; a column given twice is kept once and column order is not kept. A foreign key or
// index keeps the table (and, for a foreign key, the referenced table; for an index, the unique
// flag) of its first row.
// Name clashes: databases where index and constraint names are unique only per table give two
// tables' entries the same path. Those are never merged: the first table keeps the plain key and
// every other table's entry gets its own key whose name is "<table>.<name>" (with the table's
// namespace in front as well when it differs from the key's), numbered " (2)", " (3)", ... in the
// unlikely case that this is taken too. Without a clash every key is the row's own path.
// Threads: a MetadataFold is used by one thread; the functions are otherwise pure.
#include <map>
#include <utility>

#include "Sql/Core/Metadata.hpp"
#include "Sql/Core/QueryContext.hpp"
#include "Sql/Core/RawConnection.hpp"
#include "Sql/Schema/MetadataRow.hpp"

namespace lumra::sql {

class MetadataFold {
 public:
  // Each row costs one map lookup and insert, whatever was folded before.
  void add(const MetadataRow& row);
  const Metadata& metadata() const& noexcept { return metadata_; }
  Metadata metadata() && { return std::move(metadata_); }

 private:
  void addForeignKey(const ForeignKeyRow& row);
  void addIndex(const IndexRow& row);
  // The key the entry of (path, table) is stored under, choosing a free one on first sight.
  template <class Entry, class TableOf>
  SchemaPath keyFor(const std::map<SchemaPath, Entry>& entries, const SchemaPath& path,
                    const SchemaPath& table, TableOf tableOf);

  Metadata metadata_;
  // (own path, table) -> the key chosen for it, for the entries that clashed.
  std::map<std::pair<SchemaPath, SchemaPath>, SchemaPath> renamed_;
};

// Pulls every row of rows (run in scope) into one MetadataFold. The first failure of the listing
// (a query failure or a malformed row) is the outcome; nothing folded before it is kept.
Outcome<Metadata> foldMetadataRows(const Listing<MetadataRow>& rows, ResourceScope& scope);

// The rcMetadata of a driver: query's rows parsed by parseMetadataRow and folded. query starts the
// driver's metadata query (see collectParsedRows for its cancel and release).
SqlM<Metadata> metadataFromQuery(std::function<QueryStart()> query);

}  // namespace lumra::sql
