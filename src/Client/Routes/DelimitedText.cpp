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

void appendField(std::string& out, std::string_view bytes, char delimiter) {
  if (!needsQuotes(bytes, delimiter)) {
    out.append(bytes);
    return;
  }
  out.push_back('"');
  std::size_t start = 0;
  for (std::size_t quote = bytes.find('"'); quote != std::string_view::npos;
       quote = bytes.find('"', start)) {
    out.append(bytes.substr(start, quote + 1 - start));
    out.push_back('"');
    start = quote + 1;
  }
  out.append(bytes.substr(start));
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

void appendCell(std::string& out, const entity::Field& cell, char delimiter) {
  if (const auto* text = std::get_if<entity::TextF>(&cell)) {
    appendField(out, text->text, delimiter);
  } else if (!std::holds_alternative<entity::NullF>(cell)) {
    // Written in place, then quoted where its bytes ask for it: no text of its own per cell.
    const std::size_t start = out.size();
    entity::appendCellBytes(out, cell);
    if (needsQuotes(std::string_view(out).substr(start), delimiter)) quoteFrom(out, start);
  }
}

}  // namespace

void appendDelimitedLine(std::string& out, Delimiter delimiter,
                         std::span<const entity::Field> cells) {
  const char separator = static_cast<char>(delimiter);
  for (std::size_t index = 0; index < cells.size(); ++index) {
    if (index > 0) out.push_back(separator);
    appendCell(out, cells[index], separator);
  }
  out.append(kLineEnd);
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
