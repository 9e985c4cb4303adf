#include "Client/Routes/DelimitedText.hpp"

#include <string_view>

namespace lumra::client {

namespace {

constexpr std::string_view kLineEnd = "\r\n";

bool needsQuotes(std::string_view bytes, char delimiter) {
  for (const char c : bytes) {
    if (c == '"' || c == delimiter || c == '\n' || c == '\r' || c == ' ') return true;
  }
  return false;
}

void appendField(std::string& out, std::string_view bytes, char delimiter) {
  if (!needsQuotes(bytes, delimiter)) {
    out.append(bytes);
    return;
  }
  out.push_back('"');
  for (const char c : bytes) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

void appendCell(std::string& out, const entity::Field& cell, char delimiter) {
  if (const auto* text = std::get_if<entity::TextF>(&cell)) {
    appendField(out, text->text, delimiter);
  } else if (!std::holds_alternative<entity::NullF>(cell)) {
    appendField(out, entity::cellToBytes(cell), delimiter);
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
  out.append(kLineEnd);
}

std::string csvLine(std::span<const entity::Field> cells) {
  std::string line;
  appendDelimitedLine(line, Delimiter::Comma, cells);
  return line;
}

}  // namespace lumra::client
