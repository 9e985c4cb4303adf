/*
 * Compares, joins, filters and prints the token lists of a split SQL text. Token texts and
 * remainders are views, so joining copies them into a new string, while tokensSpan only rebuilds a
 * view from the outer two tokens. The test for a vacuous statement and the filter built on it both
 * rest on firstMeaningfulToken.
 */
#include "Sql/Lex/LexResult.hpp"

#include <algorithm>

#include "Support/Display/Display.hpp"

namespace lumra::sql {

namespace {

// Callers name T, since it cannot be deduced from a vector passed for the span.
template <typename T>
std::strong_ordering compareLists(std::span<const T> a, std::span<const T> b) noexcept {
  return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace

std::strong_ordering operator<=>(const Fragment& a, const Fragment& b) noexcept {
  if (auto c = compareLists<LexToken>(a.tokens, b.tokens); c != 0) return c;
  // compare returns an int, and comparing that with 0 turns its sign into an ordering.
  return a.remainder.compare(b.remainder) <=> 0;
}

std::strong_ordering operator<=>(const LexResult& a, const LexResult& b) noexcept {
  if (auto c = compareLists<Statement>(a.statements, b.statements); c != 0) return c;
  // Presence is settled before either fragment is dereferenced; past this test both are present or
  // both absent.
  if (a.fragment.has_value() != b.fragment.has_value()) {
    return a.fragment.has_value() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (!a.fragment) return std::strong_ordering::equal;
  return *a.fragment <=> *b.fragment;
}

std::string tokensToText(std::span<const LexToken> tokens) {
  // Sizes are summed first so that the appends need no further allocation.
  std::size_t size = 0;
  for (const LexToken& t : tokens) size += t.text.size();
  std::string out;
  out.reserve(size);
  for (const LexToken& t : tokens) out += t.text;
  return out;
}

std::string_view tokensSpan(std::span<const LexToken> tokens) noexcept {
  // front() and back() need at least one token.
  if (tokens.empty()) return {};
  const char* begin = tokens.front().text.data();
  const char* end = tokens.back().text.data() + tokens.back().text.size();
  // The subtraction is defined only for pointers into one buffer. Tokens "SELECT", " " and "1"
  // starting at offset 3 end at 11, giving a view of 8 bytes.
  return {begin, static_cast<std::size_t>(end - begin)};
}

std::string lexResultToText(const Fragment& fragment) {
  std::string out = tokensToText(fragment.tokens);
  out += fragment.remainder;
  return out;
}

std::optional<LexToken> firstMeaningfulToken(std::span<const LexToken> statement) noexcept {
  for (const LexToken& t : statement) {
    if (isMeaningful(t.category)) return t;
  }
  return std::nullopt;
}

bool isNonVacuous(std::span<const LexToken> statement) noexcept {
  return firstMeaningfulToken(statement).has_value();
}

// Survivors keep their order, but a statement such as " ;" is gone, so the texts may no longer
// join back to the input.
std::vector<Statement> dropVacuous(std::vector<Statement> statements) {
  std::erase_if(statements, [](const Statement& s) { return !isNonVacuous(s); });
  return statements;
}

std::string showFragment(const Fragment& fragment) {
  std::string out = "(";
  appendTokens(out, fragment.tokens);
  out += ',';
  support::appendDisplayText(out, fragment.remainder);
  out += ')';
  return out;
}

std::string showLexResult(const LexResult& result, int precedence) {
  std::string out;
  // Kept in one flag so the opening and closing parentheses always pair up.
  const bool parens = precedence >= support::kArgumentPrecedence;
  if (parens) out += '(';
  out += "LexResult [";
  for (std::size_t i = 0; i < result.statements.size(); ++i) {
    if (i > 0) out += ',';
    appendTokens(out, result.statements[i]);
  }
  out += "] ";
  if (result.fragment) {
    out += "(Just ";
    out += showFragment(*result.fragment);
    out += ')';
  } else {
    out += "Nothing";
  }
  if (parens) out += ')';
  return out;
}

}  // namespace lumra::sql
