#pragma once
// The selects the PostgreSQL benchmarks read, generated on the server (no table is stored), so
// that each figure is taken over the same rows as its peers in other programs.
#include <cstdint>
#include <string>

namespace lumra::bench {

// Eight columns: integer, text, numeric, double, date, timestamp with zone, boolean, and a text
// that is null in every tenth row.
inline std::string eightColumnSelect(std::int64_t rows) {
  return "select g::int8 as id, 'name ' || (g % 100003) as name, (g * 0.25)::numeric(14,2) as "
         "amount, (g % 977)::float8 / 7 as score, date '2000-01-01' + (g % 10000)::int as day, "
         "timestamptz '2020-01-01 00:00:00+00' + g * interval '1 second' as at, g % 2 = 0 as "
         "flag, case when g % 10 = 0 then null else 'some longer text value ' || g end as note "
         "from generate_series(1, " +
         std::to_string(rows) + ") g";
}

// Four columns: integer, text, numeric and a longer text.
inline std::string fourColumnSelect(std::int64_t rows) {
  return "select g::int8 as id, 'name ' || (g % 100003) as name, (g * 0.25)::numeric(14,2) as "
         "amount, 'some longer text value ' || g as note from generate_series(1, " +
         std::to_string(rows) + ") g";
}

}  // namespace lumra::bench
