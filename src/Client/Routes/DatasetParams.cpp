#include "Client/Routes/DatasetParams.hpp"

#include "Http/ApiRouting.hpp"
#include "Support/Json/Json.hpp"
#include "Support/Json/JsonDecode.hpp"
#include "Support/NumberLiteral.hpp"
#include "Support/Utf8.hpp"

namespace lumra::client {

namespace {

// Deeper nesting is refused, so a long run of parentheses costs nothing.
constexpr std::size_t kMaxParentheses = 64;

// The number of c characters at pos, each after white space; pos is moved past them.
std::size_t takeEach(std::string_view text, std::size_t& pos, char c, std::size_t most) {
  std::size_t taken = 0;
  for (;;) {
    const std::size_t at = support::skipUnicodeSpace(text, pos);
    if (taken > most || at >= text.size() || text[at] != c) return taken;
    pos = at + 1;
    ++taken;
  }
}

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
  std::size_t pos = 0;
  const std::size_t opened = takeEach(text, pos, '(', kMaxParentheses);
  if (opened > kMaxParentheses) return std::nullopt;
  const auto read = support::readNumberLiteral(text, support::skipUnicodeSpace(text, pos), false);
  if (!read) return std::nullopt;
  const std::optional<std::int64_t> value = support::literalInt64(read->literal);
  pos = read->end;
  if (!value || takeEach(text, pos, ')', opened) != opened) return std::nullopt;
  if (support::skipUnicodeSpace(text, pos) != text.size()) return std::nullopt;
  return value;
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
