/*
 * Turns a stream of metadata rows into one Metadata value. metadataFromQuery wraps the query as a
 * listing, foldMetadataRows pulls its batches, and MetadataFold::add sends each row by kind to its
 * map. Foreign keys and indexes first ask keyFor for a key; it compares the tables already stored,
 * so an entry's table has to be set as soon as the entry is created.
 */
#include "Sql/Schema/MetadataFold.hpp"

#include <string>

namespace lumra::sql {

namespace {

SchemaPath clashFreeName(const SchemaPath& path, const SchemaPath& table, int attempt) {
  std::string name = table.spPathedName + "." + path.spPathedName;
  // The result stays in the key's own namespace, so a table elsewhere is told apart by name: key
  // dbo.ix on table sales.orders gives the name "sales.orders.ix" in dbo.
  if (table.spNamespace != path.spNamespace) name = table.spNamespace + "." + name;
  if (attempt > 1) name += " (" + std::to_string(attempt) + ")";
  return SchemaPath{path.spNamespace, std::move(name)};
}

}  // namespace

template <class Entry, class TableOf>
SchemaPath MetadataFold::keyFor(const std::map<SchemaPath, Entry>& entries, const SchemaPath& path,
                                const SchemaPath& table, TableOf tableOf) {
  auto found = entries.find(path);
  if (found == entries.end() || tableOf(found->second) == table) return path;
  const auto pair = std::pair{path, table};
  // Later rows of a renamed entry end here. For ix on table a and then on b, the first b row
  // stores "b.ix"; the next b row still finds a's entry under ix and takes the remembered name.
  if (auto known = renamed_.find(pair); known != renamed_.end()) return known->second;
  for (int attempt = 1;; ++attempt) {
    SchemaPath candidate = clashFreeName(path, table, attempt);
    auto taken = entries.find(candidate);
    if (taken == entries.end() || tableOf(taken->second) == table) {
      renamed_.emplace(pair, candidate);
      return candidate;
    }
  }
}

void MetadataFold::add(const MetadataRow& row) {
  std::visit(
      [this](const auto& r) {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, PrimaryKeyRow>) {
          metadata_.mPrimaryKeys[r.column.table].pkColumnSet.insert(r.column.column);
        } else if constexpr (std::is_same_v<R, ForeignKeyRow>) {
          addForeignKey(r);
        } else {
          // A further row kind added to MetadataRow stops the build here until it gets a branch of
          // its own.
          static_assert(std::is_same_v<R, IndexRow>);
          addIndex(r);
        }
      },
      row);
}

void MetadataFold::addForeignKey(const ForeignKeyRow& row) {
  const SchemaPath key = keyFor(metadata_.mForeignKeys, row.key, row.pointer.table,
                                [](const ForeignKey& k) -> const SchemaPath& { return k.fkTable; });
  auto [entry, inserted] = metadata_.mForeignKeys.try_emplace(key);
  if (inserted) {
    // keyFor compares this table on the key's next row; left unset, the second column would look
    // like a clash.
    entry->second.fkTable = row.pointer.table;
    entry->second.fkReferencedTable = row.referenced.table;
  }
  entry->second.fkColumnPairs.insert(FKColPair{row.pointer.column, row.referenced.column});
}

void MetadataFold::addIndex(const IndexRow& row) {
  const SchemaPath key =
      keyFor(metadata_.mIndexes, row.key, row.column.table,
             [](const Index& i) -> const SchemaPath& { return i.iIndexedTable; });
  auto [entry, inserted] = metadata_.mIndexes.try_emplace(key);
  if (inserted) {
    entry->second.iIndexedTable = row.column.table;
    entry->second.iUniqueIdx = row.unique;
  }
  entry->second.iIndexedColumns.insert(row.column.column);
}

Outcome<Metadata> foldMetadataRows(const Listing<MetadataRow>& rows, ResourceScope& scope) {
  MetadataFold fold;
  std::unique_ptr<Stream<MetadataRow>> stream = rows(scope);
  for (;;) {
    Outcome<std::optional<std::vector<MetadataRow>>> batch = stream->next();
    if (batch.isFailure()) return std::move(batch).failure();
    // Only an absent batch ends the stream; an empty one just adds nothing.
    if (!batch.result()) break;
    for (const MetadataRow& row : *batch.result()) fold.add(row);
  }
  return std::move(fold).metadata();
}

SqlM<Metadata> metadataFromQuery(std::function<QueryStart()> query) {
  Listing<MetadataRow> rows =
      collectParsedRows<MetadataRow>(std::move(query), std::function(parseMetadataRow));
  return [rows = std::move(rows)](ResourceScope& scope) { return foldMetadataRows(rows, scope); };
}

}  // namespace lumra::sql
