#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Starts Skylamp: in the desktop session when there is one, otherwise in a
# virtual desktop made for it.
set -euo pipefail
binary=$(realpath "${1:?usage: run.sh path/to/skylamp}")

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: starting Skylamp in this desktop session"
  exec "$binary"
fi

echo "run: no desktop session (DISPLAY and WAYLAND_DISPLAY unset): starting Xvfb and a session bus"
display=:$(( 90 + RANDOM % 100 ))
Xvfb "$display" -screen 0 1024x600x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true' EXIT INT TERM
sleep 1
DISPLAY=$display dbus-run-session -- "$binary"
