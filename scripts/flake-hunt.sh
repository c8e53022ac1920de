#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a build's tests again and again and counts each test's failures, to find the tests
# that fail only now and then. Usage:
#   scripts/flake-hunt.sh BUILD_DIR RUNS [ctest arguments...]
# e.g. scripts/flake-hunt.sh build/plain 20 -L tray. Each run's log is kept in
# BUILD_DIR/flake-hunt/; the table at the end gives failures / runs for each test.
set -euo pipefail
build=${1:?build directory}
runs=${2:?number of runs}
shift 2
logs="$build/flake-hunt"
mkdir -p "$logs"
declare -A failed=()
declare -A seen=()
for ((i = 1; i <= runs; i++)); do
  log="$logs/run-$i.log"
  (cd "$build" && ctest -j "$(nproc)" --output-on-failure "$@") > "$log" 2>&1 || true
  while read -r name; do seen[$name]=1; done < <(sed -n 's/^ *[0-9]*\/[0-9]* Test *#[0-9]*: \([^ ]*\) .*/\1/p' "$log")
  while read -r name; do failed[$name]=$((${failed[$name]:-0} + 1)); done \
    < <(sed -n 's/^[[:space:]]*[0-9]* - \([^ ]*\) (.*)$/\1/p' "$log")
  echo "run $i of $runs: $(grep -c '(Failed)\|(Timeout)\|(SEGFAULT)\|(Subprocess aborted)' "$log" || true) failed"
done
printf '%-28s %s\n' test "failures / runs"
for name in $(printf '%s\n' "${!seen[@]}" | sort); do
  printf '%-28s %d / %d\n' "$name" "${failed[$name]:-0}" "$runs"
done
