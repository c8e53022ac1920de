#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs every benchmark built under BUILD_DIR/bench: bench/run.sh BUILD_DIR
set -euo pipefail

build_dir=${1:?usage: bench/run.sh BUILD_DIR}
status=0
found=0
for bench in "$build_dir"/bench/bench_*; do
  [ -f "$bench" ] && [ -x "$bench" ] || continue
  found=1
  echo "== $(basename "$bench")"
  "$bench" || status=1
done
if [ "$found" -eq 0 ]; then
  echo "bench/run.sh: no benchmarks under $build_dir/bench" >&2
  exit 1
fi
exit "$status"
