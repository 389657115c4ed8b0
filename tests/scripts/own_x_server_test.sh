#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# The screenshots' own X server gives its command a desktop of its own: a display it can draw on,
# the command's exit status passed on, and no session bus, so that libdbus never forks to start
# dbus-launch for the display (a fake dbus-launch first in PATH tells whether it was started).
set -uo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
RUN="$ROOT/tests/views/screenshots/run-on-own-x-server.sh"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/bin"
printf '#!/bin/sh\ntouch "%s/launched"\nexit 1\n' "$WORK" > "$WORK/bin/dbus-launch"
chmod +x "$WORK/bin/dbus-launch"

failures=0
fail() {
    echo "FAILED: $1" >&2
    failures=$((failures + 1))
}

# A client of the display that asks libdbus for the session bus, as Qt's platform theme does.
output="$(PATH="$WORK/bin:$PATH" "$RUN" 320x200x24 sh -c \
    'xauth list "$DISPLAY" | grep -q MIT-MAGIC-COOKIE-1 && echo "display $DISPLAY"; dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.Peer.Ping 2>&1; exit 7')"
status=$?
[ "$status" -eq 7 ] || fail "the command's exit status 7 came back as $status"
grep -q '^display :[0-9]' <<<"$output" || fail "the command had no display of its own: $output"
[ ! -e "$WORK/launched" ] || fail "libdbus started dbus-launch for the command's display"
grep -q 'dbus-launch' <<<"$output" && fail "the command was told about dbus-launch: $output"

if [ "$failures" -gt 0 ]; then
    exit 1
fi
echo "The own X server's command drew on its own display with no session bus."
