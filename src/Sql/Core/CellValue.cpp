#include "Sql/Core/CellValue.hpp"

#include "Support/Display/Display.hpp"

namespace lumra::sql {
namespace {

std::string pad(std::int64_t value, int width) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  if (static_cast<int>(digits.size()) < width) digits.insert(0, width - digits.size(), '0');
  return value < 0 ? "-" + digits : digits;
}

}  // namespace

std::int64_t picosOfDay(const TimeValue& time) noexcept {
  return (static_cast<std::int64_t>(time.hour) * 60 + time.minute) * 60 * kPicosPerSecond +
         time.picoseconds;
}

entity::DatePlace datePlaceOf(const DateValue& date, std::int64_t picosOfDay) noexcept {
  return entity::DatePlace{date.year, date.month, date.day, picosOfDay / kPicosPerMicro};
}

entity::DatePlace datePlaceOf(const TimestampValue& timestamp) noexcept {
  return datePlaceOf(timestamp.date, picosOfDay(timestamp.time));
}

std::string showDate(const DateValue& date) {
  if (const int infinity = dateInfinity(date)) return infinity > 0 ? "infinity" : "-infinity";
  return pad(date.year, 4) + "-" + pad(date.month, 2) + "-" + pad(date.day, 2);
}

std::string showTime(const TimeValue& time) {
  const std::int64_t seconds = time.picoseconds / kPicosPerSecond;
  std::int64_t fraction = time.picoseconds % kPicosPerSecond;
  std::string out = pad(time.hour, 2) + ":" + pad(time.minute, 2) + ":" + pad(seconds, 2);
  if (fraction != 0) {
    std::string digits = pad(fraction, 12);
    while (digits.back() == '0') digits.pop_back();
    out += '.';
    out += digits;
  }
  return out;
}

void appendSqlValue(std::string& out, const SqlValue& value, int precedence) {
  if (std::holds_alternative<NullValue>(value)) {
    out += "NullValue";
    return;
  }
  const bool parenthesise = precedence >= support::kArgumentPrecedence;
  if (parenthesise) out += '(';
  struct Visitor {
    std::string& out;
    void operator()(const TextValue& v) const {
      out += "TextValue ";
      support::appendDisplayText(out, v.text);
    }
    void operator()(const BinaryValue& v) const {
      out += "BinaryValue ";
      out += support::displayBytes(v.bytes);
    }
    void operator()(const IntValue& v) const {
      out += "IntValue ";
      out += support::displayInt(v.value, support::kArgumentPrecedence);
    }
    void operator()(const DoubleValue& v) const {
      out += "DoubleValue ";
      out += support::displayDouble(v.value, support::kArgumentPrecedence);
    }
    void operator()(const NumericValue& v) const {
      out += "NumericValue ";
      out += support::displayDecimal(v.value);
    }
    void operator()(const BoolValue& v) const {
      out += "BoolValue ";
      out += support::displayBool(v.value);
    }
    void operator()(const DateValue& v) const {
      out += "DateValue ";
      out += showDate(v);
    }
    void operator()(const TimeValue& v) const {
      out += "TimeValue ";
      out += showTime(v);
    }
    void operator()(const TimestampValue& v) const {
      out += "TimestampValue ";
      out += showDate(v.date);
      if (dateInfinity(v.date) != 0) return;
      out += ' ';
      out += showTime(v.time);
      out += " UTC";
    }
    void operator()(const DateTextValue& v) const {
      out += "DateTextValue ";
      support::appendDisplayText(out, v.date.text());
    }
    void operator()(const OtherValue& v) const {
      out += "OtherValue ";
      out += support::displayBytes(v.bytes);
    }
    void operator()(const NullValue&) const { out += "NullValue"; }
  };
  std::visit(Visitor{out}, value);
  if (parenthesise) out += ')';
}

std::string showSqlValue(const SqlValue& value, int precedence) {
  std::string out;
  appendSqlValue(out, value, precedence);
  return out;
}

std::string showRow(const std::vector<SqlValue>& row) {
  std::string out = "[";
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (i > 0) out += ',';
    appendSqlValue(out, row[i], 0);
  }
  out += ']';
  return out;
}

}  // namespace lumra::sql
