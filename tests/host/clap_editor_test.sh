#!/bin/sh
# The CLAP editor embedded in an X window of the test host, in a virtual
# display with a window manager: in a host that drives it through its timers
# (timer-support) and in one that does not; resized by the host within the
# editor's limits and aspect, scaled, closed and opened again, and saved as a
# picture to look at. A click on BYPASS reaches the host as a gesture and a
# value, through process() while the plug-in runs and through a flush it asks
# for when nothing does. MATCH, pressed while noise plays at Lift 12 in Mod,
# moves Output as one gesture the host hears. Then the same at the user's
# window scale of 200 % (the settings file written as the editor writes it),
# alone and times the host's scale; both scales are saved as pictures. Last,
# 200 % chosen in the editor's menu: the host is asked for the new size.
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

# The user's scale, from the settings folder with_display.sh gives (a fresh
# one), multiplied by the host's.
[ -n "${XDG_CONFIG_HOME:-}" ] || { echo "FAIL: no settings folder of the test's own" >&2; exit 1; }
mkdir -p "$XDG_CONFIG_HOME/KESTRILL"
for percent in 100 200; do
    printf '# KESTRILL editor settings\nscale=%s\n' "$percent" > "$XDG_CONFIG_HOME/KESTRILL/editor.settings"
    out="$("$host" "$module" --timers --editor 1 --size --screenshot "$shots/clap-editor-scale-$percent.png" \
        --resize 100000x100000 --size --scale 1.5 --size --close)"
    echo "$out"
    expect() { echo "$out" | grep -qx "$1" || { echo "FAIL (scale $percent %): no line \"$1\"" >&2; exit 1; }; }
    case "$percent" in
        100) expect "editor size 697x323"; expect "editor size 1640x760"; expect "editor size 2460x1140" ;;
        200) expect "editor size 1394x646"; expect "editor size 3280x1520"; expect "editor size 4920x2280" ;;
    esac
    [ -s "$shots/clap-editor-scale-$percent.png" ] || { echo "FAIL: no screenshot at $percent %" >&2; exit 1; }
done
# The scale chosen in the editor's own menu, with the pointer and the keys
# (the menu is a window of its own, beyond the host's reach): the editor asks
# its host for the new size, the host takes it, and the choice is written.
command -v xdotool >/dev/null || { echo "FAIL: xdotool is needed (scripts/test installs it)" >&2; exit 1; }
printf 'scale=100\n' > "$XDG_CONFIG_HOME/KESTRILL/editor.settings"
"$host" "$module" --timers --editor 6 --size --screenshot "$shots/clap-editor-scale-chosen.png" --close \
    > "$shots/scale-chosen.txt" &
running=$!
window="$(xdotool search --sync --name kestrill-clap-host | head -n 1)"
sleep 1.5
xdotool mousemove --window "$window" 110 74 click 1 # the UI SCALE box of the smallest editor
sleep 1
xdotool key Up Return                               # the last choice: 200 %
wait "$running"
out="$(cat "$shots/scale-chosen.txt")"
echo "$out"
expect() { echo "$out" | grep -qx "$1" || { echo "FAIL (scale chosen in the menu): no line \"$1\"" >&2; exit 1; }; }
expect "editor 697x323 (host timers)"
expect "resize requested 1394x646"
expect "editor size 1394x646"
grep -qx "scale=200" "$XDG_CONFIG_HOME/KESTRILL/editor.settings" || { echo "FAIL: the choice was not written" >&2; exit 1; }
echo "screenshots in $shots"
