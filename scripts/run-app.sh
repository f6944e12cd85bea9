#!/usr/bin/env bash
# Starts Tarnel; on a machine without a display it says so and uses Xvfb.
set -euo pipefail
binary=$1
shift
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "No display found: starting Tarnel under Xvfb (a virtual screen; the window is not visible on this machine)."
  export GDK_BACKEND=x11
fi
exec "$(dirname "$0")/headless.sh" "$binary" "$@"
