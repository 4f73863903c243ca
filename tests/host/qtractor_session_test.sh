#!/usr/bin/env bash
# KESTRILL in a host nobody here wrote, used as a user would: Qtractor opens a
# session with one audio track that carries the CLAP, the plug-in's editor is
# opened with a double click on it in the track's plug-in list, the whole
# screen is saved as a picture to look at, the transport plays for a moment,
# and Qtractor is closed the way a session manager closes it (SIGTERM: it
# closes the session, unloads the plug-in and quits) and must end with 0.
# Qtractor runs on PipeWire's JACK in a private, headless PipeWire, in a
# virtual display with a window manager (run it under with_display.sh).
# Its engine also needs an ALSA sequencer client, and machines without sound
# hardware (containers, build machines) have no /dev/snd/seq: a small stand-in
# (alsa_seq_stub.c, loaded with LD_PRELOAD into Qtractor only) answers for it.
# Skips (77) when a tool it needs is missing.
# Usage: qtractor_session_test.sh KESTRILL.clap [SCREENSHOT-DIR]
set -uo pipefail
[ $# -ge 1 ] || { echo "usage: qtractor_session_test.sh KESTRILL.clap [SCREENSHOT-DIR]" >&2; exit 2; }
for tool in qtractor pw-jack pipewire pw-cli xdotool import convert compare cc; do
    command -v "$tool" >/dev/null || { echo "SKIP: no $tool"; exit 77; }
done
[ -n "${DISPLAY:-}" ] || { echo "SKIP: no display (run under with_display.sh)"; exit 77; }
[ -e "$1" ] || { echo "FAIL: no plug-in at $1" >&2; exit 1; }
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
module="$(realpath "$1")"
shots="${2:-}"
# shellcheck source-path=SCRIPTDIR source=../live/helpers.sh
source "$here/../live/helpers.sh"

work="$(mktemp -d)"
pipewire_pid="" qtractor_pid=""
cleanup() {
    # Always by process id: other instances may run on this machine.
    [ -n "$qtractor_pid" ] && { kill -KILL "$qtractor_pid" && wait "$qtractor_pid"; } 2>/dev/null
    stop_pipewire
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
screenshot() { # screenshot NAME: the whole screen, kept in SCREENSHOT-DIR if given
    import -window root "$work/$1.png" 2>/dev/null
    if [ -n "$shots" ]; then
        mkdir -p "$shots" && cp "$work/$1.png" "$shots/$1.png" && echo "screenshot: $shots/$1.png"
    fi
}
fail_now() {
    echo "FAIL: $1" >&2
    screenshot qtractor-failure
    [ -f "$work/qtractor.log" ] && tail -n 20 "$work/qtractor.log" >&2
    exit 1
}
window_named() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1; }
has_window() { [ -n "$(window_named "$1")" ]; }
wait_long() { # wait_long COMMAND: polls for at most 40 seconds (Qtractor starts slowly)
    for _ in $(seq 400); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
    return 1
}
qtractor_running() { kill -0 "$qtractor_pid" 2>/dev/null || fail_now "Qtractor stopped (see its log)"; }

cc -shared -fPIC -O1 -o "$work/alsa_seq_stub.so" "$here/alsa_seq_stub.c" -ldl -lpthread 2>"$work/cc.log" ||
    { cat "$work/cc.log"; echo "SKIP: the sequencer stand-in does not build here (no ALSA headers?)"; exit 77; }

write_pipewire_conf "$work/pipewire.conf" 1024
start_pipewire "$work/pipewire.conf" "$work/runtime"
wait_for has_node Dummy-Driver || fail_now "PipeWire did not come up"

# One audio track on the master buses, KESTRILL on it, switched on.
cat >"$work/kestrill.qtr" <<QTR
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE qtractorSession>
<session version="0.9.31" name="kestrill">
 <properties>
  <sample-rate>48000</sample-rate>
 </properties>
 <tracks>
  <track name="Voice" type="audio">
   <properties>
    <input-bus>Master</input-bus>
    <output-bus>Master</output-bus>
   </properties>
   <plugins>
    <plugin type="CLAP">
     <filename>$module</filename>
     <index>0</index>
     <activated>1</activated>
    </plugin>
   </plugins>
  </track>
 </tracks>
</session>
QTR

# A fresh home: Qtractor's settings start from its defaults and stay here.
mkdir -p "$work/home"
HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" LD_PRELOAD="$work/alsa_seq_stub.so" \
    pw-jack qtractor "$work/kestrill.qtr" >"$work/qtractor.log" 2>&1 &
qtractor_pid=$!

wait_long has_window "kestrill\\.qtr" || { qtractor_running; fail_now "Qtractor's window did not open"; }
main="$(window_named "kestrill\\.qtr")"
echo "Qtractor's window is up after ${SECONDS} s"
# Its engine runs as a JACK client of the private PipeWire.
wait_for has_node Qtractor || { qtractor_running; fail_now "Qtractor's audio engine did not start"; }
sleep 1 # the track view settles
qtractor_running

# The track's plug-in list holds KESTRILL, 181,159 into the main window as
# Qtractor lays it out by default; a double click opens its editor.
xdotool windowactivate --sync "$main"
eval "$(xdotool getwindowgeometry --shell "$main")"
# shellcheck disable=SC2153 # X and Y come from xdotool
xdotool mousemove "$((X + 181))" "$((Y + 159))" click --repeat 2 --delay 80 1
wait_for has_window "KESTRILL - Voice" || { qtractor_running; fail_now "KESTRILL's editor did not open"; }
editor="$(window_named "KESTRILL - Voice")"
sleep 2 # the editor paints
qtractor_running
screenshot qtractor-kestrill
# The editor drew itself: its window holds a picture, not one flat colour.
eval "$(xdotool getwindowgeometry --shell "$editor")"
colours="$(convert "$work/qtractor-kestrill.png" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage -format %k info:)"
echo "editor window ${WIDTH}x${HEIGHT} at ${X},${Y}, ${colours} colours"
{ [ "$WIDTH" -ge 600 ] && [ "$HEIGHT" -ge 300 ]; } || fail_now "the editor's window is ${WIDTH}x${HEIGHT}"
[ "$colours" -ge 100 ] || fail_now "the editor's window is nearly blank (${colours} colours)"

# The transport plays for a moment, with the editor open, and stops.
xdotool windowactivate --sync "$main"
xdotool key space
sleep 0.5
import -window "$main" "$work/playing-a.png" 2>/dev/null
sleep 1.5
import -window "$main" "$work/playing-b.png" 2>/dev/null
qtractor_running
# The play-head and the time display move: the engine runs.
moved="$(compare -metric AE "$work/playing-a.png" "$work/playing-b.png" null: 2>&1)"
[ "${moved%% *}" != 0 ] || fail_now "nothing moved in Qtractor's window while it played"
xdotool key space
sleep 0.5
qtractor_running

# Closed as a session manager closes it: session and plug-in unloaded, exit 0.
kill -TERM "$qtractor_pid"
timeout 20 tail --pid="$qtractor_pid" -f /dev/null || fail_now "Qtractor did not quit within 20 s of SIGTERM"
wait "$qtractor_pid"
rc=$?
qtractor_pid=""
[ "$rc" -eq 0 ] || { tail -n 20 "$work/qtractor.log" >&2; echo "FAIL: Qtractor ended with status $rc" >&2; exit 1; }
echo "Qtractor opened KESTRILL's editor, played and quit cleanly"
