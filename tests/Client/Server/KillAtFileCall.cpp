// Preloaded into the server under test (LD_PRELOAD) to kill it at one chosen file call, so that
// a test finds on disk exactly what a kill at that point leaves, with no timing involved.
// LUMRA_TEST_KILL_AT="<call>:<name end>" names the call, rename or unlink, and how the name it
// acts on ends: the new name of a rename, the name of an existing entry that an unlink would
// remove (unlink, unlinkat and remove alike); "<call>:<name end>#<n>" waits for the nth such call.
// That call ends the process with SIGKILL before it is made; every other call passes on to the C
// library unchanged.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

enum class Call { Rename, Unlink };

// Whether the plan names this call and a name ending so.
bool planned(Call call, std::string_view name) {
  const char* plan = std::getenv("LUMRA_TEST_KILL_AT");
  if (plan == nullptr) return false;
  const std::string_view text(plan);
  const std::string_view callName = call == Call::Rename ? "rename:" : "unlink:";
  if (!text.starts_with(callName)) return false;
  std::string_view end = text.substr(callName.size());
  int nth = 1;
  if (const std::size_t mark = end.rfind('#'); mark != std::string_view::npos) {
    std::from_chars(end.data() + mark + 1, end.data() + end.size(), nth);
    end = end.substr(0, mark);
  }
  if (end.empty() || !name.ends_with(end)) return false;
  static std::atomic<int> seen{0};
  return seen.fetch_add(1) + 1 >= nth;
}

void killHere() { ::kill(::getpid(), SIGKILL); }

void killAtRename(const char* newName) {
  if (newName != nullptr && planned(Call::Rename, newName)) killHere();
}

void killAtUnlink(int dirFd, const char* name) {
  struct stat entry {};
  if (name != nullptr && planned(Call::Unlink, name) &&
      ::fstatat(dirFd, name, &entry, AT_SYMLINK_NOFOLLOW) == 0) {
    killHere();
  }
}

template <class Fn>
Fn next(const char* symbol) {
  return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, symbol));
}

}  // namespace

extern "C" {

int rename(const char* from, const char* to) {
  killAtRename(to);
  static const auto real = next<int (*)(const char*, const char*)>("rename");
  return real(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
  killAtRename(to);
  static const auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
  return real(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) {
  killAtRename(to);
  static const auto real =
      next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
  return real(fromDir, from, toDir, to, flags);
}

int unlink(const char* name) {
  killAtUnlink(AT_FDCWD, name);
  static const auto real = next<int (*)(const char*)>("unlink");
  return real(name);
}

int unlinkat(int dirFd, const char* name, int flags) {
  killAtUnlink(dirFd, name);
  static const auto real = next<int (*)(int, const char*, int)>("unlinkat");
  return real(dirFd, name, flags);
}

int remove(const char* name) {
  killAtUnlink(AT_FDCWD, name);
  static const auto real = next<int (*)(const char*)>("remove");
  return real(name);
}

}  // extern "C"
