// LeakSanitizer reads these when it runs the MySQL driver's tests (the function is unused
// otherwise). MariaDB Connector/ODBC 3.1.15 leaves one 1024-byte block of its own unfreed for each
// connection that takes texts of several statements (MULTI_STATEMENTS), as the connection HELP
// runs on is: the block is allocated and lost inside the driver, whatever the connection runs, and
// nothing of ours holds or frees it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libmaodbc.so\n"; }
