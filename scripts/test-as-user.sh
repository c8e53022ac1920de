#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the plain suite as an unprivileged user with sudo, as a newcomer runs `make test`:
# a user of its own (SKYLAMP_TEST_USER, default skylamp-ci), a clone of this checkout's
# HEAD in that user's home, a login environment with nothing of root's. Needs root.
set -euo pipefail
cd "$(dirname "$0")/.."

user=${SKYLAMP_TEST_USER:-skylamp-ci}
if [ "$(id -u)" -ne 0 ]; then
  echo "test-as-user: run as root" >&2
  exit 2
fi
bash scripts/install-deps.sh

if ! id -u "$user" > /dev/null 2>&1; then
  useradd --create-home --shell /bin/bash "$user"
fi
home=$(getent passwd "$user" | cut -d: -f6)
# The README's user has sudo; install-deps asks for it only when a package is missing.
echo "$user ALL=(ALL) NOPASSWD:ALL" > "/etc/sudoers.d/90-$user"
chmod 0440 "/etc/sudoers.d/90-$user"

# A checkout of this run's own, so that two runs (or a developer's checkout there) keep apart.
checkout=$(mktemp -d "$home/skylamp-test.XXXXXX")
trap 'rm -rf "$checkout"' EXIT
git clone --quiet --no-hardlinks "$PWD" "$checkout"
chown -R "$user:" "$checkout"

echo "test-as-user: make test-plain as $user in $checkout"
runuser -u "$user" -- env -i HOME="$home" USER="$user" LOGNAME="$user" SHELL=/bin/bash \
  PATH=/usr/local/bin:/usr/bin:/bin:/usr/local/sbin:/usr/sbin:/sbin LANG=C.UTF-8 \
  bash -c 'cd "$1" && make test-plain' test-as-user "$checkout"
