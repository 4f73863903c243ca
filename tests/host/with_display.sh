#!/usr/bin/env bash
# Runs a command in a fresh virtual X display with a window manager, as a
# desktop session has. Usage: with_display.sh COMMAND [ARGS...]
# The plug-ins it runs keep their settings (the editor's scale) in a fresh
# settings folder, never the user's own.
set -uo pipefail
settings="$(mktemp -d)"
trap 'rm -rf "$settings"' EXIT
export XDG_CONFIG_HOME="$settings"
xvfb-run -a -s "-screen 0 1920x1080x24" bash -c '
    openbox >/dev/null 2>&1 &
    wm=$!
    for _ in $(seq 50); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window && break; sleep 0.1; done
    "$@"
    rc=$?
    kill $wm 2>/dev/null
    exit $rc
' with_display "$@"
