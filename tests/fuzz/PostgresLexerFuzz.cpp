// The PostgreSQL lexer (every database kind but MySQL) on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "LexerFuzzCheck.hpp"
#include "Sql/Lex/PostgresLexer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lumra::fuzz::checkLexer(lumra::sql::postgresStatementLexer(), lumra::fuzz::inputText(data, size));
  lumra::fuzz::checkScriptSplit(lumra::sql::ScriptDialect::PostgresSession,
                                lumra::fuzz::inputText(data, size));
  return 0;
}
