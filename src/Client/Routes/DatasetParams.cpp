/*
 * Turns the query of a result-set request into typed values, or into the 400 answer that the route
 * returns instead. The request readers hand back an http::HandlerStep: the caller tests isEarly()
 * first, passes an early answer on under its own step type, and calls get() only on a value.
 * Parameter text comes through singleQueryParam, which refuses repeats, and then goes to a reader
 * that sees nothing but the text. The combined readers stop at the first refusal, so the order of
 * their calls decides which problem is reported when several parameters are wrong.
 */
#include "Client/Routes/DatasetParams.hpp"

#include <charconv>

#include "Cache/CacheRowCodec.hpp"
#include "Cache/ResultSource.hpp"
#include "Http/ApiRouting.hpp"
#include "Support/Json/Json.hpp"
#include "Support/Json/JsonDecode.hpp"
#include "Support/Utf8.hpp"

namespace lumra::client {

namespace {

constexpr std::string_view kWholeNumber = "a whole number of 0 or more is expected";

template <class T>
using Step = http::HandlerStep<T>;

// T cannot be deduced from the message, so callers name the value type of the step they would
// otherwise have returned.
template <class T>
Step<T> refused(const std::string& message) {
  return Step<T>::early(http::badRequestResponse(message));
}

// The check of one required parameter: missing, repeated, or what read gives nothing for (the
// answer then says what was expected).
template <class T, class Reader>
Step<T> requiredQueryParam(const http::Request& request, std::string_view name,
                           std::string_view expected, Reader read) {
  Step<std::optional<std::string>> text = singleQueryParam(request, name);
  if (text.isEarly()) return Step<T>::early(text.takeEarly());
  // An item without "=" counts as missing here, while "limit=" has an empty text that goes on to
  // read and ends as an illegal value.
  if (!text.get()) return refused<T>(paramRequiredText(name));
  std::optional<T> value = read(*text.get());
  if (!value) return refused<T>(illegalParamText(name, expected));
  return Step<T>::value(std::move(*value));
}

// "-1" is a readable integer and is refused only by this bound; "-0" reads as 0 and passes.
std::optional<std::int64_t> readCount(std::string_view text) {
  const std::optional<std::int64_t> value = readIntParam(text);
  if (!value || *value < 0) return std::nullopt;
  return value;
}

std::string illegalSchema(std::string_view why) { return illegalParamText("schema", why); }

}  // namespace

std::string paramRequiredText(std::string_view name) {
  return "param \"" + std::string(name) + "\" is required";
}
std::string illegalParamText(std::string_view name, std::string_view expected) {
  return "illegal value for param \"" + std::string(name) + "\": " + std::string(expected);
}
std::string repeatedParamText(std::string_view name) {
  return "param \"" + std::string(name) + "\" is given more than once";
}

std::optional<std::int64_t> readIntParam(std::string_view text) {
  const std::size_t digits = text.starts_with('-') ? 1 : 0;
  // Without this, "" and a lone "-" would pass the digit scan, which has nothing to look at in
  // either.
  if (text.size() == digits) return std::nullopt;
  for (std::size_t i = digits; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  }
  std::int64_t value = 0;
  // After the scan only the range can still fail: "9223372036854775808" is one above the largest
  // signed 64-bit value, so from_chars reports an error and the text gives nothing.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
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
  // "0" and "-3" end here. The upper bound needs the schema, so pageParams checks it once both are
  // read.
  if (!number || *number < 1) return std::nullopt;
  return cache::SortColumn{cache::ColNum{*number}};
}

Step<std::optional<std::string>> singleQueryParam(const http::Request& request,
                                                  std::string_view name) {
  // The whole query is counted because queryParam hands back a single text and cannot show that
  // there was a second. Only names are compared, so "limit&limit=5" is a repeat too.
  std::size_t found = 0;
  for (const http::QueryPair& pair : request.query) {
    if (support::lossyUtf8(pair.name) == name) ++found;
  }
  if (found > 1) return refused<std::optional<std::string>>(repeatedParamText(name));
  return Step<std::optional<std::string>>::value(http::queryParam(name, request));
}

Step<cache::CacheQuery> pageQueryParams(const http::Request& request) {
  auto sortColumn = requiredQueryParam<cache::SortColumn>(
      request, "sortColumn", "\"rowId\" or a column number from 1 is expected", readSortColumn);
  if (sortColumn.isEarly()) return Step<cache::CacheQuery>::early(sortColumn.takeEarly());
  auto sortOrder = requiredQueryParam<cache::SortOrder>(
      request, "sortOrder", "\"asc\" or \"desc\" is expected", readSortOrder);
  if (sortOrder.isEarly()) return Step<cache::CacheQuery>::early(sortOrder.takeEarly());
  auto nullOrder = requiredQueryParam<cache::NullOrder>(
      request, "nullOrder", "\"first\" or \"last\" is expected", readNullOrder);
  if (nullOrder.isEarly()) return Step<cache::CacheQuery>::early(nullOrder.takeEarly());
  auto limit = requiredQueryParam<std::int64_t>(request, "limit", kWholeNumber, readCount);
  if (limit.isEarly()) return Step<cache::CacheQuery>::early(limit.takeEarly());
  auto offset = requiredQueryParam<std::int64_t>(request, "offset", kWholeNumber, readCount);
  if (offset.isEarly()) return Step<cache::CacheQuery>::early(offset.takeEarly());
  // The fields are filled by position, and limit and offset have the same type: swapping them
  // would still compile and would return the wrong page.
  return Step<cache::CacheQuery>::value(cache::CacheQuery{
      sortColumn.get(), sortOrder.get(), nullOrder.get(), limit.get(), offset.get()});
}

Step<std::vector<entity::Column>> parseSchemaParam(const std::optional<std::string>& text) {
  using Columns = std::vector<entity::Column>;
  // An empty text is treated as a missing parameter, so "schema=" is answered as required and not
  // as bad JSON.
  if (!text || text->empty()) return refused<Columns>(std::string(kSchemaRequiredText));
  support::Json value;
  try {
    value = support::parseJson(*text);
  } catch (const support::JsonSyntaxError&) {
    return refused<Columns>(illegalSchema("it is not JSON"));
  }
  // The array belongs to value, which has to stay alive and unchanged until the loop below is
  // done.
  const support::JsonArray* array = value.asArray();
  if (array == nullptr) {
    return refused<Columns>(illegalSchema(
        "a JSON array of columns is expected, as the result's record has it under \"schema\""));
  }
  Columns columns;
  columns.reserve(array->size());
  const support::JsonIn in(value);
  for (std::size_t index = 0; index < array->size(); ++index) {
    // The try is inside the loop so that the answer can name the element. Columns are numbered
    // from 1, as in sortColumn: a bad element at index 1 is reported as column 2.
    try {
      columns.push_back(entity::columnFromJSON(in.element(index, (*array)[index])));
    } catch (const support::JsonDecodeError&) {
      return refused<Columns>(
          illegalSchema("column " + std::to_string(index + 1) +
                        " is not {\"name\": a text, \"type\": \"text\", \"number\" or \"date\"}"));
    }
  }
  // Reached with no columns only for "[]", since each element either adds a column or returns a
  // refusal.
  if (columns.empty()) return refused<Columns>(std::string(kSchemaEmptyText));
  return Step<Columns>::value(std::move(columns));
}

Step<std::vector<entity::Column>> schemaParam(const http::Request& request) {
  Step<std::optional<std::string>> text = singleQueryParam(request, "schema");
  if (text.isEarly()) return Step<std::vector<entity::Column>>::early(text.takeEarly());
  return parseSchemaParam(text.get());
}

Step<std::int64_t> totalNumRowsParam(const http::Request& request) {
  return requiredQueryParam<std::int64_t>(request, "totalNumRows", kWholeNumber, readCount);
}

Step<PageParams> pageParams(const http::Request& request) {
  Step<cache::CacheQuery> query = pageQueryParams(request);
  if (query.isEarly()) return Step<PageParams>::early(query.takeEarly());
  Step<std::vector<entity::Column>> columns = schemaParam(request);
  if (columns.isEarly()) return Step<PageParams>::early(columns.takeEarly());
  Step<std::int64_t> totalRows = totalNumRowsParam(request);
  if (totalRows.isEarly()) return Step<PageParams>::early(totalRows.takeEarly());
  // get_if gives null for a sort by RowID, which needs no bound. With two columns, sortColumn=3
  // was accepted by readSortColumn and is refused here, as 3 > 2.
  if (const auto* column = std::get_if<cache::ColNum>(&query.get().querySortColumn)) {
    const auto count = static_cast<std::int64_t>(columns.get().size());
    if (column->number > count) {
      return refused<PageParams>(illegalParamText(
          "sortColumn", "\"rowId\" or a column number from 1 to " + std::to_string(count) +
                            " (the columns of \"schema\") is expected"));
    }
  }
  return Step<PageParams>::value(
      PageParams{query.get(), std::move(columns.get()), totalRows.get()});
}

Step<std::string> exportNameParam(const http::Request& request) {
  Step<std::optional<std::string>> name = singleQueryParam(request, "name");
  if (name.isEarly()) return Step<std::string>::early(name.takeEarly());
  if (!name.get() || name.get()->empty()) return Step<std::string>::value("export");
  // size() counts bytes, not characters: 251 plus the 4 of ".csv" makes 255, and a name of 84
  // three-byte characters (252 bytes) is already too long.
  if (name.get()->size() > kMaxExportNameBytes) {
    return refused<std::string>(
        illegalParamText("name", "at most " + std::to_string(kMaxExportNameBytes) +
                                     " bytes are expected, so that name.csv is a file name"));
  }
  return Step<std::string>::value(std::move(*name.get()));
}

std::optional<http::Response> schemaMisfit(std::span<const entity::Column> given,
                                           std::span<const entity::Column> result) {
  // Only the kinds of the result's columns are passed on, in their order, so its column names play
  // no part in the comparison.
  std::vector<entity::ColumnKind> kinds;
  kinds.reserve(result.size());
  for (const entity::Column& column : result) kinds.push_back(column.type);
  std::optional<std::string> why = cache::schemaMismatch(given, kinds);
  if (!why) return std::nullopt;
  // The exception is built for its text alone and not thrown, which keeps this answer's wording
  // the same as that of a thrown SchemaMismatchError.
  return http::badRequestResponse(cache::SchemaMismatchError(*why).what());
}

}  // namespace lumra::client
