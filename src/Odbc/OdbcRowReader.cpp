#include "Odbc/OdbcRowReader.hpp"

#include <sqlext.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "Odbc/OdbcCalls.hpp"
#include "Odbc/OdbcColumnValue.hpp"
#include "Odbc/OdbcLoggedCall.hpp"
#include "Support/Utf8.hpp"

namespace lumra::odbc {
namespace {

// Room for the names of most columns, and for their terminating NUL; a longer one is asked for
// again with the room its length needs.
constexpr SQLSMALLINT kNameBufferSize = 128;
constexpr std::size_t kGetDataChunk = 64 * 1024;
// What a bound indicator holds before each fetch. The MariaDB driver writes it for a NULL but
// never for a non-NULL SQL_C_BIT, so a stale SQL_NULL_DATA would turn every later value into
// NULL. A driver that leaves it for a variable-length value makes its length unknown, and the
// value is read whole with SQLGetData.
constexpr SQLLEN kUnwrittenIndicator = SQL_NO_TOTAL;

bool isLongType(OdbcType type) {
  return type == OdbcType::LONGVARCHAR || type == OdbcType::WLONGVARCHAR ||
         type == OdbcType::LONGVARBINARY || type == OdbcType::UNKNOWN;
}

// A BIGINT UNSIGNED value may exceed the signed range: such columns travel as exact text.
OdbcType describedType(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT sqlType) {
  const OdbcType type = odbcTypeFromSqlType(sqlType);
  if (type != OdbcType::BIGINT) return type;
  SQLLEN isUnsigned = SQL_FALSE;
  if (sqlSucceeded(calls::columnIsUnsigned(stmt, column, &isUnsigned)) && isUnsigned == SQL_TRUE) {
    return OdbcType::DECIMAL;
  }
  return type;
}

// Dates read as the server's text travel as VARCHAR text; their columns keep their own type.
OdbcType readType(OdbcType type, DateColumns dates) {
  if (dates == DateColumns::ServerText &&
      (type == OdbcType::TYPE_DATE || type == OdbcType::TYPE_TIMESTAMP)) {
    return OdbcType::VARCHAR;
  }
  return type;
}

// Whether a column of type is read from the driver's text of its values.
bool readsDoubleText(OdbcType type, DoubleColumns doubles) {
  return doubles == DoubleColumns::DriverText &&
         (type == OdbcType::DOUBLE || type == OdbcType::FLOAT);
}

}  // namespace

RowReader::RowReader(SQLHSTMT stmt, const OdbcLogger& logger, DateColumns dates,
                     DoubleColumns doubles)
    : stmt_(stmt) {
  const OdbcHandle diag{OdbcHandleKind::Stmt, stmt};
  SQLSMALLINT count = 0;
  checkCall(loggedCall(logger, OdbcRoutine::SQLNumResultCols,
                       [&] { return calls::numResultCols(stmt, &count); }),
            OdbcRoutine::SQLNumResultCols, diag);
  const std::size_t n = count > 0 ? static_cast<std::size_t>(count) : 0;
  columns_.reserve(n);
  std::vector<SQLCHAR> name(kNameBufferSize);
  for (SQLUSMALLINT i = 1; i <= n; ++i) {
    SQLSMALLINT nameLength = 0;
    SQLSMALLINT sqlType = 0;
    SQLULEN size = 0;
    SQLSMALLINT nullable = 0;
    const auto describe = [&] {
      checkCall(calls::describeCol(stmt, i, name.data(), static_cast<SQLSMALLINT>(name.size()),
                                   &nameLength, &sqlType, &size, nullptr, &nullable),
                OdbcRoutine::SQLDescribeCol, diag);
    };
    describe();
    // A name cut to the buffer reports its whole length: it is asked for again with room for it.
    if (nameLength >= static_cast<SQLSMALLINT>(name.size()) &&
        nameLength < std::numeric_limits<SQLSMALLINT>::max()) {
      name.resize(static_cast<std::size_t>(nameLength) + 1);
      describe();
    }
    const std::size_t kept =
        nameLength < 0
            ? 0
            : std::min<std::size_t>(static_cast<std::size_t>(nameLength), name.size() - 1);
    columns_.push_back(
        {support::lossyUtf8(std::string_view(reinterpret_cast<const char*>(name.data()), kept)),
         static_cast<std::int16_t>(i), describedType(stmt, i, sqlType)});
  }
  event::ColDescrs described;
  described.cols.reserve(n);
  for (const auto& c : columns_) described.cols.emplace_back(c.name, c.dataType);
  emitOdbcEvent(logger, described);

  bindings_ = std::make_unique<Binding[]>(n);
  bool streaming = false;
  for (std::size_t i = 0; i < n; ++i) {
    const OdbcType type = readType(columns_[i].dataType, dates);
    Binding& b = bindings_[i];
    b.type = type;
    b.doubleText = readsDoubleText(type, doubles);
    // A double's text takes a text's buffer: a declared scale of 30 after 309 digits fits.
    const OdbcType bound = b.doubleText ? OdbcType::VARCHAR : type;
    b.size = columnBufferSize(bound);
    b.buffer = std::make_unique<std::uint64_t[]>((b.size + 7) / 8);
    b.valueOf = odbcTypeShape(bound) == BufferShape::ValueOf;
    // Character data leaves room for its terminating NUL.
    b.usable = odbcTypeIsText(bound) ? b.size - 1 : b.size;
    streaming = streaming || isLongType(type);
    if (streaming) continue;
    checkCall(calls::bindCol(stmt, static_cast<SQLUSMALLINT>(i + 1), odbcTypeCType(bound),
                             b.buffer.get(), static_cast<SQLLEN>(b.size), &b.indicator),
              OdbcRoutine::SQLBindCol, diag);
    b.bound = true;
  }
}

SQLRETURN RowReader::fetch() noexcept {
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (bindings_[i].bound) bindings_[i].indicator = kUnwrittenIndicator;
  }
  return calls::fetch(stmt_);
}

