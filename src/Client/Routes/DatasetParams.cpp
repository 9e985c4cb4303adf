#include "Client/Routes/DatasetParams.hpp"

#include <limits>

#include "Http/ApiRouting.hpp"
#include "Support/Json/Json.hpp"
#include "Support/Json/JsonDecode.hpp"
#include "Support/Utf8.hpp"

namespace lumra::client {

namespace {

// Deeper nesting is refused rather than followed, so a long run of parentheses costs no stack.
constexpr int kMaxParentheses = 64;

// A cursor over the parameter text for the integer grammar.
class IntLiteralReader {
 public:
  explicit IntLiteralReader(std::string_view text) : text_(text) {}

  std::optional<std::int64_t> readWhole() {
    std::optional<std::int64_t> value = readTerm(0);
    skipSpace();
    if (!value || pos_ != text_.size()) return std::nullopt;
    return value;
  }

 private:
  void skipSpace() { pos_ = support::skipUnicodeSpace(text_, pos_); }
  bool take(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  // White space, then a parenthesised term or a signed literal.
  std::optional<std::int64_t> readTerm(int depth) {
    skipSpace();
    if (take('(')) {
      if (depth >= kMaxParentheses) return std::nullopt;
      std::optional<std::int64_t> inner = readTerm(depth + 1);
      skipSpace();
      if (!inner || !take(')')) return std::nullopt;
      return inner;
    }
    const bool negative = take('-');
    if (negative) skipSpace();
    return readMagnitude(negative);
  }

  static int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 99;
  }

  std::optional<std::int64_t> readMagnitude(bool negative) {
    unsigned base = 10;
    if (pos_ + 1 < text_.size() && text_[pos_] == '0') {
      const char marker = text_[pos_ + 1];
      if (marker == 'x' || marker == 'X') base = 16;
      if (marker == 'o' || marker == 'O') base = 8;
      if (base != 10) pos_ += 2;
    }
    // The magnitude may reach 2^63 for the most negative value.
    const std::uint64_t limit =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
    std::uint64_t magnitude = 0;
    std::size_t digits = 0;
    while (pos_ < text_.size()) {
      const int digit = digitValue(text_[pos_]);
      if (digit >= static_cast<int>(base)) break;
      if (magnitude > (limit - static_cast<std::uint64_t>(digit)) / base) return std::nullopt;
      magnitude = magnitude * base + static_cast<std::uint64_t>(digit);
      ++digits;
      ++pos_;
    }
    if (digits == 0) return std::nullopt;
    if (!negative) return static_cast<std::int64_t>(magnitude);
    if (magnitude == 0) return 0;
    return -static_cast<std::int64_t>(magnitude - 1) - 1;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

template <class T, class Reader>
http::HandlerStep<T> requiredQueryParam(const http::Request& request, std::string_view name,
                                        Reader read) {
  const std::optional<std::string> text = http::queryParam(name, request);
  if (!text) return http::HandlerStep<T>::early(http::badRequestResponse(paramRequiredText(name)));
  std::optional<T> value = read(*text);
  if (!value) return http::HandlerStep<T>::early(http::badRequestResponse(illegalParamText(name)));
  return http::HandlerStep<T>::value(std::move(*value));
}

using SchemaStep = http::HandlerStep<std::vector<entity::Column>>;

SchemaStep schemaRequired() {
  return SchemaStep::early(http::badRequestResponse(kSchemaRequiredText));
}

}  // namespace

std::string paramRequiredText(std::string_view name) {
  return "param \"" + std::string(name) + "\" is required";
}
std::string illegalParamText(std::string_view name) {
  return "illegal value for param \"" + std::string(name) + "\"";
}

std::optional<std::int64_t> readIntParam(std::string_view text) {
  return IntLiteralReader(text).readWhole();
}

std::optional<cache::SortOrder> readSortOrder(std::string_view text) {
  if (text == "asc") return cache::SortOrder::SortAsc;
  if (text == "desc") return cache::SortOrder::SortDesc;
  return std::nullopt;
}

std::optional<cache::NullOrder> readNullOrder(std::string_view text) {
  if (text == "first") return cache::NullOrder::NullsFirst;
  if (text == "last") return cache::NullOrder::NullsLast;
  return std::nullopt;
}

std::optional<cache::SortColumn> readSortColumn(std::string_view text) {
  if (text == "rowId") return cache::SortColumn{cache::RowID{}};
  const std::optional<std::int64_t> number = readIntParam(text);
  if (!number) return std::nullopt;
  return cache::SortColumn{cache::ColNum{*number}};
}

http::HandlerStep<cache::CacheQuery> pageQueryParams(const http::Request& request) {
  using Step = http::HandlerStep<cache::CacheQuery>;
  auto sortColumn = requiredQueryParam<cache::SortColumn>(request, "sortColumn", readSortColumn);
  if (sortColumn.isEarly()) return Step::early(sortColumn.takeEarly());
  auto sortOrder = requiredQueryParam<cache::SortOrder>(request, "sortOrder", readSortOrder);
  if (sortOrder.isEarly()) return Step::early(sortOrder.takeEarly());
  auto nullOrder = requiredQueryParam<cache::NullOrder>(request, "nullOrder", readNullOrder);
  if (nullOrder.isEarly()) return Step::early(nullOrder.takeEarly());
  auto limit = requiredQueryParam<std::int64_t>(request, "limit", readIntParam);
  if (limit.isEarly()) return Step::early(limit.takeEarly());
  auto offset = requiredQueryParam<std::int64_t>(request, "offset", readIntParam);
  if (offset.isEarly()) return Step::early(offset.takeEarly());
  return Step::value(cache::CacheQuery{sortColumn.get(), sortOrder.get(), nullOrder.get(),
                                       limit.get(), offset.get()});
}

http::HandlerStep<std::vector<entity::Column>> parseSchemaParam(
    const std::optional<std::string>& text) {
  if (!text || text->empty()) return schemaRequired();
  support::Json value;
  try {
    value = support::parseJson(*text);
  } catch (const support::JsonSyntaxError&) {
    return schemaRequired();
  }
  const support::JsonArray* array = value.asArray();
  if (array == nullptr) return schemaRequired();
  std::vector<entity::Column> columns;
  columns.reserve(array->size());
  const support::JsonIn in(value);
  for (std::size_t index = 0; index < array->size(); ++index) {
    try {
      columns.push_back(entity::columnFromJSON(in.element(index, (*array)[index])));
    } catch (const support::JsonDecodeError&) {
      return schemaRequired();
    }
  }
  if (columns.empty()) return SchemaStep::early(http::badRequestResponse(kSchemaEmptyText));
  return SchemaStep::value(std::move(columns));
}

http::HandlerStep<std::vector<entity::Column>> schemaParam(const http::Request& request) {
  return parseSchemaParam(http::queryParam("schema", request));
}

http::HandlerStep<std::int64_t> totalNumRowsParam(const http::Request& request) {
  using Step = http::HandlerStep<std::int64_t>;
  const std::optional<std::string> text = http::queryParam("totalNumRows", request);
  const std::optional<std::int64_t> value = text ? readIntParam(*text) : std::nullopt;
  if (!value) return Step::early(http::badRequestResponse(paramRequiredText("totalNumRows")));
  return Step::value(*value);
}

}  // namespace lumra::client
