#!/bin/sh
# Runs a test program inside a private D-Bus session with an unlocked GNOME keyring serving the
# Secret Service, under a throw-away HOME so that no real keyring is touched. The keyring daemon
# ends with the session bus when the program is done.
set -eu
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -m 0700 "$home/run"
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_RUNTIME_DIR="$home/run"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
# The login keyring is made and unlocked with this password; an empty one leaves no keyring.
dbus-run-session -- sh -c '
  printf %s workdeck-test | gnome-keyring-daemon --daemonize --unlock --components=secrets >/dev/null
  exec "$@"' sh "$@"
