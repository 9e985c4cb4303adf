#!/usr/bin/env bash
# Registers the ODBC drivers the tests use in an odbcinst.ini of their own:  test-odbc.sh start <dir>
# writes <dir>/odbcinst.ini and <dir>/env (ODBCSYSINI, ODBCINSTINI and the LUMRA_TEST_ODBC_*
# driver names); test-odbc.sh stop <dir> removes them. Nothing depends on the system's odbcinst.ini.
#
# Each is registered at Threading = 0 (see odbc-drivers.sh), so that a cancel does not wait.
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
# shellcheck source=scripts/odbc-drivers.sh
source "$(dirname "$0")/odbc-drivers.sh"

case "$action" in
  start)
    write_odbcinst "$dir" \
      "Lumra MariaDB|MariaDB Connector/ODBC|libmaodbc.so" \
      "Lumra PostgreSQL|PostgreSQL ODBC driver|psqlodbcw.so" \
      "Lumra SQLite|SQLite 3 ODBC driver|libsqlite3odbc.so" \
      "Lumra FreeTDS|FreeTDS ODBC driver (SQL Server)|libtdsodbc.so"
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
