#pragma once
// The SSH library's one-time process set-up.

namespace lumra::ssh {

// Installs the SSH library's native-thread callbacks, then runs its global initialisation. Its
// status is not examined: a failure shows up when a session is first opened.
// Requires: called once, from main, before any other thread exists.
void initialiseSshLibrary() noexcept;

}  // namespace lumra::ssh

// The same as a C function; returns the library's initialisation status.
extern "C" int initSshLibrary(void);
