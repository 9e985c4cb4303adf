#pragma once
// RawConnection: the operations a driver fills for one open database connection (and a
// row-bounded query, which only some drivers fill), and Connection, the open connection the rest
// of the system holds (driver operations plus the reconnect and close actions the connection
// dispatch adds).
//
// There is no driver class hierarchy: each driver returns a RawConnection whose callables close
// over that driver's connection handle. Copies of the records share that handle (the callables
// hold it by shared ownership); after rcClose / cClose no copy may be used.
// Threads: neither record takes a lock; one connection is used by one caller at a time, except
// QueryStart::cancel, which may run on any thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "Sql/Core/ColumnType.hpp"
#include "Sql/Core/ConnectException.hpp"
#include "Sql/Core/Metadata.hpp"
#include "Sql/Core/QueryContext.hpp"
#include "Sql/Core/RowStream.hpp"
#include "Sql/Core/SchemaPath.hpp"

namespace lumra::sql {

enum class ConnectionStatus { ConnectionOk, ConnectionBad };

// "ConnectionOk" or "ConnectionBad", never in parentheses.
std::string_view showConnectionStatus(ConnectionStatus status) noexcept;
// "[" then the names separated by "," then "]".
std::string showConnectionStatuses(const std::vector<ConnectionStatus>& statuses);

// One table the connection can see.
struct TableItem {
  std::string tableNamespace;
  std::string tableName;
  friend bool operator==(const TableItem&, const TableItem&) = default;
};

// One column of such a table, its type already mapped by the driver.
struct ColumnItem {
  std::string tableNamespace;
  std::string tableName;
  std::string columnName;
  ColumnType columnType = ColumnType::TextType;
  friend bool operator==(const ColumnItem&, const ColumnItem&) = default;
};

// A listing: a value that can be run any number of times; each run starts its query anew when
// its stream is first pulled, inside the caller's scope (which must outlive the stream).
template <class T>
using Listing = std::function<std::unique_ptr<Stream<T>>(ResourceScope&)>;

// A PostgreSQL session's standard_conforming_strings as its server reports it: whether a
// backslash in a plain quoted string ('a\b') stands for itself, which decides where the string,
// and so the statement, ends.
struct StandardStrings {
  bool now = true;      // as the last statement left it
  bool atStart = true;  // as the session started: what RESET returns it to
  friend bool operator==(const StandardStrings&, const StandardStrings&) = default;
};

struct RawConnection {
  // Whether the connection can still be used; a broken one answers ConnectionBad, not a throw.
  std::function<ConnectionStatus()> rcStatus;
  // Closes the driver's connection.
  std::function<void()> rcClose;
  // Cuts the connection off without a word to the server: shuts its socket down, so that a call
  // waiting on a server that does not answer (and every later call) fails at once, and rcStatus
  // answers ConnectionBad from then on. The connection must still be closed. May run on any
  // thread, also while another thread is inside a call; a second cut does nothing. Empty for a
  // driver that holds no socket of its own (or cannot find it).
  std::function<void()> rcCutOff;
  // Starts one statement and returns at once; see QueryStart.
  std::function<QueryStart(const std::string& sql)> rcQuery;
  // rcQuery for a caller that reads no more than rowLimit rows of the result: the result may end
  // after rowLimit rows although the statement has more. For a driver whose client library would
  // otherwise hold the whole result in memory before the first row; empty for the others, whose
  // rows stream anyway (use queryAtMost, which falls back to rcQuery).
  std::function<QueryStart(const std::string& sql, std::int64_t rowLimit)> rcQueryAtMost;
  // rcQuery for a text the caller shares rather than lends: the driver holds the text through
  // this handle for as long as the query needs it, instead of a copy of its own. For a driver that
  // would otherwise copy every statement it runs (a statement may be 100 MB); empty for the others
  // (use startQuery, which falls back to the other two).
  std::function<QueryStart(std::shared_ptr<const std::string> sql)> rcQueryShared;
  Listing<TableItem> rcTables;
  Listing<ColumnItem> rcColumns;
  SqlM<Metadata> rcMetadata;
  // The header and at most 1000 rows of one table.
  std::function<SqlM<QueryRows>(const SchemaPath&)> rcPreview;
  // Cancels the query rcPreview or rcMetadata has under way through that query's own cancel
  // action (the one a run's cancel uses, bounded as it is), and every query they start from then
  // on: for a caller that stops such an operation from another thread before it cuts the
  // connection off. May run on any thread, also while another thread is inside the operation.
  // Empty for a driver whose operations have no cancel.
  std::function<void()> rcCancelTableQuery;
  // The session's standard_conforming_strings, for splitting a script as the server will read
  // it. May run on any thread, also while another thread is inside a call: it answers from what
  // the last statement left. Empty for a driver whose sessions have no such setting.
  std::function<StandardStrings()> rcStandardStrings;
  // Whether the last statement that failed on the connection failed in a way that shows its
  // session answers and takes statements, although that one could not run (a MySQL server out of
  // prepared statements runs only the statements its ODBC driver sends as plain text). Empty for a
  // driver whose failures never show that.
  std::function<bool()> rcLastFailureAnswered;
};

struct Connection;
// The outcome of a reconnect: a fresh connection, or why the attempt failed.
using ReconnectResult = std::variant<ConnectException, Connection>;

struct Connection {
  // Opens a new connection with the same settings (and tunnel); leaves this one untouched.
  std::function<ReconnectResult()> cReconnect;
  // Closes the driver connection (and the tunnel when this was its last connection).
  std::function<void()> cClose;
  RawConnection cRaw;
  // Why the path to the database stopped carrying the connection, once it knows, as a sentence
  // for the user ("The SSH tunnel ended: the SSH server did not answer for 15s."). Empty for a
  // connection without a path of its own (a direct one); may be called from any thread.
  std::function<std::optional<std::string>()> cPathLost = {};
  // A statement of a run replaced the connection's session (StatementEnd::sessionReplaced), and no
  // statement has told its user of the new session yet: kept with the connection from run to run,
  // for the next run to tell.
  bool cNewSessionUntold = false;
};

// The connection's query operation for a caller that reads at most rowLimit rows: rcQueryAtMost
// bound to rowLimit, or rcQuery when the driver has no such bound.
// Requires: rowLimit > 0. The result holds copies of the connection's callables.
std::function<QueryStart(const std::string& sql)> queryAtMost(const RawConnection& connection,
                                                              std::int64_t rowLimit);

// Starts sql for a caller that reads at most rowLimit rows: through rcQueryAtMost when the driver
// has it, else rcQueryShared when it has that, else rcQuery.
// Requires: sql is not null; rowLimit > 0.
QueryStart startQuery(const RawConnection& connection, std::shared_ptr<const std::string> sql,
                      std::int64_t rowLimit);

// collectQueryRows through the connection's own query operation.
inline Outcome<QueryRows> collectConnectionRows(const RawConnection& connection,
                                                const std::string& sql) {
  return collectQueryRows(connection.rcQuery, sql);
}

// A listing of parsed rows: each run allocates query() in the caller's scope with the query's
// cancel action as its release (so the cancel runs when that scope ends, in every case), runs the
// result, drops the header and hands out parse(row) for each row as it is pulled. A row that
// fails to parse ends the listing with parse's failure; items handed out before it stay handed
// out and no further row is pulled.
template <class T>
Listing<T> collectParsedRows(std::function<QueryStart()> query,
                             std::function<Outcome<T>(const Row&)> parse);

template <class T>
Listing<T> collectParsedRows(std::function<QueryStart()> query,
                             std::function<Outcome<T>(const Row&)> parse) {
  return [query = std::move(query), parse = std::move(parse)](ResourceScope& scope) {
    struct State {
      bool started = false;
      QueryResult result;
      std::optional<Failure> pending;  // a parse failure after items already handed out
    };
    auto state = std::make_shared<State>();
    return makeStream<T>(
        [query, parse, state, &scope]() -> Outcome<std::optional<std::vector<T>>> {
          if (state->pending) return *std::exchange(state->pending, std::nullopt);
          if (!state->started) {
            state->started = true;
            auto [handle, start] = scope.allocate(query, [](const QueryStart& s) {
              if (s.cancel) s.cancel();
            });
            (void)handle;
            Outcome<QueryResult> result = start.result(scope);
            if (result.isFailure()) return std::move(result).failure();
            state->result = std::move(result).result();
          }
          if (!state->result.rows) return std::optional<std::vector<T>>{};
          Outcome<std::optional<RowBatch>> batch = state->result.rows->next();
          if (batch.isFailure()) return std::move(batch).failure();
          if (!batch.result()) return std::optional<std::vector<T>>{};
          std::vector<T> items;
          items.reserve(batch.result()->size());
          for (const Row& row : *batch.result()) {
            Outcome<T> item = parse(row);
            if (item.isFailure()) {
              if (items.empty()) return std::move(item).failure();
              state->pending = std::move(item).failure();
              break;
            }
            items.push_back(std::move(item).result());
          }
          return std::optional<std::vector<T>>{std::move(items)};
        },
        [state]() -> Outcome<Unit> {
          if (!state->result.rows) return Unit{};
          return state->result.rows->close();
        });
  };
}

}  // namespace lumra::sql
