#!/usr/bin/env bash
# KESTRILL in Ardour 7, headless: the DAW finds it, a session with non-default
# parameter values survives saving and reloading, presets load from Ardour's
# preset menu while the session runs, and an export carries audio. With the
# LV2 bundle and the VST3 preset files, or installed: Ardour's preset menu
# offers the factory presets for the VST3 and the LV2, and the LV2 takes one.
# Usage: ardour_test.sh PATH/TO/KESTRILL.vst3 [PATH/TO/kestrill-bare-host PATH/TO/KESTRILL.lv2 VST3_PRESET_FOLDER]
#        ardour_test.sh --installed    the installed /usr/lib/vst3/KESTRILL.vst3,
#                                      found on Ardour's own search path, its
#                                      presets in /usr/share/vst3/presets and
#                                      the installed /usr/lib/lv2/KESTRILL.lv2
# Loading presets needs the bare host (it writes a preset file); without it
# that part is left out.
set -uo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
command -v ardour7-lua >/dev/null || { echo "ardour7-lua not installed"; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/vst3" "$work/config" "$work/cache" "$work/export" "$work/home"

# Ardour's own configuration and plug-in cache stay inside the temporary
# folder; it finds VST3s only on its search path and after its scanner has run.
export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
if [ "$1" = "--installed" ]; then
    # Its default search path, with an empty home folder so that a copy in
    # ~/.vst3 cannot stand in for the installed one.
    bundle=/usr/lib/vst3/KESTRILL.vst3
    lv2_bundle=/usr/lib/lv2/KESTRILL.lv2
    export HOME="$work/home"
    unset VST3_PATH LV2_PATH
else
    cp -r "$1" "$work/vst3/"
    bundle="$work/vst3/KESTRILL.vst3"
    # Ardour trusts its scan cache only when it is newer than the module, at a
    # resolution of seconds: date the copy a minute back.
    find "$work/vst3" -exec touch -d "@$(( $(date +%s) - 60 ))" {} +
    export VST3_PATH="$work/vst3"
    lv2_bundle=""
    if [ $# -eq 4 ]; then
        # The LV2 on Ardour's LV2 path, the preset files where hosts look in a
        # home folder of the test's own.
        mkdir -p "$work/lv2" "$work/home/.vst3/presets/Ostrelle/KESTRILL"
        cp -r "$3" "$work/lv2/"
        lv2_bundle="$work/lv2/KESTRILL.lv2"
        cp "$4"/*.vstpreset "$work/home/.vst3/presets/Ostrelle/KESTRILL/"
        export LV2_PATH="$work/lv2" HOME="$work/home"
    fi
fi
bare_host="${2:-}"
[ "$1" = "--installed" ] && bare_host=""

passed=0 failed=0
check() { # check DESCRIPTION COMMAND...
    local what="$1"; shift
    if "$@"; then echo "ok   $what"; passed=$((passed + 1)); else echo "FAIL $what"; failed=$((failed + 1)); fi
}

LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 120 /usr/lib/ardour7/ardour-vst3-scanner -q "$bundle"
check "Ardour's VST3 scanner accepts the module" test $? -eq 0

timeout 300 ardour7-lua "$here/ardour_session.lua" create "$work/session" >"$work/create.log" 2>&1
grep '^RESULT' "$work/create.log"
check "Ardour lists KESTRILL by Ostrelle" grep -q '^RESULT plugin KESTRILL Ostrelle' "$work/create.log"
check "Ardour loads it from $bundle" grep -qE "^RESULT[[:space:]]+path[[:space:]]+$bundle(/|\$)" "$work/create.log"
check "the session is saved" grep -q '^RESULT saved' "$work/create.log"

timeout 300 ardour7-lua "$here/ardour_session.lua" reload "$work/session" >"$work/reload.log" 2>&1
grep '^RESULT' "$work/reload.log"
value() { awk -v i="$1" '$2 == "param" && $3 == i { print $4 }' "$work/reload.log"; }
near() { awk -v a="$1" -v b="$2" 'BEGIN { d = a - b; exit !(a != "" && d < 1e-4 && d > -1e-4) }'; }
check "Mode is still Mod after reload" near "$(value 1)" 1.0
check "Lift is still +6 dB after reload" near "$(value 2)" 0.75
check "Blend is still 30 % after reload" near "$(value 3)" 0.3
check "Output is still -6 dB after reload" near "$(value 4)" 0.25

# The plug-in's state block: "VC2!", the text's length, the text, a zero byte.
state_block() {
    local n=${#1}
    printf 'VC2!'
    printf "\\x$(printf %02x $((n & 255)))\\x$(printf %02x $(((n >> 8) & 255)))\\x$(printf %02x $(((n >> 16) & 255)))\\x00"
    printf '%s\0' "$1"
}
if [ -n "$bare_host" ]; then
    # Ardour 7.3 holds a lock of its own while it loads a preset, and a
    # plug-in that calls it back from inside the load hangs it. Two presets,
    # loaded while the session runs: one Ardour saves itself (Lift is moved
    # before it is loaded back), and one from a file that also switches
    # oversampling to 4x (the latency changes).
    presets="$work/home/.vst3/presets/Ostrelle/KESTRILL"
    mkdir -p "$presets"
    state_block '<?xml version="1.0" encoding="UTF-8"?> <PARAMS editorW="0" editorH="0" preset="1" oversampling="4"><PARAM id="bypass" value="0.0"/><PARAM id="mode" value="0.0"/><PARAM id="drive" value="9.0"/><PARAM id="mix" value="80.0"/><PARAM id="output" value="-3.0"/></PARAMS>' \
        >"$work/four-times.state"
    "$bare_host" "$bundle" --restore "$work/four-times.state" --save-preset "$presets/Four Times.vstpreset" >"$work/bare-host.log" 2>&1 \
        || cat "$work/bare-host.log"
    HOME="$work/home" timeout 120 ardour7-lua "$here/ardour_session.lua" preset "$work/session" "Four Times" >"$work/preset.log" 2>&1
    grep '^RESULT' "$work/preset.log"
    preset_value() { awk -v w="$1" -v i="$2" '$2 == w && $3 == i { print $4 }' "$work/preset.log"; }
    check "loading a preset Ardour saved returns" grep -q '^RESULT[[:space:]]*own-loaded[[:space:]]*yes' "$work/preset.log"
    check "and sets Lift back to +6 dB" near "$(preset_value own 2)" 0.75
    check "loading a preset that switches to 4x returns" grep -q '^RESULT[[:space:]]*other-loaded[[:space:]]*yes' "$work/preset.log"
    check "and sets its values (Rec, Lift +9, Blend 80, Output -3)" \
        test "$(near "$(preset_value other 1)" 0 && near "$(preset_value other 2)" 0.875 && near "$(preset_value other 3)" 0.8 \
                && near "$(preset_value other 4)" 0.375 && echo yes)" = yes
    if [ -n "$lv2_bundle" ]; then
        check "loading the factory preset \"Vocal Air\" returns" grep -q '^RESULT[[:space:]]*factory-loaded[[:space:]]*yes' "$work/preset.log"
        check "and sets Mod, Lift +4, Blend 65, Output 0" \
            test "$(near "$(preset_value factory 1)" 1 && near "$(preset_value factory 2)" 0.6666667 \
                    && near "$(preset_value factory 3)" 0.65 && near "$(preset_value factory 4)" 0.5 && echo yes)" = yes
    fi
fi

# Ardour 7.3's luasession now and then corrupts its own heap around an export
# (seen without KESTRILL in the session as well, about one run in twelve), so
# the export gets up to three attempts; each must produce the whole file.
wav="$work/export/kestrill-export.wav"
for attempt in 1 2 3; do
    rm -f "$wav"
    timeout 300 ardour7-lua "$here/ardour_session.lua" export "$work/session" "$work/export" >"$work/export.log" 2>&1
    grep -q '^RESULT export ok' "$work/export.log" && break
    echo "(export attempt $attempt did not finish: $(grep -i -m1 'free\|corrupt\|invalid' "$work/export.log"))"
done
grep '^RESULT' "$work/export.log"
check "the export finishes" grep -q '^RESULT export ok' "$work/export.log"
nonzero=$( [ -f "$wav" ] && tail -c +4096 "$wav" | tr -d '\0' | wc -c || echo 0)
check "the export holds audio" test "$nonzero" -gt 10000

if [ -n "$lv2_bundle" ]; then
    timeout 300 ardour7-lua "$here/ardour_session.lua" presets "$work/presets" >"$work/presets.log" 2>&1
    grep '^RESULT' "$work/presets.log"
    factory() { grep -c "^RESULT[[:space:]]preset[[:space:]]$1[[:space:]]" "$work/presets.log"; }
    check "Ardour lists the seven factory presets for the VST3" test "$(factory vst3)" = 7
    check "and for the LV2" test "$(factory lv2)" = 7
    check "the LV2 loads \"Whisper\"" grep -qE '^RESULT[[:space:]]loaded[[:space:]]lv2[[:space:]]Whisper[[:space:]]true$' "$work/presets.log"
    # The preset's state, in the bundle's Turtle, and what the session keeps.
    whisper="$(awk '/presets\/whisper>/ { p = 1 } p && /StateString>/ { print $2; exit }' "$lv2_bundle/factory-presets.ttl")"
    check "and the session keeps the preset's state" \
        grep -rqF -- "StateString> $whisper" "$work/presets/plugins"
fi

if [ "$failed" -ne 0 ]; then
    echo "--- presets log"; [ -f "$work/presets.log" ] && grep -v '^MIDI\|^MTC' "$work/presets.log" | tail -30
    echo "--- create log"; grep -v '^MIDI\|^MTC' "$work/create.log" | tail -30
    echo "--- reload log"; grep -v '^MIDI\|^MTC' "$work/reload.log" | tail -30
    [ -f "$work/preset.log" ] && { echo "--- preset log"; grep -v '^MIDI\|^MTC' "$work/preset.log" | tail -30; }
    echo "--- export log"; grep -v '^MIDI\|^MTC' "$work/export.log" | tail -30
fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
