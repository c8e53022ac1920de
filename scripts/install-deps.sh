#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs every Debian 12 package that Skylamp's build, run, tests and benchmarks use.
# Idempotent: installs only what is missing, and refreshes the package lists once when needed.
set -euo pipefail

packages=(
  # build
  build-essential cmake pkg-config ninja-build clang-format
  qt6-base-dev qt6-base-dev-tools libqt6svg6 qt6-svg-dev libxcb1-dev libfontconfig-dev libgl-dev
  zlib1g-dev
  # fuzz targets: clang with libFuzzer and the sanitizer runtimes; GLib, the second
  # reader of desktop entries there
  clang libclang-rt-14-dev libglib2.0-dev
  # run
  fonts-font-awesome qt6-qpa-plugins qt6-wayland ca-certificates hicolor-icon-theme xdg-utils
  # the package: icons drawn at build time, CPack's dependencies, its checks
  librsvg2-bin dpkg-dev fakeroot lintian appstream
  # tests: real components
  xvfb xauth x11-utils trayer tint2 dunst xfce4-notifyd xfconf xdotool
  dbus dbus-x11 python3-dbusmock python3-dbus python3-gi
  # an HTTP/2 server for the exchange over HTTP/2
  python3-h2
  iproute2 util-linux openssl curl desktop-file-utils
  # the unprivileged run of the suite (scripts/test-as-user.sh)
  sudo
  sway waybar grim systemd xfce4-panel lxqt-panel mate-panel
  # KDE Plasma's shell and system tray: plasmashell and kded5 (its StatusNotifierWatcher),
  # the panel containment, the Breeze colour schemes
  plasma-workspace plasma-desktop-data kde-style-breeze
  # the tests' virtual pointer and keyboard on sway: a Wayland client, its generated
  # protocol code, its keymap
  libwayland-dev libwayland-bin libxkbcommon-dev
  # benchmarks and screenshots
  python3-dnslib imagemagick
  # the load of scripts/flake-hunt.sh runs (CONTRIBUTING.md)
  stress-ng
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo)
fi

echo "install-deps: installing ${missing[*]}"
# Another install under way (an unattended upgrade, a second checkout's make) holds dpkg's
# lock: wait for it rather than fail.
wait_for_lock=(-o DPkg::Lock::Timeout=900)
"${sudo[@]}" apt-get "${wait_for_lock[@]}" update -q
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get "${wait_for_lock[@]}" install -y -q --no-install-recommends \
  "${missing[@]}"
