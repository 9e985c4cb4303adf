#pragma once
// psql as the peer of a benchmark: run as a child process against a PostgreSQL server (the test
// server, or a relay in front of it), its output dropped, timed from its start to its end.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "Sql/Core/ConnectionInfo.hpp"

extern char** environ;

namespace lumra::bench {

// Runs psql -X -q with the server's host, port, user and database, then args, and waits for it.
// Its seconds, or nullopt when it could not start or failed. The password travels in the
// environment (PGPASSWORD), never on the command line; standard output goes to /dev/null.
inline std::optional<double> psqlSeconds(const sql::ConnectionInfo& server,
                                         const std::vector<std::string>& args) {
  std::vector<std::string> command{"psql",
                                   "-X",
                                   "-q",
                                   "-h",
                                   server.ciHost.value_or(""),
                                   "-p",
                                   server.ciPort.value_or(""),
                                   "-U",
                                   server.ciUser.value_or(""),
                                   "-d",
                                   server.ciDatabase.value_or("")};
  command.insert(command.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : command) argv.push_back(arg.data());
  argv.push_back(nullptr);
  ::setenv("PGPASSWORD", server.ciPassword.value_or("").c_str(), 1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, "psql", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace lumra::bench
