/*
 * Renders columns and chart compute results as display text and names the column kinds for display
 * and JSON. The showsPrec functions take the precedence of the surrounding expression and add
 * parentheses from the argument level up. Lists show their elements at precedence 0, so those stay
 * bare.
 */
#include "Entity/Column.hpp"

#include "Entity/QuotedLiteral.hpp"

namespace lumra::entity {
namespace {

// One above 10, the level of a constructor applied to its arguments: at 11 a column shows as
// (Column "a" TextT), at 10 without the parentheses.
constexpr int kArgumentPrecedence = 11;

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

}  // namespace

std::string_view showColumnKind(ColumnKind kind) noexcept {
  switch (kind) {
    case ColumnKind::TextT: return "TextT";
    case ColumnKind::NumberT: return "NumberT";
    case ColumnKind::DateT: return "DateT";
  }
  // Reached only by a value outside the enumerators, which gives an empty text.
  return {};
}

std::string_view columnKindJsonName(ColumnKind kind) noexcept {
  switch (kind) {
    case ColumnKind::TextT: return "text";
    case ColumnKind::NumberT: return "number";
    case ColumnKind::DateT: return "date";
  }
  return {};
}

std::string showsPrecColumn(int precedence, const Column& column) {
  const bool parenthesise = precedence >= kArgumentPrecedence;
  std::string out;
  if (parenthesise) out += '(';
  out += "Column ";
  appendQuotedLiteral(out, column.name);
  out += ' ';
  out += showColumnKind(column.type);
  if (parenthesise) out += ')';
  return out;
}

std::string showColumn(const Column& column) { return showsPrecColumn(0, column); }

// Elements are joined by a comma with no space; an empty span gives "[]".
std::string showColumns(std::span<const Column> columns) {
  std::string out = "[";
  for (std::size_t index = 0; index < columns.size(); ++index) {
    if (index > 0) out += ',';
    out += showColumn(columns[index]);
  }
  out += ']';
  return out;
}

// Success has no argument, so it stays bare at every precedence.
std::string showsPrecChartComputeStatus(int precedence, const ChartComputeStatus& status) {
  return std::visit(
      Overloaded{
          [](const ChartComputeSuccess&) { return std::string("ChartComputeSuccess"); },
          [precedence](const ChartComputeFailure& failure) {
            const bool parenthesise = precedence >= kArgumentPrecedence;
            std::string out;
            if (parenthesise) out += '(';
            out += "ChartComputeFailure ";
            appendQuotedLiteral(out, failure.message);
            if (parenthesise) out += ')';
            return out;
          },
      },
      status);
}

}  // namespace lumra::entity
