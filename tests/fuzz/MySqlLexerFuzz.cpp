// The MySQL lexer on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "LexerFuzzCheck.hpp"
#include "Sql/Lex/MySqlLexer.hpp"

// Checks the same input text twice, first against the lexer, then as a script to split.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lumra::fuzz::checkLexer(lumra::sql::mysqlStatementLexer(), lumra::fuzz::inputText(data, size));
  lumra::fuzz::checkScriptSplit(lumra::sql::ScriptDialect::MySql,
                                lumra::fuzz::inputText(data, size));
  // Zero lets libFuzzer add the input to its corpus; -1 would bar it.
  return 0;
}
