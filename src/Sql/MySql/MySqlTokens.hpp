#pragma once
// A MySQL statement's text read token by token as the MariaDB ODBC driver reads it (every comment
// skipped) or as the server reads it (the executable comments it runs, "/*!40101 ...*/" and
// MariaDB's "/*M!100100 ...*/", read as code), for the rules that work around the driver's faults.
// Threads: a reader is used by one thread; the lexer behind it is a shared constant.
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "Sql/Lex/Lexer.hpp"
#include "Sql/MySql/MySqlStatementTraits.hpp"

namespace lumra::sql {

// The code of an executable comment ("/*!40101 SET x=1 */", MariaDB's "/*M!100100 ... */"),
// which the server runs and the driver skips; nullopt for a plain comment, and for one that
// names a server other than this one (see MySqlStatementTraits.hpp). The server reads a version
// of six digits, or else of five; digits fewer than that are the comment's code.
std::optional<std::string_view> executableBody(std::string_view comment,
                                               const MySqlServer& server = {});

// Who reads the text: the driver skips every comment, the server runs executable ones.
enum class Reader { Driver, Server };

// The meaningful tokens of a text in order as one reader sees it, read as they are asked for, so
// that a long statement is lexed only as far as its rules need. Views of the text, which must
// outlive the reader.
class Tokens {
 public:
  Tokens(std::string_view text, Reader reader, const MySqlServer& server = {})
      : lexer_(statementLexerFor(entity::DBType::DBMySQL)), reader_(reader), server_(server) {
    frames_.push_back({text, 0});
  }

  // The next token; nullopt at the end, or where the rest does not lex.
  std::optional<LexToken> next();

  // Whether a later token spells keyword (upper-case ASCII) in any letter case.
  bool anyLater(std::string_view keyword);

 private:
  struct Frame {
    std::string_view text;
    std::size_t pos = 0;
  };
  const StatementLexer& lexer_;
  Reader reader_;
  MySqlServer server_;         // for its executable comments
  std::vector<Frame> frames_;  // the text, then the executable comment being read in it
};

}  // namespace lumra::sql
