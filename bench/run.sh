#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs every benchmark against the build in $1 (default build/plain). The check-cycle
# benchmarks need root for their network namespaces and print "skipped" without it.
set -uo pipefail
build=${1:-build/plain}
export QT_QPA_PLATFORM=offscreen
status=0

# Exchange
"$build/bench/bench_http_exchange" || status=1
"$build/bench/bench_check_cost" --checks 20 || status=1
"$build/bench/bench_compressed_bomb" || status=1

# Menu
"$build/bench/bench_long_texts" --opens 5 || status=1

# Settings
"$build/bench/bench_large_settings" --megabytes 100 --refreshes 20 || status=1

# Check cycle
"$build/bench/bench_slow_lookup" --delay 5 || status=1
"$build/bench/bench_host_return" --rounds 20 || status=1
"$build/bench/bench_idle" --seconds "${SKYLAMP_BENCH_IDLE_SECONDS:-300}" || status=1
"$build/bench/bench_memory" --checks 10000 --baseline 100 || status=1

# Tray
SKYLAMP_SOURCE_DIR="$(cd "$(dirname "$0")/.." && pwd)" SKYLAMP_BINARY="$build/src/skylamp" QT_QPA_PLATFORM=xcb \
   "$build/bench/bench_tray_registration" --rounds 20 || status=1

# The real binary under its session
"$build/bench/bench_connection_memory" --checks 5000 --baseline 500 || status=1
"$build/bench/bench_refresh_burst" --clicks 2000 --rounds 3 || status=1

exit $status
