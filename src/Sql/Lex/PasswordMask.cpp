#include "Sql/Lex/PasswordMask.hpp"

#include <cctype>

#include "Logging/LogExcerpt.hpp"
#include "Sql/Lex/Keyword.hpp"
#include "Support/Utf8.hpp"

namespace lumra::sql {

namespace {

bool isWordChar(char c) noexcept {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '$';
}

bool isSpace(char c) noexcept { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::size_t skipSpace(std::string_view sql, std::size_t at) noexcept {
  while (at < sql.size() && isSpace(sql[at])) ++at;
  return at;
}

// The word starting at at (letters, digits, _ and $), or empty.
std::string_view wordAt(std::string_view sql, std::size_t at) noexcept {
  std::size_t end = at;
  while (end < sql.size() && isWordChar(sql[end])) ++end;
  return sql.substr(at, end - at);
}

// Where the literal's content ends (at its closing quote, or the end of the text): a doubled
// quote or a backslash-escaped character stays inside.
std::size_t literalEnd(std::string_view sql, std::size_t contentStart, char quote) noexcept {
  std::size_t at = contentStart;
  while (at < sql.size()) {
    if (sql[at] == '\\' && at + 1 < sql.size()) {
      at += 2;
    } else if (sql[at] == quote) {
      if (at + 1 < sql.size() && sql[at + 1] == quote) {
        at += 2;
      } else {
        return at;
      }
    } else {
      ++at;
    }
  }
  return at;
}

// The position of the literal's opening quote after a keyword ending at at (an optional "=" may
// sit between), or npos when no quoted literal follows.
std::size_t literalAfter(std::string_view sql, std::size_t at) noexcept {
  at = skipSpace(sql, at);
  if (at < sql.size() && sql[at] == '=') at = skipSpace(sql, at + 1);
  if (at < sql.size() && (sql[at] == '\'' || sql[at] == '"')) return at;
  return std::string_view::npos;
}

// The end of the keyword sequence that introduces a password literal, starting with the word at
// at, or npos: PASSWORD, IDENTIFIED BY, IDENTIFIED WITH <plugin> BY.
std::size_t passwordKeywordEnd(std::string_view sql, std::size_t at) noexcept {
  const std::string_view word = wordAt(sql, at);
  if (isKeyword(word, "PASSWORD")) return at + word.size();
  if (!isKeyword(word, "IDENTIFIED")) return std::string_view::npos;
  std::size_t next = skipSpace(sql, at + word.size());
  std::string_view following = wordAt(sql, next);
  if (isKeyword(following, "WITH")) {
    next = skipSpace(sql, next + following.size());
    const std::string_view plugin = wordAt(sql, next);
    next = skipSpace(sql, next + plugin.size());
    following = wordAt(sql, next);
  }
  if (isKeyword(following, "BY")) return next + following.size();
  return std::string_view::npos;
}

}  // namespace

std::string maskPasswordLiterals(std::string_view sql) {
  std::string out;
  out.reserve(sql.size());
  std::size_t copied = 0;
  std::size_t at = 0;
  while (at < sql.size()) {
    if (!isWordChar(sql[at]) || (at > 0 && isWordChar(sql[at - 1]))) {
      ++at;
      continue;
    }
    const std::size_t keywordEnd = passwordKeywordEnd(sql, at);
    const std::size_t quote =
        keywordEnd == std::string_view::npos ? keywordEnd : literalAfter(sql, keywordEnd);
    if (quote == std::string_view::npos) {
      at += wordAt(sql, at).size();
      continue;
    }
    const std::size_t end = literalEnd(sql, quote + 1, sql[quote]);
    out.append(sql.substr(copied, quote + 1 - copied));
    out.append(kMaskedSecret);
    copied = end;
    at = end == sql.size() ? end : end + 1;
  }
  out.append(sql.substr(copied));
  return out;
}

std::string maskedExcerpt(std::string_view sql) {
  return maskedPrefix(sql, logging::kExcerptBytes);
}

std::string maskedPrefix(std::string_view sql, std::size_t bytes) {
  std::string masked = maskPasswordLiterals(support::utf8Prefix(sql, bytes));
  masked.resize(support::utf8Prefix(masked, bytes).size());
  return masked;
}

}  // namespace lumra::sql
