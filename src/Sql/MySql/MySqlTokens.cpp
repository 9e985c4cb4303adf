/*
 * Lexes a MySQL text through a stack of frames, so that the code inside an executable comment
 * comes out in line with the tokens around it. Each call of next reads from the top frame, pushes
 * the body of a comment the server runs, and pops a frame once it is used up, which resumes the
 * text behind that comment. anyLater draws on the same position, so the tokens it passes are gone
 * for later calls.
 */
#include "Sql/MySql/MySqlTokens.hpp"

#include <cctype>
#include <cstdint>

#include "Sql/Lex/Keyword.hpp"

namespace lumra::sql {

namespace {

bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// The first version of MySQL's that MariaDB runs no executable comment of.
constexpr std::uint32_t kMySql57 = 50700;
constexpr std::uint32_t kFirstSixDigitVersion = 100000;

}  // namespace

std::optional<std::string_view> executableBody(std::string_view comment,
                                               const MySqlServer& server) {
  if (!comment.starts_with("/*")) return std::nullopt;
  std::string_view rest = comment.substr(2);
  if (rest.starts_with("M!")) {
    rest.remove_prefix(2);
  } else if (rest.starts_with("!")) {
    rest.remove_prefix(1);
  } else {
    return std::nullopt;
  }
  std::size_t digits = 0;
  while (digits < rest.size() && digits < 6 && isDigit(rest[digits])) ++digits;
  if (digits >= 5) {
    std::uint32_t version = 0;
    for (std::size_t i = 0; i < digits; ++i) {
      version = version * 10 + static_cast<std::uint32_t>(rest[i] - '0');
    }
    // For MariaDB 10.11.6 (101106), 50700 passes this test but falls in the range refused below,
    // while 100100 passes both and its body is returned.
    if (version > server.version) return std::nullopt;
    if (server.mariaDb && version >= kMySql57 && version < kFirstSixDigitVersion) {
      return std::nullopt;
    }
    rest.remove_prefix(digits);
  }
  if (rest.ends_with("*/")) rest.remove_suffix(2);
  return rest;
}

std::optional<LexToken> Tokens::next() {
  while (!frames_.empty()) {
    Frame& frame = frames_.back();
    const TokenEnd end =
        frame.pos < frame.text.size() ? lexer_.next(frame.text, frame.pos) : TokenEnd{frame.pos};
    // The end of the text, or a rest that does not lex: nothing more is read from it.
    if (end.end == frame.pos) {
      frames_.pop_back();
      continue;
    }
    const LexToken token{end.category, frame.text.substr(frame.pos, end.end - frame.pos)};
    // Advanced before the push_back below, which may reallocate frames_ and leave frame dangling.
    frame.pos = end.end;
    if (token.category == TokenCategory::TokWht) continue;
    if (token.category == TokenCategory::TokCmt) {
      if (reader_ == Reader::Server) {
        if (std::optional<std::string_view> body = executableBody(token.text, server_)) {
          frames_.push_back({*body, 0});
        }
      }
      continue;
    }
    return token;
  }
  return std::nullopt;
}

bool Tokens::anyLater(std::string_view keyword) {
  while (std::optional<LexToken> token = next()) {
    if (isKeyword(token->text, keyword)) return true;
  }
  return false;
}

}  // namespace lumra::sql
