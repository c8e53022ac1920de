#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# run-target.sh [--fresh] BINARY SEEDS WORK [libFuzzer option...]
# Runs one fuzz target over its committed seeds. New corpus entries go to WORK/corpus and
# inputs that broke something to WORK/artifacts, never into the seeds. --fresh empties
# WORK/corpus first, so that a run starts from the seeds alone.
set -euo pipefail

fresh=0
if [ "${1-}" = --fresh ]; then
  fresh=1
  shift
fi
binary=$1 seeds=$2 work=$3
shift 3

if [ "$fresh" = 1 ]; then
  rm -rf "$work/corpus"
fi
mkdir -p "$work/corpus" "$work/artifacts"
# libFuzzer writes new entries into the first corpus directory only.
exec "$binary" -artifact_prefix="$work/artifacts/" "$@" "$work/corpus" "$seeds"
