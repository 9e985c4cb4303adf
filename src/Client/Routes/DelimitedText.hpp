#pragma once
// Rows as delimited text lines: the CSV of the export (comma, quoted when a field holds a double
// quote, comma, LF, CR or space) and the tab-separated text of the clipboard copy (tab, quoted
// when a field holds a double quote, tab, LF, CR or space). Inside quotes a double quote is
// doubled; an empty field is written as nothing; every line ends with CR LF. Cells become text
// by cellToBytes.
// Threads: pure functions.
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
// The header line: the column names as text cells; a lone column named "" is written `""`, so
// the line is not blank.
void appendHeaderLine(std::string& out, Delimiter delimiter,
                      std::span<const entity::Column> columns);

// One CSV line of the cells.
std::string csvLine(std::span<const entity::Field> cells);

}  // namespace lumra::client
