#pragma once
// The result columns of an executed statement: described, bound to buffers owned here, and
// read into a row after each successful fetch. Internal to the binding.
//
// Every column's value is delivered whole. Columns are bound to buffers of columnBufferSize;
// a value longer than its buffer (or of unknown length) is read again in pieces with
// SQLGetData. Long types (LONGVARCHAR, WLONGVARCHAR, LONGVARBINARY, UNKNOWN) and every column
// after the first of them are not bound at all and are read with SQLGetData only, which every
// driver allows for unbound columns after the last bound one.
// Threads: the fetching thread only.
#include <sql.h>

#include <memory>
#include <optional>
#include <vector>

#include "Odbc/OdbcError.hpp"
#include "Odbc/OdbcEvent.hpp"
#include "Odbc/OdbcValue.hpp"

namespace lumra::odbc {

class RowReader {
 public:
  // Counts, describes (logging one ColDescrs event) and binds the result columns, DATE and
  // TIMESTAMP ones as dates says (DateColumns): read as the server's text, such a column keeps
  // its type in columns() and its cells are VARCHAR cells; DOUBLE and FLOAT ones as doubles says
  // (DoubleColumns), their cells of their type either way. Throws OdbcError when
  // SQLNumResultCols, SQLDescribeCol or SQLBindCol fails.
  RowReader(SQLHSTMT stmt, const OdbcLogger& logger, DateColumns dates = DateColumns::Records,
            DoubleColumns doubles = DoubleColumns::Values);
  RowReader(const RowReader&) = delete;
  RowReader& operator=(const RowReader&) = delete;

  const std::vector<ColDescr>& columns() const noexcept { return columns_; }

  // SQLFetch of the next row, after setting every bound indicator to a value no driver leaves
  // for a NULL: some drivers write the indicator of a non-NULL value only for some C types, so
  // a NULL must not outlive its row. The return code as the driver gave it; throws nothing.
  SQLRETURN fetch() noexcept;

  // Writes the current row over row, made as long as the columns: its cells' strings are reused,
  // so a caller that reads into the rows of an earlier batch allocates next to nothing for them.
  // Requires: the last fetch() succeeded. Throws OdbcError for a numeric text that is not a
  // number (a double's driver text too), a TIME text of no TIME's form (readColumnValue) or a
  // failed SQLGetData; row's cells are then unspecified.
  void readRow(OdbcRow& row);

 private:
  struct Binding {
    OdbcType type = OdbcType::UNKNOWN;        // what the cells are read as
    std::unique_ptr<std::uint64_t[]> buffer;  // 8-byte aligned for the fixed-size C types
    std::size_t size = 0;
    SQLLEN indicator = 0;
    bool bound = false;
    // Of the type, looked up once for every cell of the column: whether a cell is the buffer's
    // value (no length), and how many of the buffer's bytes a value may fill.
    bool valueOf = false;
    std::size_t usable = 0;
    // A DOUBLE or FLOAT column bound as the driver's text of its values
    // (DoubleColumns::DriverText).
    bool doubleText = false;
  };

  void readBound(std::size_t index, std::optional<OdbcValue>& cell);
  void readStreamed(std::size_t index, std::optional<OdbcValue>& cell);
  // Writes the whole value of column index (getWholeValue) into cell; buffer is its bind buffer.
  void readWholeValue(std::size_t index, const void* buffer, std::optional<OdbcValue>& cell);
  // Writes the double that text stands for into cell, as column index's type.
  void readDoubleText(std::size_t index, std::string_view text, std::optional<OdbcValue>& cell);
  // The whole value of column index through SQLGetData; nullopt for NULL.
  std::optional<std::string> getWholeValue(std::size_t index);

  SQLHSTMT stmt_;
  std::vector<ColDescr> columns_;
  std::unique_ptr<Binding[]> bindings_;  // never reallocated: the driver holds their addresses
  std::string scratch_;
};

}  // namespace lumra::odbc
