#pragma once
// Turning what a driver wrote for one non-NULL cell into its typed value.
// Threads: pure functions.
#include <optional>
#include <string_view>

#include "Odbc/OdbcValue.hpp"

namespace lumra::odbc {

// The value of a cell of the given type. Fixed-size types are read from the start of buffer
// (their bind buffer, laid out as the type's C type); the other types from bytes, the cell's
// whole content: binary types as they are, text decoded as UTF-8 leniently, CHAR and WCHAR
// also stripped of the spaces at their end (trimCharPadding), DECIMAL and NUMERIC parsed
// exactly, TIME read as a signed span (timeSpanFromText).
// Throws OdbcError: InvalidRationalValue (the decoded, unstripped text and the grammar's
// message) for a DECIMAL or NUMERIC text that is not a number; for a TIME text of no TIME's form
// the OdbcUserError that the MariaDB driver raises itself for a time text it cannot read
// (SQLFetch, SQLSTATE 22007, native error 0, "Invalid datetime format").
// Requires: for a fixed-size type, buffer holds columnBufferSize(type) bytes.
OdbcValue readColumnValue(OdbcType type, const void* buffer, std::string_view bytes);
// The same value written into cell: a text or binary value over a cell that holds one of the same
// type reuses that string's storage, so that a reader that keeps its rows from batch to batch
// allocates nothing for them once its strings have grown. Throws as readColumnValue; cell is then
// unspecified (a value of some type, or empty).
void readColumnValueInto(OdbcType type, const void* buffer, std::string_view bytes,
                         std::optional<OdbcValue>& cell);

// The exact value of a DECIMAL or NUMERIC text (any bytes), or OdbcError(InvalidRationalValue)
// with the text as lossy UTF-8.
OdbcDecimal parseRational(std::string_view text);

// The double a driver's text of a DOUBLE or FLOAT value stands for (the nearest, as strtod reads
// it), or OdbcError(InvalidRationalValue) for a text that is no number.
double parseDoubleText(std::string_view text);

}  // namespace lumra::odbc
