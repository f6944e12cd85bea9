#!/usr/bin/env bash
# Runs clang-tidy with the project's .clang-tidy over the shell's own sources
# (src/, not the tests or generated files), in parallel, and fails on any
# finding. Needs the compile database of a configured build.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/cmake}
jobs=${JOBS:-$(nproc)}
log=$(mktemp)
trap 'rm -f "$log"' EXIT
run-clang-tidy -p "$build" -j "$jobs" -quiet "$PWD/src/" >"$log" 2>&1 || true
findings=$(sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -E '(warning|error): ' | sort -u || true)
if [[ -n $findings ]]; then
  echo "$findings"
  echo "clang-tidy: $(wc -l <<<"$findings") findings in the shell's sources" >&2
  exit 1
fi
echo "clang-tidy: the shell's sources are clean"
