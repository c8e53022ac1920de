#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Starts Skylamp: in the desktop session when there is one, otherwise in a
# virtual desktop made for it (Xvfb, a light panel with a system tray, a
# notification daemon and a session bus), with a screenshot of the panel.
set -euo pipefail
binary=$(realpath "${1:?usage: run.sh path/to/skylamp}")

# A Ctrl-C goes to the terminal's whole foreground process group, make included, and make
# dies of it with an error whatever the script does. So the script runs itself again as a
# job of its own in the foreground: the Ctrl-C reaches that job alone, which stops what it
# started and ends with status 0.
if [ -z "${SKYLAMP_RUN_JOB:-}" ] && [ -t 0 ]; then
  set -m
  status=0
  SKYLAMP_RUN_JOB=1 bash "$0" "$@" || status=$?
  exit "$status"
fi

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: starting Skylamp in this desktop session"
  exec "$binary"
fi

root=$(cd "$(dirname "$0")/.." && pwd)
run_dir="$root/build/run"
screenshot="$run_dir/screen.png"
width=640
height=400
panel_width=200
panel_height=30
mkdir -p "$run_dir"
rm -f "$run_dir/display" "$screenshot"

# Everything started here, oldest first; stopped newest first.
pids=()
stop_all() {
  trap - EXIT INT TERM
  local i
  # One at a time: Skylamp takes its icon away while the panel and the X server still run.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  echo "run: stopped Skylamp and the virtual desktop"
}
trap stop_all EXIT
# Ctrl-C is how a run is meant to end.
trap 'echo; exit 0' INT TERM

echo "run: no desktop session (DISPLAY and WAYLAND_DISPLAY are unset): making a virtual one"

# Xvfb picks a free display number and writes it once it accepts clients. It ends on SIGINT
# even as a background job, so it runs in a session of its own where a Ctrl-C does not reach
# it: it must outlive Skylamp, which takes its icon away on the way out.
setsid Xvfb -displayfd 3 -screen 0 "${width}x${height}x24" -nolisten tcp \
  3>"$run_dir/display" >"$run_dir/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  [ -s "$run_dir/display" ] && break
  sleep 0.1
done
[ -s "$run_dir/display" ] || { echo "run: Xvfb did not start (see $run_dir/xvfb.log)" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$run_dir/display")"
unset WAYLAND_DISPLAY
echo "run: started Xvfb on display $DISPLAY (${width}x${height})"

# The virtual session's own runtime directory, for Skylamp's lock and Qt.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  export XDG_RUNTIME_DIR="$run_dir/runtime"
  mkdir -p "$XDG_RUNTIME_DIR"
  chmod 0700 "$XDG_RUNTIME_DIR"
  echo "run: XDG_RUNTIME_DIR was unset: using $XDG_RUNTIME_DIR"
fi

dbus-daemon --session --nofork --print-address=1 >"$run_dir/bus" 2>"$run_dir/dbus.log" &
pids+=($!)
for _ in $(seq 100); do
  [ -s "$run_dir/bus" ] && break
  sleep 0.1
done
[ -s "$run_dir/bus" ] || { echo "run: the session bus did not start (see $run_dir/dbus.log)" >&2; exit 1; }
export DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$run_dir/bus")
echo "run: started a session bus at $DBUS_SESSION_BUS_ADDRESS"

trayer --edge bottom --align left --widthtype pixel --width "$panel_width" \
  --heighttype pixel --height "$panel_height" --transparent true --alpha 0 --tint 0xeeeeee \
  --SetDockType false >"$run_dir/trayer.log" 2>&1 &
pids+=($!)
echo "run: started trayer: a light ${panel_width}x${panel_height} panel with a system tray at the bottom left"

dunst >"$run_dir/dunst.log" 2>&1 &
pids+=($!)
echo "run: started dunst for the notifications"

QT_QPA_PLATFORM=xcb "$binary" &
skylamp=$!
pids+=("$skylamp")
echo "run: started Skylamp ($binary, pid $skylamp)"

sleep 4
if kill -0 "$skylamp" 2>/dev/null; then
  import -window root -crop "${panel_width}x${panel_height}+0+$((height - panel_height))" +repage "$screenshot"
  echo "run: saved a screenshot of the panel to ${screenshot#"$root"/}"
  echo "run: Skylamp is running on $DISPLAY; press Ctrl-C to stop it and everything started here"
fi

status=0
wait "$skylamp" || status=$?
echo "run: Skylamp exited with status $status"
exit "$status"
