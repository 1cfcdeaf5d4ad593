#!/bin/sh
# Installs the Debian packages that the build lacks, so that `make demo`, `make test`
# and `make install` work on a fresh Debian 12 machine.
#
#   tools/deps.sh           what the full build needs: the programs, the tests, the benchmarks
#   tools/deps.sh install   what `make install` needs: the programs alone
#
# As root the missing packages are installed at once. Otherwise the one sudo command
# is printed and, on a terminal, run after a yes; without a terminal the script stops
# there. Without apt-get it names the packages and stops.
set -eu

programs="cmake ninja-build g++ make libisal-dev libzstd-dev"
tests="libgtest-dev libgmock-dev libbenchmark-dev"

case "${1:-all}" in
all) wanted="$programs $tests" ;;
install) wanted="$programs" ;;
*)
  echo "usage: tools/deps.sh [install]" >&2
  exit 64
  ;;
esac

if ! command -v dpkg-query >/dev/null 2>&1 || ! command -v apt-get >/dev/null 2>&1; then
  # Not Debian: say what the build needs and let the user find the equivalents.
  if command -v cmake >/dev/null 2>&1 && command -v ninja >/dev/null 2>&1; then
    exit 0
  fi
  echo "tolvane-2 needs (Debian names): $wanted" >&2
  echo "this system has no apt-get: install their equivalents, then run make again" >&2
  exit 1
fi

missing=
for package in $wanted; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $package"
  fi
done
[ -z "$missing" ] && exit 0

echo "tolvane-2's build needs these Debian packages:$missing" >&2
if [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update </dev/null
  # shellcheck disable=SC2086
  apt-get install -y --no-install-recommends $missing </dev/null
  exit 0
fi

command="sudo apt-get update && sudo apt-get install -y --no-install-recommends$missing"
echo "install them with:" >&2
echo "    $command" >&2
if [ -t 0 ] && [ -t 2 ]; then
  printf "run it now? [y/N] " >&2
  read -r answer || answer=
  case "$answer" in
  y | Y | yes | YES)
    sh -c "$command"
    exit 0
    ;;
  esac
fi
echo "then run make again" >&2
exit 1
