/*
 * Turns result columns, schemas and chart computation outcomes into display text, JSON and stored
 * values, and reads the JSON and stored forms back. The stored forms add no format of their own:
 * writing goes through the JSON writers and then jsonFieldToPersistValue, and reading hands the
 * matching JSON reader to jsonFieldFromPersistValue, so a change to a JSON shape also changes what
 * is kept in the database. Columns are written and read by way of columnKindJsonName, while the
 * display functions use the enumerator names from showColumnKind.
 */
#include "Entity/Types/Column.hpp"

#include "Entity/Types/JsonField.hpp"
#include "Entity/Types/QuotedLiteral.hpp"
#include "Support/BoundedQuote.hpp"
#include "Support/Display/Display.hpp"

namespace lumra::entity {
namespace {

using support::kArgumentPrecedence;

// Joins several lambdas into one visitor: each base brings its call operator, and std::visit picks
// the one that takes the alternative held. A new variant alternative that no lambda accepts stops
// the build instead of being missed at run time.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
// Lets Overloaded{...} take its base types from the lambdas listed, whose types cannot be written
// out.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

std::string_view showColumnKind(ColumnKind kind) noexcept {
  switch (kind) {
    case ColumnKind::TextT:
      return "TextT";
    case ColumnKind::NumberT:
      return "NumberT";
    case ColumnKind::DateT:
      return "DateT";
  }
  // Reached only by a value that is none of the enumerators; the result is then an empty view.
  return {};
}

std::string_view columnKindJsonName(ColumnKind kind) noexcept {
  switch (kind) {
    case ColumnKind::TextT:
      return "text";
    case ColumnKind::NumberT:
      return "number";
    case ColumnKind::DateT:
      return "date";
  }
  return {};
}

// At precedence 11 a NumberT column named a gives (Column "a" NumberT); at 0 the same text comes
// without the parentheses.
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

std::string showColumns(std::span<const Column> columns) {
  std::string out = "[";
  for (std::size_t index = 0; index < columns.size(); ++index) {
    // The comma goes before every element but the first, so an empty span gives "[]" and no comma
    // trails.
    if (index > 0) out += ',';
    out += showColumn(columns[index]);
  }
  out += ']';
  return out;
}

std::string showsPrecChartComputeStatus(int precedence, const ChartComputeStatus& status) {
  return std::visit(
      Overloaded{
          [](const ChartComputeSuccess&) { return std::string("ChartComputeSuccess"); },
          [precedence](const ChartComputeFailure& failure) {
            // Only the failure looks at the precedence: it carries an argument, while the success
            // is a single word that needs no grouping.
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

support::Json columnToJSON(const Column& column) {
  return support::JsonObject{{"name", column.name},
                             {"type", std::string(columnKindJsonName(column.type))}};
}

Column columnFromJSON(const support::JsonIn& in) {
  const auto fields = support::JsonFields::plain(in, "Column");
  std::string name = fields.field("name", [](const support::JsonIn& v) { return v.text(); });
  const std::string type = fields.field("type", [](const support::JsonIn& v) { return v.text(); });
  // Compares with the very names the writer uses, so the two directions agree, and the match is
  // exact in case. A kind added to ColumnKind must be added to this list too, or columns written
  // with it would be refused here.
  for (auto kind : {ColumnKind::TextT, ColumnKind::NumberT, ColumnKind::DateT}) {
    if (type == columnKindJsonName(kind)) return Column{std::move(name), kind};
  }
  // Fails at the column object rather than at its "type" member. No return follows, so this call
  // has to leave by throwing.
  in.fail("unknown Column type: " + support::boundedQuote(type));
}

support::Json schemaToJSON(std::span<const Column> columns) {
  support::JsonArray items;
  items.reserve(columns.size());
  for (const Column& column : columns) items.push_back(columnToJSON(column));
  return items;
}

Schema schemaFromJSON(const support::JsonIn& in) { return in.list(columnFromJSON); }

support::Json chartComputeStatusToJSON(const ChartComputeStatus& status) {
  return std::visit(Overloaded{
                        [](const ChartComputeSuccess&) {
                          return support::Json(support::JsonObject{{"tag", "success"}});
                        },
                        [](const ChartComputeFailure& failure) {
                          return support::Json(
                              support::JsonObject{{"tag", "failure"}, {"status", failure.message}});
                        },
                    },
                    status);
}

ChartComputeStatus chartComputeStatusFromJSON(const support::JsonIn& in) {
  const auto fields = support::JsonFields::plain(in, "ChartComputeStatus");
  // Takes the member undecoded, so that a tag that is not a string gives a null pointer below and
  // ends in the same failure as an unknown word; only a missing tag is reported by required
  // itself.
  const support::JsonIn tag = fields.required("tag");
  const std::string* tagText = tag.value().asString();
  if (tagText && *tagText == "success") return ChartComputeSuccess{};
  if (tagText && *tagText == "failure") {
    // The message is read only once the tag says failure, so a "status" beside a success tag is
    // ignored.
    return ChartComputeFailure{
        fields.field("status", [](const support::JsonIn& v) { return v.text(); })};
  }
  in.fail("unrecognized ChartComputeStatus tag");
}

PersistValue schemaToPersistValue(std::span<const Column> columns) {
  return jsonFieldToPersistValue(schemaToJSON(columns));
}

Read<Schema> schemaFromPersistValue(const PersistValue& value) {
  return jsonFieldFromPersistValue(value, schemaFromJSON);
}

PersistValue chartComputeStatusToPersistValue(const ChartComputeStatus& status) {
  return jsonFieldToPersistValue(chartComputeStatusToJSON(status));
}

Read<ChartComputeStatus> chartComputeStatusFromPersistValue(const PersistValue& value) {
  return jsonFieldFromPersistValue(value, chartComputeStatusFromJSON);
}

}  // namespace lumra::entity
