#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# fuzz-all.sh BUILD_DIR SECONDS: runs every fuzz target for SECONDS, one after another.
# Each keeps its growing corpus in BUILD_DIR/fuzz/search/<target>/corpus, seeded from
# fuzz/corpus/<target>, and the inputs that broke it in .../artifacts: nothing new lands
# in the source tree. Exits non-zero when any target broke.
set -uo pipefail

build=$1 seconds=$2
here=$(cd "$(dirname "$0")" && pwd)
broken=()
mkdir -p "$build/fuzz/search"
export UBSAN_OPTIONS=${UBSAN_OPTIONS-print_stacktrace=1}
for source in "$here"/fuzz_*.cpp; do
  name=$(basename "$source" .cpp)
  work="$build/fuzz/search/$name"
  echo "fuzz: $name for ${seconds}s"
  if ! bash "$here/run-target.sh" "$build/fuzz/$name" "$here/corpus/$name" "$work" \
    -max_total_time="$seconds" -timeout=20 -print_final_stats=1 >"$work.log" 2>&1; then
    broken+=("$name")
    echo "fuzz: $name BROKE; see $work.log and $work/artifacts/"
  fi
  grep -E '^Done' "$work.log" || true
done
if [ ${#broken[@]} -ne 0 ]; then
  echo "fuzz: broken: ${broken[*]}"
  exit 1
fi
echo "fuzz: nothing broke"
