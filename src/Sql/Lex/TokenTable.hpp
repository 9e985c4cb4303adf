#pragma once
// How a dialect describes its token kinds: an ordered table of (category, recogniser) entries.
//
// A Simple entry is one matcher whose whole match is the token. A Delimited entry is a start
// matcher (the opening delimiter) and an end matcher that consumes the rest of the token, closing
// delimiter included; once the start has matched, the end alone decides the token. The order of
// the table is part of the dialect: it is the order in which kinds are tried (LexerStep.hpp).
// Threads: tables are constants, shared freely.
#include <variant>

#include "Sql/Lex/LexMatch.hpp"
#include "Sql/Lex/Token.hpp"

namespace lumra::sql {

struct Simple {
  Matcher match = nullptr;
};

struct Delimited {
  Matcher start = nullptr;
  Matcher end = nullptr;
};

using TokenSpec = std::variant<Simple, Delimited>;

// A cheap test that every character a kind's recogniser can start with passes; it only lets the
// token step skip kinds that cannot match. nullptr: any character may start the kind.
using FirstCharTest = bool (*)(char32_t);

struct TokenTableEntry {
  TokenCategory category = TokenCategory::TokIdn;
  TokenSpec spec;
  FirstCharTest mayStartWith = nullptr;
};

}  // namespace lumra::sql
