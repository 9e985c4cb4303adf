# Registers ODBC drivers of Debian's packages in an odbcinst.ini of one folder's own, so that
# nothing depends on the system's odbcinst.ini:  source scripts/odbc-drivers.sh, then
#   write_odbcinst <dir> "<name>|<description>|<library file>"...
# writes <dir>/odbcinst.ini with one entry per driver, the library in Debian's ODBC folder.
#
# Every entry has Threading = 0, which turns off the driver manager's per-driver call
# serialisation: at level 3 an SQLCancel from another thread waits behind the running
# SQLExecDirect or SQLFetch, so a running query could not be cancelled.

# Debian's folder of ODBC driver libraries for this machine's architecture.
odbc_driver_dir() {
  local arch
  arch="$(gcc -print-multiarch 2>/dev/null || true)"
  echo "/usr/lib/${arch:-x86_64-linux-gnu}/odbc"
}

write_odbcinst() {
  local dir="$1"
  shift
  local libdir entry name description library
  libdir="$(odbc_driver_dir)"
  mkdir -p "$dir"
  {
    printf '[ODBC]\nTrace = No\n'
    for entry in "$@"; do
      IFS='|' read -r name description library <<<"$entry"
      printf '\n[%s]\nDescription = %s\nDriver = %s/%s\nThreading = 0\n' \
        "$name" "$description" "$libdir" "$library"
    done
  } >"$dir/odbcinst.ini"
  chmod 644 "$dir/odbcinst.ini"
}
