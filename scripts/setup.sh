#!/usr/bin/env bash
# Installs the Debian 12 packages that one of the project's commands needs; each list takes in the
# one before it:
#   setup.sh run     building and running lumra (scripts/run.sh)
#   setup.sh demo    and PostgreSQL's server programs, psql and jq (scripts/demo.sh)
#   setup.sh test    and the test servers, tools and browser (scripts/test.sh)
#   setup.sh --print run|demo|test    writes the list, one package a line, and installs nothing
# Idempotent: packages already present are left alone, and apt is only asked when one is missing.
# Installing needs root: another user's run goes through sudo, and where sudo is not installed it
# says how to install as root instead and stops.
#
# No package starts or enables a system service: the tests and the demo start their own servers
# on loopback. While apt runs, a policy-rc.d refuses every start, stop and restart (invoke-rc.d
# and deb-systemd-invoke ask it first), so a service that was running before keeps running; the
# machine's own policy-rc.d, if it has one, is put back afterwards. Every service that the install
# enabled at boot is disabled again, and PostgreSQL makes no cluster of its own. Services that
# were enabled before are left as they were.
#
# LUMRA_SETUP_ROOT names a folder that stands for / in that handling of services (policy-rc.d,
# the boot links, PostgreSQL's cluster settings); the tests point it at a scratch folder. apt
# itself always works on the machine.
set -euo pipefail

run_packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates curl
  libboost1.81-dev libboost-url1.81-dev
  libcurl4-openssl-dev libssl-dev zlib1g-dev
  libicu-dev libcli11-dev libfmt-dev libhowardhinnant-date-dev libgmp-dev
  libssh-dev libpq-dev libsqlite3-dev unixodbc-dev
  # the ODBC drivers of MySQL and SQL Server connections, which run.sh registers for lumra
  odbc-mariadb tdsodbc
)
demo_packages=(
  # initdb and pg_ctl for the demo's own server on loopback, psql to load its sample schema
  postgresql-15 postgresql-client-15
  # the demo's request bodies and its free-port pick
  jq python3
)
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev libpg-query-dev
  # the format check
  clang-format
  # the fuzz targets: clang with libFuzzer and the sanitizer runtimes
  clang libclang-rt-14-dev
  # servers and tools the tests and benchmarks start on loopback
  sqlite3 procps openssl
  mariadb-server mariadb-client
  # further ODBC drivers the binding is tested against
  odbc-postgresql libsqliteodbc
  openssh-server openssh-client
  # the dead-network-path test drops packets inside a private network namespace
  nftables iproute2 util-linux
  # a real browser for the cross-site checks of the server
  chromium
)

usage() {
  echo "usage: bash scripts/setup.sh [--print] run|demo|test"
  echo "Installs the packages that run.sh, demo.sh or test.sh needs (as root, or through sudo);"
  echo "--print lists them, one a line, and installs nothing."
}
misuse() {
  usage >&2
  exit 2
}

case "${1:-}" in
  --help | -h) usage; exit 0 ;;
esac
print=0
if [ "${1:-}" = "--print" ]; then
  print=1
  shift
fi
[ $# -eq 1 ] || misuse
purpose="$1"
case "$purpose" in
  run) packages=("${run_packages[@]}") ;;
  demo) packages=("${run_packages[@]}" "${demo_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${demo_packages[@]}" "${test_packages[@]}") ;;
  *) misuse ;;
