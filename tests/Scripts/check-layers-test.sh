#!/usr/bin/env bash
# check-layers accepts the tree as it is, and refuses a copy with one include that points up the
# graph (Support including the client state) and one link cycle.
set -euo pipefail
root="$1"
"$root/scripts/check-layers" "$root"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp -r "$root/src" "$root/tests" "$root/bench" "$root/app" "$root/scripts" "$work/"
echo '#include "Client/Client.hpp"' >> "$work/src/Support/Utf8.cpp"
if out="$("$work/scripts/check-layers" "$work")"; then
  echo "check-layers accepted an include of Client from Support" >&2
  exit 1
fi
grep -q 'src/Support/Utf8.cpp: includes "Client/Client.hpp" of lumra_client' <<<"$out"

cp "$root/src/Support/Utf8.cpp" "$work/src/Support/Utf8.cpp"
sed -i '0,/PUBLIC /s//PUBLIC lumra::logging /' "$work/src/Support/CMakeLists.txt"
if out="$("$work/scripts/check-layers" "$work")"; then
  echo "check-layers accepted a link cycle" >&2
  exit 1
fi
grep -q '^cycle: .*lumra_support' <<<"$out"
echo "check-layers: ok"
