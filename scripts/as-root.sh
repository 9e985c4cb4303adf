# shellcheck shell=bash
# How a user on a machine without sudo runs a command as root. Sourced, not run.

# Prints how to run the command line $1 as root without sudo: through su, and where root has no
# password (su then fails), the other ways there are.
as_root_hint() {
  local quoted="'${1//\'/\'\\\'\'}'"
  cat <<EOF_HINT
  su -c $quoted
su asks for root's password. Where root has none (su says "Authentication failure", as on minimal
and many cloud images), run the command in a root shell from whoever provides the machine (a cloud
provider's web or serial console; a container's host can start one in it), or, where polkit is
installed, with: pkexec sh -c $quoted
EOF_HINT
}