esac
if [ "$print" -eq 1 ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

find_missing() {
  local package
  missing=()
  for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$package")
    fi
  done
}
find_missing
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

setup_root="${LUMRA_SETUP_ROOT:-}"
if [ "$(id -u)" -ne 0 ] && [ -z "$setup_root" ]; then
  self="$(realpath "$0")"
  if ! command -v sudo >/dev/null 2>&1; then
    # shellcheck source=scripts/as-root.sh
    source "$(dirname "$self")/as-root.sh"
    {
      echo "setup: ${#missing[@]} packages are missing, and installing them needs root, but sudo is" \
        "not installed:"
      echo "  ${missing[*]}"
      echo "Install them as root once, then run your command again as yourself. Each setup covers"
      echo "the one before it: \"setup.sh run\" is for run.sh, \"setup.sh demo\" for the demo and"
      echo "run.sh, \"setup.sh test\" for test.sh and both. This command needs:"
      as_root_hint "bash $(printf '%q' "$self") $purpose"
      echo "Or install sudo and be in its group (as root: apt-get install sudo && usermod -aG sudo" \
        "$(id -un), then log in again)."
    } >&2
    exit 1
  fi
  echo "setup: ${#missing[@]} packages are missing; installing them as root through sudo" >&2
  exec sudo -- bash "$self" "$purpose"
fi

# One install at a time: two would each take the other's policy-rc.d for the machine's own.
exec 9>"$setup_root/var/lock/lumra-setup.lock"
flock 9
find_missing
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

policy="$setup_root/usr/sbin/policy-rc.d"
saved_policy="$policy.lumra-setup-saved"
policy_mark="# lumra setup: no service starts, stops or restarts while packages install"
cluster_settings="$setup_root/etc/postgresql-common/createcluster.d"
cluster_file="$cluster_settings/lumra-setup.conf"
made_cluster_settings=0

# Puts the machine's own policy-rc.d back, or removes ours when it had none; a policy-rc.d that is
# not ours stays as it is.
restore_policy() {
  if { [ -e "$policy" ] || [ -L "$policy" ]; } && ! grep -qF "$policy_mark" "$policy" 2>/dev/null
  then
    return 0
  fi
  if [ -e "$saved_policy" ] || [ -L "$saved_policy" ]; then
    mv -f "$saved_policy" "$policy"
  else
    rm -f "$policy"
  fi
}
# shellcheck disable=SC2317  # run by the EXIT trap
clean_up() {
  restore_policy
  rm -f "$cluster_file"
  if [ "$made_cluster_settings" -eq 1 ]; then
    rmdir --ignore-fail-on-non-empty "$cluster_settings"
  fi
}

# The links that start services at boot: systemd's wants and requires, and the init scripts' S
# links.
boot_links() {
  local link
  for link in "$setup_root"/etc/systemd/system/*.wants/* \
    "$setup_root"/etc/systemd/system/*.requires/* "$setup_root"/etc/rc[0-6S].d/S*; do
    if [ -L "$link" ]; then printf '%s\n' "$link"; fi
  done | sort
}
# The init script an S link starts: /etc/rc2.d/S01ssh starts ssh.
script_of() { basename "$1" | sed 's/^S[0-9]*//'; }

# Undoes what the install enabled at boot. An init script that had no S link before is disabled
# (its S links become K links, which upgrades keep, and update-rc.d disables its systemd unit of
# the same name too); any other new link is removed, which upgrades keep as well.
disable_new_services() {
  local link script
  local -a scripts=() disabled=()
  while IFS= read -r link; do
    case "$link" in
      "$setup_root"/etc/rc?.d/S*)
        script="$(script_of "$link")"
        if ! grep -qxF "$script" <<<"$scripts_before"; then scripts+=("$script"); fi
        ;;
    esac
  done < <(new_links)
  while IFS= read -r script; do
    [ -n "$script" ] || continue
    DPKG_ROOT="$setup_root" update-rc.d "$script" disable >/dev/null 2>&1 || true
    disabled+=("$script")
  done < <(printf '%s\n' "${scripts[@]}" | sort -u)
  while IFS= read -r link; do
    [ -n "$link" ] || continue
    rm -f "$link"
    disabled+=("$(basename "$link")")
  done < <(new_links)
  if [ ${#disabled[@]} -gt 0 ]; then
    echo "setup: boot scripts that came in with the new packages or their dependencies stay off" \
      "at boot, as before the install:" \
      "$(printf '%s\n' "${disabled[@]}" | sort -u | tr '\n' ' ')"
  fi
}
new_links() { comm -13 <(printf '%s\n' "$links_before") <(boot_links); }

trap clean_up EXIT
# A run that was stopped half-way may have left its policy in place, the machine's own beside it.
restore_policy
if [ -e "$policy" ] || [ -L "$policy" ]; then
  mv "$policy" "$saved_policy"
fi
printf '#!/bin/sh\n%s\nexit 101\n' "$policy_mark" >"$policy.tmp"
chmod 755 "$policy.tmp"
mv "$policy.tmp" "$policy"

# A PostgreSQL server package would otherwise make a "main" cluster on port 5432, started at boot.
if printf '%s\n' "${missing[@]}" | grep -q '^postgresql-[0-9]'; then
  if [ ! -d "$cluster_settings" ]; then
    mkdir -p "$cluster_settings"
    made_cluster_settings=1
  fi
  printf 'create_main_cluster = false\n' >"$cluster_file"
fi

links_before="$(boot_links)"
scripts_before="$(while IFS= read -r link; do
  case "$link" in */rc?.d/S*) script_of "$link" ;; esac
done <<<"$links_before")"
export DEBIAN_FRONTEND=noninteractive
echo "setup: no service starts while apt installs: each start is refused on purpose, which apt" \
  "shows as \"invoke-rc.d: policy-rc.d denied execution of start.\""
echo "setup: installing ${#missing[@]} packages with apt: on a fresh machine a minute or two for" \
  "run.sh's, some minutes for test.sh's; apt may print nothing for up to a minute while it" \
  "unpacks a large package such as Boost"
apt-get update -q
status=0
apt-get install -y -q --no-install-recommends "${missing[@]}" || status=$?
# Also after a failed install: what it configured before failing may have been enabled.
disable_new_services
exit "$status"
