#!/usr/bin/env bash
# Runs a command in a real X window system: a fresh Xvfb server of its own
# (Debian xvfb) on a free display, with Qt's xcb platform; its screen is
# XVFB_SCREEN (width x height x depth, 1280x1024x24 unless set). Exits 77 (the
# test is skipped) when Xvfb is missing or cannot start; stops the server
# it started at the end.
set -u
if ! command -v Xvfb >/dev/null 2>&1; then
  echo "Xvfb is not installed (Debian package xvfb): skipped" >&2
  exit 77
fi
work="$(mktemp -d)"
Xvfb -displayfd 3 -screen 0 "${XVFB_SCREEN:-1280x1024x24}" -nolisten tcp 3>"$work/display" 2>"$work/xvfb.err" &
server=$!
stop_server() {
  kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$work"
}
trap stop_server EXIT
# The server writes its display number once it accepts clients.
for _ in $(seq 1 100); do
  [ -s "$work/display" ] && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.1
done
if [ ! -s "$work/display" ]; then
  echo "Xvfb did not start: skipped" >&2
  cat "$work/xvfb.err" >&2
  exit 77
fi
# No desktop session belongs to this server: the session bus named here
# does not exist, so nothing tries to start or reach one for it.
DISPLAY=":$(head -n 1 "$work/display")" QT_QPA_PLATFORM=xcb \
  DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-session-bus" "$@"
