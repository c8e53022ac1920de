#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks of the source tree itself, run by `make test`: the code is formatted as
# .clang-format says, and no tracked file holds a merge-conflict marker.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! git rev-parse --is-inside-work-tree > /dev/null 2>&1; then
  echo "not a git work tree: nothing to check" >&2
  exit 0
fi

status=0

mapfile -t sources < <(git ls-files '*.cpp' '*.h' '*.c')
if ! clang-format --dry-run --Werror "${sources[@]}"; then
  echo "clang-format: the files above are not formatted; run 'make format'" >&2
  status=1
fi

# The three markers git writes, each at the start of a line: seven characters and then a
# space or the line's end. A line of seven '=' alone is a heading underline in Markdown
# and reStructuredText, so it counts only between the other two.
if git grep -n -I -E '^(<{7}|>{7})( |$)' -- . ':!scripts/check-tree.sh'; then
  echo "merge-conflict markers in the tracked files above" >&2
  status=1
fi

exit "$status"
