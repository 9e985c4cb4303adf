#include "SSH/SshLibrary.hpp"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

namespace lumra::ssh {

void initialiseSshLibrary() noexcept {
  ssh_threads_set_callbacks(ssh_threads_get_pthread());
  ssh_init();
}

}  // namespace lumra::ssh
