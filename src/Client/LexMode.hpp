#pragma once
// The `lex` command-line mode: splits SQL read from a stream into the statements a run of it on
// a database of that kind would have (Sql/Lex/ScriptStatements.hpp: the vacuous ones left out)
// and prints them, one block per statement, for a person or a script to read. With no session
// to ask, a PostgreSQL script starts with standard_conforming_strings on (the server's default)
// and follows its own SETs.
// Threads: runs on the calling thread only; starts none.
#include <cstddef>
#include <istream>
#include <ostream>
#include <string_view>

namespace lumra::client {

// Bytes read from the input per chunk; the text is lexed as it arrives, not loaded whole first.
inline constexpr std::size_t kLexModeChunkBytes = 64 * 1024;

// Runs lex mode for the database kind named by kindWord, its constructor name such as "DBPostgres"
// or "DBMySQL" (white space and balanced parentheses around it are accepted; "mysql" is not).
// DBMySQL lexes with the MySQL lexer, every other kind with the PostgreSQL lexer.
//
// On a known kind: reads `in` to its end in chunks of chunkBytes and writes to `out` lines ended
// by the platform's line terminator: for each statement a line of 80 "-", then the statement's
// exact text (a MySQL delimiter command is no statement's, unless the client refuses it, and a
// custom delimiter not part of one; a text of only vacuous statements is one block, all of it);
// when the text did not split to its end, the banner "-- Failed to Lex " padded with "-" to 80
// characters, then the unsplit rest; finally a line of 80 "=". Complete statements are
// written (and flushed) as they are read. Returns 0, also when part of the text did not lex.
// On an unknown word: writes "lumra: Invalid database type name: " + kindWord and a line
// terminator to `err`, does not touch `in` and returns 1.
// Requires: chunkBytes > 0.
int runLexMode(std::string_view kindWord, std::istream& in, std::ostream& out, std::ostream& err,
               std::size_t chunkBytes = kLexModeChunkBytes);

}  // namespace lumra::client
