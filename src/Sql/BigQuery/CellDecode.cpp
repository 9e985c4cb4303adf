/*
 * Turns the JSON of a schema and of result rows into columns and shared cell values. The schema
 * comes first: bqSchemaColumns settles each column's type, and decodeRows needs those columns
 * because a cell carries text or null but not its type. A row passes through decodeRow and
 * decodeCell as BQValues and then through bqValueToValue. Missing lists give empty results, while
 * a field without a type or an unreadable cell throws and abandons the whole conversion.
 */
#include "Sql/BigQuery/CellDecode.hpp"

#include <utility>

#include "Sql/BigQuery/BqError.hpp"
#include "Sql/BigQuery/CellText.hpp"

namespace lumra::sql::bigquery {

namespace {

// Being noreturn, this lets a case in decodeCell end with the call and not fall into the next
// case.
[[noreturn]] void failCell(const std::string& reason) {
  throwMalformedResponse("Error in $: " + reason);
}

[[noreturn]] void failCellText(std::string_view label, const std::string& text) {
  failCell("Invalid " + std::string(label) + ": " + text);
}

// Padding also gives -1, so the caller has to sort out '=' before it uses the result as a digit.
int base64Digit(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Takes the place of an absent "v", so that decodeCell can be handed a reference either way.
const support::Json kNull;

}  // namespace

// Both alternatives are strings, so only the index tells them apart: 0 holds the bytes, 1 the
// reason. An empty text is valid and gives no bytes.
std::variant<std::string, std::string> decodeCellBase64(std::string_view text) {
  using Result = std::variant<std::string, std::string>;
  if (text.size() % 4 != 0) return Result(std::in_place_index<1>, "invalid padding");
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (std::size_t p = 0; p < text.size(); p += 4) {
    const auto* group = reinterpret_cast<const unsigned char*>(text.data() + p);
    // One byte needs 8 bits and a digit carries 6, so a group must have at least two real digits.
    if (group[0] == '=' || group[1] == '=') {
      return Result(std::in_place_index<1>, "invalid padding near offset " + std::to_string(p));
    }
    for (int i = 0; i < 4; ++i) {
      if (group[i] != '=' && base64Digit(group[i]) < 0) {
        return Result(std::in_place_index<1>,
                      "invalid base64 encoding near offset " + std::to_string(p));
      }
    }
    const int a = base64Digit(group[0]);
    const int b = base64Digit(group[1]);
    // Four 6-bit digits make three bytes. For "TWE=" the digits are 19, 22 and 4: the first byte
    // is 76 | 1 = 77 ('M'), the second 96 | 1 = 97 ('a'), and the padding then ends the loop.
    bytes += static_cast<char>((a << 2) | (b >> 4));
    if (group[2] == '=') break;
    const int c = base64Digit(group[2]);
    bytes += static_cast<char>(((b & 0x0F) << 4) | (c >> 2));
    if (group[3] == '=') break;
    const int d = base64Digit(group[3]);
    bytes += static_cast<char>(((c & 0x03) << 6) | d);
  }
  return Result(std::in_place_index<0>, std::move(bytes));
}

BqColumn bqFieldToColumn(std::size_t index, const support::Json& field) {
  const support::JsonObject* object = field.asObject();
  const support::Json* type = object != nullptr ? object->find("type") : nullptr;
  // Also catches a field that is not an object, so object is non-null from here on.
  if (type == nullptr || type->isNull()) throwMalformedResponse("Missing type!");
  // A type that is not a string is kept as its JSON text, which matches none of the type names, so
  // the column becomes one of the other kind.
  const std::string typeName = type->isString() ? *type->asString() : support::writeJson(*type);

  BqColumn column;
  column.type = readBQType(typeName);
  column.typeName = typeName;
  const support::Json* name = object->find("name");
  // At index 0 the name "f0_" is replaced by "c1"; at index 1 the same name is kept, because only
  // "f1_" counts as generated there.
  const std::string generated = "f" + std::to_string(index) + "_";
  if (name != nullptr && name->isString() && *name->asString() != generated) {
    column.name = *name->asString();
  } else {
    column.name = "c" + std::to_string(index + 1);
  }
  return column;
}

// A schema without a "fields" array gives no columns, and decodeRow then pairs nothing and returns
// empty rows.
std::vector<BqColumn> bqSchemaColumns(const support::Json& schema) {
  std::vector<BqColumn> columns;
  const support::JsonObject* object = schema.asObject();
  const support::Json* fields = object != nullptr ? object->find("fields") : nullptr;
  if (fields == nullptr || !fields->isArray()) return columns;
  const support::JsonArray& list = *fields->asArray();
  columns.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) columns.push_back(bqFieldToColumn(i, list[i]));
  return columns;
}

BQValue decodeCell(const std::optional<BQType>& type, const support::Json& value) {
  // Null is settled before the type is looked at, so every column accepts it, even a RECORD
  // column, which accepts no text.
  switch (value.kind()) {
    case support::JsonKind::Null:
      return BQNull{};
    case support::JsonKind::String:
      break;
    default:
      failCell("expected BiqQuery field text, encountered " +
               std::string(support::jsonKindName(value.kind())));
  }
  const std::string& text = *value.asString();
  if (!type) return BQOther{text};
  switch (*type) {
    case BQType::STRING:
      return BQString{text};
    case BQType::BYTES: {
      auto decoded = decodeCellBase64(text);
      if (decoded.index() == 1) failCell(std::get<1>(decoded));
      return BQBytes{std::move(std::get<0>(decoded))};
    }
    case BQType::INTEGER:
      if (auto n = readWholeInt64(text)) return BQInteger{*n};
      failCellText("integer", text);
    case BQType::FLOAT:
      if (auto d = readWholeDouble(text)) return BQFloat{*d};
      failCellText("floating point number", text);
    case BQType::BOOLEAN:
      if (text == "true") return BQBoolean{true};
      if (text == "false") return BQBoolean{false};
      failCellText("boolean", text);
    case BQType::RECORD:
      failCell("Unexpected RECORD value in query response");
    case BQType::TIMESTAMP:
      if (auto t = readWholeTimestamp(text)) return BQTimestamp{*t};
      failCellText("timestamp", text);
  }
  failCell("Unexpected RECORD value in query response");
}

std::vector<BQValue> decodeRow(const std::vector<BqColumn>& columns, const support::Json& row) {
  std::vector<BQValue> values;
  const support::JsonObject* object = row.asObject();
  const support::Json* cells = object != nullptr ? object->find("f") : nullptr;
  if (cells == nullptr || !cells->isArray()) return values;
  const support::JsonArray& list = *cells->asArray();
  // With three columns and two cells the row gets two values, so a row can be narrower than its
  // header.
  const std::size_t count = std::min(columns.size(), list.size());
  values.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const support::JsonObject* cell = list[i].asObject();
    const support::Json* v = cell != nullptr ? cell->find("v") : nullptr;
    values.push_back(decodeCell(columns[i].type, v != nullptr ? *v : kNull));
  }
  return values;
}

std::vector<std::vector<SqlValue>> decodeRows(const std::vector<BqColumn>& columns,
                                              const support::Json* rows) {
  std::vector<std::vector<SqlValue>> decoded;
  if (rows == nullptr || !rows->isArray()) return decoded;
  decoded.reserve(rows->asArray()->size());
  // A row that is not an object or lacks "f" still adds an empty row, which keeps the row count
  // equal to the service's.
  for (const support::Json& row : *rows->asArray()) {
    std::vector<SqlValue> cells;
    for (BQValue& value : decodeRow(columns, row))
      cells.push_back(bqValueToValue(std::move(value)));
    decoded.push_back(std::move(cells));
  }
  return decoded;
}

}  // namespace lumra::sql::bigquery

namespace lumra::sql::bigquery {

// Keeps the order of the columns, since cells are matched to the header by position alone.
QueryHeader bqQueryHeader(const std::vector<BqColumn>& columns) {
  QueryHeader header;
  header.reserve(columns.size());
  for (const BqColumn& column : columns) {
    header.push_back(HeaderColumn{column.name, bqTypeToColumnType(column.type)});
  }
  return header;
}

}  // namespace lumra::sql::bigquery
