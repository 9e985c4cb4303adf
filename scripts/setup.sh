#!/usr/bin/env bash
# Installs every Debian 12 package that the build, the tests and the benchmarks need.
# Idempotent: packages already present are left alone, and apt is only asked when one is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates curl
  libboost1.81-dev libboost-url1.81-dev
  libcurl4-openssl-dev libssl-dev zlib1g-dev
  libicu-dev libcli11-dev libfmt-dev libhowardhinnant-date-dev libgmp-dev
  libssh-dev libpq-dev libsqlite3-dev unixodbc-dev
  libgtest-dev libgmock-dev libbenchmark-dev libpg-query-dev
  # the fuzz targets: clang with libFuzzer and the sanitizer runtimes
  clang libclang-rt-14-dev
  # servers and tools the tests and benchmarks start on loopback
  postgresql-15 sqlite3 python3 procps openssl
  # the demo script and its walk
  jq
  mariadb-server mariadb-client
  # ODBC drivers the binding is tested against
  odbc-mariadb odbc-postgresql libsqliteodbc tdsodbc
  openssh-server openssh-client
  # the dead-network-path test drops packets inside a private network namespace
  nftables iproute2 util-linux
  # a real browser for the cross-site checks of the server
  chromium
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi

export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
