#pragma once
// The query parameters of the result-set routes: the five page parameters (sortColumn,
// sortOrder, nullOrder, limit, offset), the result's columns (schema), totalNumRows and the
// export's name, each read into a value or into the 400 answer the route ends with.
//
// Every answer names its parameter. A parameter given more than once is refused (which of two
// values was meant cannot be told), a missing one is "required", and an unreadable one is an
// illegal value with what was expected. Numbers are plain decimal digits: no blanks, no sign but
// a leading "-", no other base, so a value means what it reads as.
// Threads: pure functions of their inputs.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Cache/CacheQuery.hpp"
#include "Entity/Types/Column.hpp"
#include "Http/ApiRequest.hpp"
#include "Http/ApiResponse.hpp"

namespace lumra::client {

inline constexpr std::string_view kSchemaRequiredText = "param \"schema\" is required";
inline constexpr std::string_view kSchemaEmptyText = "Schemas must be non-empty";
// The longest export name: name.csv must be a file name (255 bytes).
inline constexpr std::size_t kMaxExportNameBytes = 251;

// "param \"<name>\" is required", "illegal value for param \"<name>\": <expected>" and
// "param \"<name>\" is given more than once".
std::string paramRequiredText(std::string_view name);
std::string illegalParamText(std::string_view name, std::string_view expected);
std::string repeatedParamText(std::string_view name);

// The whole text as one decimal integer: an optional "-", then digits, nothing else. A value
// outside the signed 64-bit range gives nothing (it is never wrapped).
std::optional<std::int64_t> readIntParam(std::string_view text);
// "asc" / "desc" and "first" / "last", exactly.
std::optional<cache::SortOrder> readSortOrder(std::string_view text);
std::optional<cache::NullOrder> readNullOrder(std::string_view text);
// "rowId" exactly, or a column number of 1 or more (not checked against the columns here).
std::optional<cache::SortColumn> readSortColumn(std::string_view text);

// The text of the request's one item of that name; nullopt when there is none or it has no
// "=". Two or more items of the name: 400 repeatedParamText.
http::HandlerStep<std::optional<std::string>> singleQueryParam(const http::Request& request,
                                                               std::string_view name);

// The page request of the request's five page parameters, checked in the order sortColumn,
// sortOrder, nullOrder, limit, offset; the first missing, repeated or unreadable one answers 400.
// limit and offset are 0 or more.
http::HandlerStep<cache::CacheQuery> pageQueryParams(const http::Request& request);

// The non-empty column list of the parameter's text (absent: no parameter or one without "=").
// Absent or empty: 400 kSchemaRequiredText; not JSON, not an array, or an element that is not a
// column: 400 illegalParamText saying which; an empty array: 400 kSchemaEmptyText.
http::HandlerStep<std::vector<entity::Column>> parseSchemaParam(
    const std::optional<std::string>& text);
// parseSchemaParam of the request's one "schema" parameter.
http::HandlerStep<std::vector<entity::Column>> schemaParam(const http::Request& request);

// "totalNumRows", a whole number of 0 or more: absent or without a value 400 paramRequiredText,
// anything else that is not such a number 400 illegalParamText.
http::HandlerStep<std::int64_t> totalNumRowsParam(const http::Request& request);

// What the page route reads: the page request, the columns and the row count, checked in that
// order, and then the sort column against the columns (1 to their number).
struct PageParams {
  cache::CacheQuery query;
  std::vector<entity::Column> columns;
  std::int64_t totalRows = 0;
};
http::HandlerStep<PageParams> pageParams(const http::Request& request);

// The export's "name": "export" when absent or empty; longer than kMaxExportNameBytes: 400.
http::HandlerStep<std::string> exportNameParam(const http::Request& request);

// The 400 answer for columns that do not fit those of the result (cache::schemaMismatch), as
// the cache's streams refuse them; nothing when they fit.
std::optional<http::Response> schemaMisfit(std::span<const entity::Column> given,
                                           std::span<const entity::Column> result);

}  // namespace lumra::client
