#pragma once
// The fixed SQL texts of the PostgreSQL schema queries (tables, columns, keys and indexes), as
// sent: no white space before the first line or after the final semicolon.
// Threads: constants, read by any thread.
namespace lumra::sql {
extern const char* const kPgTablesSql;
extern const char* const kPgColumnsSql;
extern const char* const kPgMetadataSql;
}  // namespace lumra::sql
