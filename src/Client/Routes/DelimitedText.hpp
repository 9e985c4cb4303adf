#pragma once
// Rows as delimited text lines: the CSV of the export (comma, quoted when a field holds a double
// quote, comma, LF, CR or space) and the tab-separated text of the clipboard copy (tab, quoted
// when a field holds a double quote, tab, LF, CR or space). Inside quotes a double quote is
// doubled; an empty field is written as nothing; every line ends with CR LF. Cells become text
// by cellToBytes.
// Threads: pure functions.
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "Cache/CellView.hpp"
#include "Entity/Types/Column.hpp"
#include "Entity/Types/Field.hpp"

namespace lumra::client {

enum class Delimiter : char { Comma = ',', Tab = '\t' };

// Appends one line of the cells, terminator included (a row without cells gives CR LF only).
void appendDelimitedLine(std::string& out, Delimiter delimiter,
                         std::span<const entity::Field> cells);
// The same for cells seen in place.
void appendDelimitedLine(std::string& out, Delimiter delimiter,
                         std::span<const cache::CellView> cells);
// Where a line written in parts (appendDelimitedLinePart) goes on: at a cell, inside its field.
struct LinePosition {
  std::size_t cell = 0;
  std::size_t offset = 0;  // of the field's bytes written
  bool opened = false;     // the field's separator and opening quote are written
  bool quoted = false;
};
// The same line as appendDelimitedLine, written from at on until out holds limit bytes or more
// (a text's field is cut there; at least one byte of it goes each call) or the line is whole;
// true once it is, with its terminator. at says where the next call goes on.
// Requires: cells and at are those of the calls before, until the line is whole.
bool appendDelimitedLinePart(std::string& out, Delimiter delimiter,
                             std::span<const cache::CellView> cells, LinePosition& at,
                             std::size_t limit);
// The header line: the column names as text cells; a lone column named "" is written `""`, so
// the line is not blank.
void appendHeaderLine(std::string& out, Delimiter delimiter,
                      std::span<const entity::Column> columns);

// One CSV line of the cells.
std::string csvLine(std::span<const entity::Field> cells);

}  // namespace lumra::client
