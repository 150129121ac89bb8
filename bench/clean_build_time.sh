#!/usr/bin/env bash
# The time of a clean build of each given revision, one after the other on this machine: a fresh
# clone in a temp folder, configured as `make build` does (RelWithDebInfo, Ninja) and built whole
# without the compiler cache, as CI builds. Prints wall-clock, user and system seconds per revision;
# compare revisions in one run, on a machine otherwise as quiet as it can be.
#
#   bash bench/clean_build_time.sh REV...        e.g.  bash bench/clean_build_time.sh origin/main HEAD
#   JOBS=8   the build's parallel jobs (default: what ninja picks)
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 REV..." >&2; exit 2; }
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export CCACHE_DISABLE=1
for rev in "$@"; do
  tree=$work/$(git -C "$here" rev-parse --short "$rev")
  git clone -q "$here" "$tree"
  git -C "$tree" checkout -q "$rev"
  cmake -S "$tree" -B "$tree/build/g++" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=g++ >/dev/null
  /usr/bin/time -o "$work/time" -f "%e %U %S" ninja -C "$tree/build/g++" ${JOBS:+-j "$JOBS"} >"$work/build.log" 2>&1 ||
    { tail -20 "$work/build.log" >&2; exit 1; }
  read -r wall user sys <"$work/time"
  echo "$rev: wall $wall s, user $user s, system $sys s"
  rm -rf "$tree"
done
