#!/usr/bin/env bash
# Registers the ODBC drivers the tests use in an odbcinst.ini of their own:  test-odbc.sh start <dir>
# writes <dir>/odbcinst.ini and <dir>/env (ODBCSYSINI, ODBCINSTINI and the LUMRA_TEST_ODBC_*
# driver names); test-odbc.sh stop <dir> removes them. Nothing depends on the system's odbcinst.ini.
#
# Threading = 0 turns off the driver manager's per-driver call serialisation; at level 3 SQLCancel
# from another thread waits behind the running SQLExecDirect or SQLFetch.
set -euo pipefail

usage() {
  echo "usage: bash scripts/test-odbc.sh start|stop <dir>"
  echo "Registers the tests' ODBC drivers in <dir>/odbcinst.ini and writes <dir>/env;"
  echo "stop removes them."
}
case "${1:-}" in
  --help | -h) usage; exit 0 ;;
  start | stop) [ $# -eq 2 ] || { usage >&2; exit 2; } ;;
  *) usage >&2; exit 2 ;;
esac
action="$1"; dir="$2"
libdir=/usr/lib/x86_64-linux-gnu/odbc

case "$action" in
  start)
    mkdir -p "$dir"
    cat > "$dir/odbcinst.ini" <<INI
[ODBC]
Trace = No

[Lumra MariaDB]
Description = MariaDB Connector/ODBC
Driver = $libdir/libmaodbc.so
Threading = 0

[Lumra PostgreSQL]
Description = PostgreSQL ODBC driver
Driver = $libdir/psqlodbcw.so
Threading = 0

[Lumra SQLite]
Description = SQLite 3 ODBC driver
Driver = $libdir/libsqlite3odbc.so
Threading = 0

[Lumra FreeTDS]
Description = FreeTDS ODBC driver (SQL Server)
Driver = $libdir/libtdsodbc.so
Threading = 0
INI
    chmod 644 "$dir/odbcinst.ini"
    cat > "$dir/env" <<ENV
export ODBCSYSINI=$dir
export ODBCINSTINI=odbcinst.ini
export LUMRA_TEST_ODBC_MARIADB_DRIVER='Lumra MariaDB'
export LUMRA_TEST_ODBC_POSTGRES_DRIVER='Lumra PostgreSQL'
export LUMRA_TEST_ODBC_SQLITE_DRIVER='Lumra SQLite'
export LUMRA_TEST_ODBC_FREETDS_DRIVER='Lumra FreeTDS'
ENV
    ;;
  stop) rm -rf "$dir" ;;
esac