void RowReader::readRow(OdbcRow& row) {
  row.resize(columns_.size());
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (bindings_[i].bound) {
      readBound(i, row[i]);
    } else {
      readStreamed(i, row[i]);
    }
  }
}

void RowReader::readBound(std::size_t index, std::optional<OdbcValue>& cell) {
  const Binding& b = bindings_[index];
  const OdbcType type = b.type;
  if (b.indicator == SQL_NULL_DATA) {
    cell.reset();
    return;
  }
  const auto* data = reinterpret_cast<const char*>(b.buffer.get());
  if (b.valueOf) return readColumnValueInto(type, data, {}, cell);
  if (b.indicator == SQL_NO_TOTAL || b.indicator < 0 ||
      static_cast<std::size_t>(b.indicator) > b.usable) {
    return readWholeValue(index, data, cell);
  }
  const std::string_view bytes(data, static_cast<std::size_t>(b.indicator));
  if (b.doubleText) return readDoubleText(index, bytes, cell);
  readColumnValueInto(type, data, bytes, cell);
}

void RowReader::readDoubleText(std::size_t index, std::string_view text,
                               std::optional<OdbcValue>& cell) {
  const double value = parseDoubleText(text);
  readColumnValueInto(bindings_[index].type, &value, {}, cell);
}

void RowReader::readStreamed(std::size_t index, std::optional<OdbcValue>& cell) {
  Binding& b = bindings_[index];
  const OdbcType type = b.type;
  if (odbcTypeShape(type) == BufferShape::ValueOf && !b.doubleText) {
    checkCall(calls::getData(stmt_, static_cast<SQLUSMALLINT>(index + 1), odbcTypeCType(type),
                             b.buffer.get(), static_cast<SQLLEN>(b.size), &b.indicator),
              OdbcRoutine::SQLGetData, {OdbcHandleKind::Stmt, stmt_});
    if (b.indicator == SQL_NULL_DATA) {
      cell.reset();
      return;
    }
    return readColumnValueInto(type, b.buffer.get(), {}, cell);
  }
  readWholeValue(index, b.buffer.get(), cell);
}

void RowReader::readWholeValue(std::size_t index, const void* buffer,
                               std::optional<OdbcValue>& cell) {
  const std::optional<std::string> whole = getWholeValue(index);
  if (!whole) {
    cell.reset();
    return;
  }
  if (bindings_[index].doubleText) return readDoubleText(index, *whole, cell);
  readColumnValueInto(bindings_[index].type, buffer, *whole, cell);
}

std::optional<std::string> RowReader::getWholeValue(std::size_t index) {
  const OdbcType type = bindings_[index].type;
  const bool text = odbcTypeIsText(type) || bindings_[index].doubleText;
  const SQLSMALLINT cType = text ? SQL_C_CHAR : SQL_C_BINARY;
  const auto column = static_cast<SQLUSMALLINT>(index + 1);
  std::string value;
  scratch_.resize(kGetDataChunk);
  for (;;) {
    SQLLEN indicator = 0;
    const SQLRETURN rc = calls::getData(stmt_, column, cType, scratch_.data(),
                                        static_cast<SQLLEN>(scratch_.size()), &indicator);
    if (rc == SQL_NO_DATA) break;  // the previous piece was the last
    checkCall(rc, OdbcRoutine::SQLGetData, {OdbcHandleKind::Stmt, stmt_});
    if (indicator == SQL_NULL_DATA) return std::nullopt;
    const std::size_t room = text ? scratch_.size() - 1 : scratch_.size();
    // A piece fills the buffer unless it is the last; the last reports its own length.
    const bool more = indicator == SQL_NO_TOTAL || static_cast<std::size_t>(indicator) > room;
    value.append(scratch_.data(), more ? room : static_cast<std::size_t>(indicator));
    if (!more) break;
  }
  return value;
}

}  // namespace lumra::odbc
