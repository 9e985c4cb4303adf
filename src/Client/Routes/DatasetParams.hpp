#pragma once
// The query parameters of the result-set routes: the five page parameters (sortColumn,
// sortOrder, nullOrder, limit, offset), the result's columns (schema) and totalNumRows, each
// read into a value or into the 400 answer the route ends with.
// Threads: pure functions of their inputs.
#include <cstdint>
#include <optional>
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

// "param \"<name>\" is required" and "illegal value for param \"<name>\"".
std::string paramRequiredText(std::string_view name);
std::string illegalParamText(std::string_view name);

// The whole text as one integer literal: white space (Unicode spaces included) around it, an
// optional minus (white space may follow it), decimal digits or 0x/0X hexadecimal or 0o/0O octal
// digits, the literal optionally inside nested parentheses. No plus sign, no fraction. A value
// outside the signed 64-bit range gives nothing (it is never wrapped).
std::optional<std::int64_t> readIntParam(std::string_view text);
// "asc" / "desc" and "first" / "last", exactly.
std::optional<cache::SortOrder> readSortOrder(std::string_view text);
std::optional<cache::NullOrder> readNullOrder(std::string_view text);
// "rowId" exactly, or a column number read by readIntParam (not range-checked here).
std::optional<cache::SortColumn> readSortColumn(std::string_view text);

// The page request of the request's five page parameters, checked in the order sortColumn,
// sortOrder, nullOrder, limit, offset; the first missing one answers 400 paramRequiredText, the
// first unreadable one 400 illegalParamText.
http::HandlerStep<cache::CacheQuery> pageQueryParams(const http::Request& request);

// The non-empty column list of the parameter's text (absent: no parameter or one without "=").
// Absent, empty, not one JSON array or an element that is not a column: 400 kSchemaRequiredText;
// an empty array: 400 kSchemaEmptyText.
http::HandlerStep<std::vector<entity::Column>> parseSchemaParam(
    const std::optional<std::string>& text);
// parseSchemaParam of the request's "schema" parameter.
http::HandlerStep<std::vector<entity::Column>> schemaParam(const http::Request& request);

// "totalNumRows": absent, without a value or unreadable all answer 400 paramRequiredText.
http::HandlerStep<std::int64_t> totalNumRowsParam(const http::Request& request);

}  // namespace lumra::client
