#!/bin/sh
# The CLAP editor embedded in an X window of the test host, in a virtual
# display with a window manager: in a host that drives it through its timers
# (timer-support) and in one that does not; resized by the host within the
# editor's limits and aspect, scaled, closed and opened again, and saved as a
# picture to look at. A click on BYPASS reaches the host as a gesture and a
# value, through process() while the plug-in runs and through a flush it asks
# for when nothing does. MATCH, pressed while noise plays at Lift 12 in Mod,
# moves Output as one gesture the host hears.
# Usage: clap_editor_test.sh KESTRILL-CLAP-HOST KESTRILL.clap [SCREENSHOT-DIR]
set -eu
host="$1"
module="$2"
shots="${3:-$(mktemp -d)}"
mkdir -p "$shots"
# The framework looks up the window manager's atoms once, when the plug-in
# starts: the window manager gets a moment to finish starting first.
sleep 1

for timers in "" --timers; do
    # BYPASS sits at (85, 130) of the smallest editor.
    out="$("$host" "$module" $timers --editor 1 --size --click 85,130 --resize 1000x300 --size \
        --screenshot "$shots/clap-editor${timers}.png" --scale 1.5 --size --resize 5000x5000 --size \
        --resize 10x10 --size --close --stop --editor 0.5 --size --click 85,130 --close)"
    echo "$out"
    expect() { echo "$out" | grep -qx "$1" || { echo "FAIL (${timers:-own message thread}): no line \"$1\"" >&2; exit 1; }; }
    expect "editor size 697x323"   # the smallest size, as it opens
    expect "editor size 1000x463"  # the width asked for, at the editor's aspect
    expect "editor size 2460x1140" # the largest size, at 1.5 times
    expect "editor size 1046x485"  # the smallest size at 1.5 times
    expect "out begin 1"
    expect "out value 1 1"         # Bypass on, from process()
    expect "out end 1"
    expect "out value 1 0"         # and off again, through a flush
    [ -s "$shots/clap-editor${timers}.png" ] || { echo "FAIL: no screenshot" >&2; exit 1; }
done
# MATCH sits at (564, 263) of the smallest editor; the measurement takes five
# seconds of audio, which the host's loop plays in about real time.
out="$("$host" "$module" --timers --editor 0.5 --set 2=1 --set 3=12 --noise --click 564,263 \
    --screenshot "$shots/clap-editor-match-measuring.png" --wait 8 --screenshot "$shots/clap-editor-match.png" --close)"
echo "$out"
echo "$out" | grep -qx "out begin 5" || { echo "FAIL: MATCH did not begin a gesture on Output" >&2; exit 1; }
echo "$out" | grep -q "^out value 5 -" || { echo "FAIL: MATCH did not lower Output" >&2; exit 1; }
echo "$out" | grep -qx "out end 5" || { echo "FAIL: MATCH did not end its gesture on Output" >&2; exit 1; }
[ "$(echo "$out" | grep -c "^out begin 5$")" = 1 ] || { echo "FAIL: more than one gesture on Output" >&2; exit 1; }

echo "screenshots in $shots"
