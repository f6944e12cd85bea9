#!/usr/bin/env bash
# Runs a command with a private D-Bus session and, when there is no display,
# a virtual X server.
set -euo pipefail
if [[ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]]; then
  exec dbus-run-session -- "$0" "$@"
fi
if [[ -z "${DISPLAY:-}" ]]; then
  exec xvfb-run -a -s "-screen 0 1400x900x24 -nolisten tcp" "$@"
fi
exec "$@"
