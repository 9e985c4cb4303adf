#pragma once
// The queue of capacity one between a query's page-fetch worker and its row stream.
//
// A write blocks while a page waits, and is dropped (returning false) once the channel is
// closed; a read blocks while the channel is open and empty, and gives nullopt once it is closed
// and empty. Closing never blocks, may come from either side any number of times, and keeps a
// waiting item readable.
// Threads: one writer, one reader, and closing from any thread.
#include <condition_variable>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "Sql/BigQuery/BqError.hpp"
#include "Sql/Core/RowStream.hpp"

namespace lumra::sql::bigquery {

// A page of converted rows, or the BigQuery error that ended the fetching.
using PageItem = std::variant<std::vector<Row>, BQError>;

class PageChannel {
 public:
  // false when the channel was closed before the item could be queued (the item is dropped).
  bool write(PageItem item);
  std::optional<PageItem> read();
  void close();
  bool closed() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_:
  std::optional<PageItem> slot_;
  bool closed_ = false;
};

}  // namespace lumra::sql::bigquery
