// Entry point of the lumra back-end process: version mode, lex mode or server mode.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <csignal>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "Client/LexMode.hpp"
#include "Client/Server/ServerMode.hpp"
#include "Client/Version.hpp"
#include "Entity/Types/DbType.hpp"
#include "Http/HttpClient.hpp"
#include "SSH/SshLibrary.hpp"
#include "Support/Platform.hpp"

namespace {

int runVersionMode() {
  std::cerr << lumra::client::versionLine() << lumra::support::kLineTerminator;
  std::cerr.flush();
  return 0;
}

// The words of text in lines of at most width columns, each line starting with indent.
std::string wrapped(std::string_view text, const std::string& indent, std::size_t width) {
  std::string out;
  std::size_t column = 0;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find(' '), text.size());
    const std::string_view word = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    if (column == 0 || column + 1 + word.size() > width) {
      if (column != 0) out += '\n';
      out += indent;
      column = indent.size();
    } else {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
  }
  return out + '\n';
}

// "DBPostgres, DBRedshift, ...": the words lex mode takes.
std::string lexTypeNames() {
  std::string kinds;
  for (const auto& entry : lumra::entity::dbTypeTexts) {
    if (!kinds.empty()) kinds += ", ";
    kinds += lumra::entity::showDBType(entry.first);
  }
  return kinds;
}

// The two modes the option parser does not know, for the end of --help.
std::string otherModesHelp(const std::string& programName) {
  constexpr std::size_t kWidth = 78;
  const std::string indent(6, ' ');
  const std::string kinds = lexTypeNames();
  return "Other modes:\n  " + programName + " --version\n" +
         wrapped("writes the version line to standard error", indent, kWidth) + "  " + programName +
         " lex <database type>\n" +
         wrapped(
             "splits SQL from standard input into statements with the lexer of that database "
             "type, one of: " +
                 kinds,
             indent, kWidth);
}

int runServerCommandLine(int argc, char** argv) {
  const std::string programName =
      argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "lumra";
  CLI::App app{programName};
  app.footer(otherModesHelp(programName));
  lumra::client::ClientArgs args;
  std::string appDir;
  std::string cacheDir;
  std::string staticRoot;
  int port = 0;
  // A repeated option takes its last value, so a wrapper script's defaults can be overridden.
  app.add_option("--serverUrl", args.serverUrl, "base URL of the remote service")
      ->required()
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_option("--appDir", appDir, "application directory")
      ->required()
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_option("--cacheDir", cacheDir, "cache directory")
      ->required()
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_option("--staticRoot", staticRoot, "directory of the front end's files")
      ->required()
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_option("--port", port, "TCP port on 127.0.0.1 (0: any free port)")
      ->required()
      ->check(CLI::Range(0, 65535))
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int status = app.exit(e);  // writes the message and the usage
    return status == 0 ? 0 : 1;
  }
  args.appDir = appDir;
  args.cacheDir = cacheDir;
  args.staticRoot = staticRoot;
  args.port = static_cast<std::uint16_t>(port);

  lumra::http::initialiseHttpLibrary();
  lumra::client::runServerMode(args, std::cout);
  return 0;
}

int run(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (!arguments.empty() && (arguments[0] == "--version" || arguments[0] == "version")) {
    return runVersionMode();
  }
  if (!arguments.empty() && arguments[0] == "lex") {
    if (arguments.size() != 2) {
      // Read as server options, a lone "lex" would be told that --serverUrl is missing.
      std::cerr << "lumra: lex takes one database type (lumra lex <database type>), one of: "
                << lexTypeNames() << lumra::support::kLineTerminator;
      return 1;
    }
    return lumra::client::runLexMode(arguments[1], std::cin, std::cout, std::cerr);
  }
  return runServerCommandLine(argc, argv);
}

}  // namespace

int main(int argc, char** argv) {
  // Before any other thread exists.
  lumra::ssh::initialiseSshLibrary();
  // A write to a socket whose peer has gone must fail with EPIPE, not end the process; one past
  // the file size limit (ulimit -f) with EFBIG, which the writers report like a full disk.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  lumra::support::setStdoutLineBuffered();
  lumra::support::limitRetainedFreeMemory();
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "lumra: " << e.what() << lumra::support::kLineTerminator;
  } catch (...) {
    std::cerr << "lumra: unknown failure" << lumra::support::kLineTerminator;
  }
  std::cerr.flush();
  return 1;
}
