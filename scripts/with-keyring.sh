#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with an unlocked Secret
# Service keyring in a throw-away home folder. Headless keyrings need a
# non-empty password on standard input, or no keyring is created.
set -euo pipefail
home=$(mktemp -d /tmp/tarnel-keyring.XXXXXX)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_DATA_HOME=$home/.local/share XDG_RUNTIME_DIR=$home/run
mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
dbus-run-session -- bash -c '
  eval "$(printf "tarnel-test" | gnome-keyring-daemon --unlock --components=secrets)"
  export GNOME_KEYRING_CONTROL
  "$@"
' _ "$@"
