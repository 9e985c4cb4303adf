#include "SSH/SshLibrary.hpp"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

extern "C" int initSshLibrary(void) {
  ssh_threads_set_callbacks(ssh_threads_get_pthread());
  return ssh_init();
}

namespace lumra::ssh {

void initialiseSshLibrary() noexcept { initSshLibrary(); }

}  // namespace lumra::ssh
