#pragma once
// The SSH library's one-time process set-up: its native-thread callbacks and its global state,
// which belong to the process and are never released (they end with it). Sessions, channels and
// keys are owned by their own wrappers (SSH/SshBinding.hpp).
// Threads: called once by main before any other thread starts; every thread may then use the
// library.

namespace lumra::ssh {

// Installs the SSH library's native-thread callbacks, then runs its global initialisation. Its
// status is not examined: a failure shows up when a session is first opened.
// Requires: called once, from main, before any other thread exists.
void initialiseSshLibrary() noexcept;

}  // namespace lumra::ssh

// The same as a C function; returns the library's initialisation status.
extern "C" int initSshLibrary(void);
