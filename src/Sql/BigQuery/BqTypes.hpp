#pragma once
// BigQuery field types and decoded cells, and their mapping onto the shared column types and
// cell values.
//
// BQType is read from a schema's type names; BQValue is one decoded cell. A field whose type name
// readBQType rejects (DATE, NUMERIC, GEOGRAPHY, ...) is kept as a column of the other kind whose
// cells are the service's text (BQOther), so one such column does not fail a whole result.
// Threads: immutable values; pure functions.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "Sql/Core/CellValue.hpp"
#include "Sql/Core/ColumnType.hpp"

namespace lumra::sql::bigquery {

enum class BQType { STRING, BYTES, INTEGER, FLOAT, BOOLEAN, RECORD, TIMESTAMP };

// The name in capitals; also the display form.
std::string_view bqTypeName(BQType type) noexcept;

// One of the seven names as one identifier token, in any number of matching parentheses, with
// Unicode white space around the tokens; nullopt for anything else (other case, other names,
// "STRINGS", unmatched parentheses, a second word).
std::optional<BQType> readBQType(std::string_view text);

// A payload type without values: no BQRecord can be built.
class BQRecordPayload {
 public:
  BQRecordPayload() = delete;
};

struct BQString {
  std::string text;
};
struct BQBytes {
  std::string bytes;
};
struct BQInteger {
  std::int64_t value = 0;
};
struct BQFloat {
  double value = 0.0;
};
struct BQBoolean {
  bool value = false;
};
struct BQRecord {
  BQRecordPayload payload;
};
struct BQTimestamp {
  TimestampValue time;
};
struct BQNull {};
// The text of a cell whose column type the driver does not know.
struct BQOther {
  std::string text;
};

using BQValue = std::variant<BQString, BQBytes, BQInteger, BQFloat, BQBoolean, BQRecord,
                             BQTimestamp, BQNull, BQOther>;

// A result column: its name and its type, nullopt for a type name readBQType rejects.
struct BqColumn {
  std::string name;
  std::optional<BQType> type;
  std::string typeName;  // as the service sent it
};

// STRING TextType, BYTES BinaryType, INTEGER IntType, FLOAT DoubleType, BOOLEAN BoolType,
// RECORD OtherType, TIMESTAMP TimestampType; an unknown type OtherType.
ColumnType bqTypeToColumnType(std::optional<BQType> type) noexcept;
// The alternative of the same name (BQNull NullValue, BQOther an OtherValue of its text).
SqlValue bqValueToValue(BQValue value);

}  // namespace lumra::sql::bigquery
