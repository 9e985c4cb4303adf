#include "Client/Routes/DelimitedText.hpp"

#include <algorithm>
#include <string_view>

namespace lumra::client {

namespace {

constexpr std::string_view kLineEnd = "\r\n";

bool needsQuotes(std::string_view bytes, char delimiter) {
  for (const char c : bytes) {
    // Every byte that forces quotes is at most a space.
    if (static_cast<unsigned char>(c) <= ' ' || c == '"' || c == delimiter) {
      if (c == '"' || c == delimiter || c == '\n' || c == '\r' || c == ' ') return true;
    }
  }
  return false;
}

// The bytes with each double quote doubled, as inside a quoted field.
void appendDoublingQuotes(std::string& out, std::string_view bytes) {
  std::size_t start = 0;
  for (std::size_t quote = bytes.find('"'); quote != std::string_view::npos;
       quote = bytes.find('"', start)) {
    out.append(bytes.substr(start, quote + 1 - start));
    out.push_back('"');
    start = quote + 1;
  }
  out.append(bytes.substr(start));
}

void appendField(std::string& out, std::string_view bytes, char delimiter) {
  if (!needsQuotes(bytes, delimiter)) {
    out.append(bytes);
    return;
  }
  out.push_back('"');
  appendDoublingQuotes(out, bytes);
  out.push_back('"');
}

// Puts the bytes from start to the end of out in quotes, each double quote doubled, in place.
void quoteFrom(std::string& out, std::size_t start) {
  const auto quotes = static_cast<std::size_t>(
      std::count(out.begin() + static_cast<std::ptrdiff_t>(start), out.end(), '"'));
  std::size_t read = out.size();
  out.resize(out.size() + quotes + 2);
  std::size_t write = out.size();
  out[--write] = '"';
  while (read > start) {
    const char c = out[--read];
    out[--write] = c;
    if (c == '"') out[--write] = '"';
  }
  out[--write] = '"';
}

// Numbers and dates are written in place by the cells' own text function, then quoted where
// their bytes ask for it: no text of their own per cell.
template <typename Cell>
void appendValueCell(std::string& out, const Cell& cell, char delimiter) {
  const std::size_t start = out.size();
  entity::appendCellBytes(out, entity::Field{cell});
  if (needsQuotes(std::string_view(out).substr(start), delimiter)) quoteFrom(out, start);
}

void appendCell(std::string& out, const cache::CellView& cell, char delimiter) {
  if (const auto* text = std::get_if<cache::TextView>(&cell)) {
    appendField(out, text->text, delimiter);
  } else if (const auto* number = std::get_if<entity::NumberF>(&cell)) {
    appendValueCell(out, *number, delimiter);
  } else if (const auto* date = std::get_if<entity::DateF>(&cell)) {
    appendValueCell(out, *date, delimiter);
  } else if (const auto* dateText = std::get_if<cache::DateTextView>(&cell)) {
    appendField(out, dateText->text, delimiter);
  }
}

const cache::CellView& asView(const cache::CellView& cell) { return cell; }
cache::CellView asView(const entity::Field& cell) { return cache::viewOf(cell); }

// One writer for decoded cells and cells seen in place, so both give the same bytes.
template <typename Cell>
void appendLine(std::string& out, Delimiter delimiter, std::span<const Cell> cells) {
  const char separator = static_cast<char>(delimiter);
  for (std::size_t index = 0; index < cells.size(); ++index) {
    if (index > 0) out.push_back(separator);
    appendCell(out, asView(cells[index]), separator);
  }
  out.append(kLineEnd);
}

}  // namespace

void appendDelimitedLine(std::string& out, Delimiter delimiter,
                         std::span<const entity::Field> cells) {
  appendLine(out, delimiter, cells);
}

void appendDelimitedLine(std::string& out, Delimiter delimiter,
                         std::span<const cache::CellView> cells) {
  appendLine(out, delimiter, cells);
}

bool appendDelimitedLinePart(std::string& out, Delimiter delimiter,
                             std::span<const cache::CellView> cells, LinePosition& at,
                             std::size_t limit) {
  const char separator = static_cast<char>(delimiter);
  for (; at.cell < cells.size(); ++at.cell) {
    if (out.size() >= limit && !at.opened) return false;
    const auto* text = std::get_if<cache::TextView>(&cells[at.cell]);
    if (text == nullptr || (!at.opened && out.size() + text->text.size() <= limit)) {
      if (at.cell > 0) out.push_back(separator);
      appendCell(out, cells[at.cell], separator);
      continue;
    }
    const std::string_view bytes = text->text;
    if (!at.opened) {
      if (at.cell > 0) out.push_back(separator);
      at.opened = true;
      at.quoted = needsQuotes(bytes, separator);
      at.offset = 0;
      if (at.quoted) out.push_back('"');
    }
    const std::size_t room = out.size() < limit ? limit - out.size() : 1;
    const std::size_t end = std::min(bytes.size(), at.offset + room);
    const std::string_view part = bytes.substr(at.offset, end - at.offset);
    if (at.quoted) {
      appendDoublingQuotes(out, part);
    } else {
      out.append(part);
    }
    at.offset = end;
    if (end < bytes.size()) return false;
    if (at.quoted) out.push_back('"');
    at.opened = false;
  }
  out.append(kLineEnd);
  return true;
}

void appendHeaderLine(std::string& out, Delimiter delimiter,
                      std::span<const entity::Column> columns) {
  const char separator = static_cast<char>(delimiter);
  for (std::size_t index = 0; index < columns.size(); ++index) {
    if (index > 0) out.push_back(separator);
    appendField(out, columns[index].name, separator);
  }
  // A lone column named "" would make a blank header line, which readers skip: the first row
  // would be taken for the header.
  if (columns.size() == 1 && columns.front().name.empty()) out.append("\"\"");
  out.append(kLineEnd);
}

std::string csvLine(std::span<const entity::Field> cells) {
  std::string line;
  appendDelimitedLine(line, Delimiter::Comma, cells);
  return line;
}

}  // namespace lumra::client
