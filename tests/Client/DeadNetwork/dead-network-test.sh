#!/usr/bin/env bash
# Runs the dead-network-path test of the run routes in a private network namespace with a
# PostgreSQL server of its own, where it may drop the server's packets with nftables:
#   dead-network-test.sh <source dir> <lumra_dead_network_path_test binary>
# Exits 77 (skipped) when unshare or nft is missing, or 1 instead when LUMRA_TEST_REQUIRE_ALL=1.
set -euo pipefail
root="$1"
binary="$2"

if ! command -v nft >/dev/null || ! command -v ip >/dev/null || ! unshare --net true 2>/dev/null; then
  echo "needs unshare --net, ip and nft (bash scripts/setup.sh test installs them; root is required)" >&2
  if [ "${LUMRA_TEST_REQUIRE_ALL:-}" = 1 ]; then exit 1; fi
  exit 77
fi

export LUMRA_TEST_ROOT="$root" LUMRA_TEST_BINARY="$binary"
exec unshare --net bash -c '
  set -euo pipefail
  ip link set lo up
  dir="$(mktemp -d /tmp/lumra-dead-path.XXXXXX)"
  chmod 755 "$dir"
  trap "bash \"$LUMRA_TEST_ROOT/scripts/test-postgres.sh\" stop \"$dir/pg\" || true; rm -rf \"$dir\"" EXIT
  bash "$LUMRA_TEST_ROOT/scripts/test-postgres.sh" start "$dir/pg"
  source "$dir/pg/env"
  LUMRA_TEST_NETNS=1 "$LUMRA_TEST_BINARY"
'
