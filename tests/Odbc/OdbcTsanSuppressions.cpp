// ThreadSanitizer reads these when it runs the ODBC tests (the function is unused otherwise).
// SQLCancel from another thread is the one cross-thread use of a statement handle that ODBC
// allows. The MariaDB driver (3.1.15) then writes the handle's diagnostics from both threads
// without a lock, and its SQLCancel releases the connection lock that the executing thread holds.
// Both happen inside the driver, between its SQLExecDirect and its SQLCancel; nothing of ours
// takes part in them.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libmaodbc.so\nmutex:libmaodbc.so\n";
}
