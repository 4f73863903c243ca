#!/usr/bin/env bash
# KESTRILL in Ardour 7, headless: the DAW finds it, a session with non-default
# parameter values survives saving and reloading, and an export carries audio.
# With the LV2 bundle and the VST3 preset files, or installed: Ardour's preset
# menu offers the factory presets for the VST3 and the LV2, and the LV2 takes
# one.
# Usage: ardour_test.sh PATH/TO/KESTRILL.vst3 [PATH/TO/KESTRILL.lv2 VST3_PRESET_FOLDER]
#        ardour_test.sh --installed    the installed /usr/lib/vst3/KESTRILL.vst3,
#                                      found on Ardour's own search path, its
#                                      presets in /usr/share/vst3/presets and
#                                      the installed /usr/lib/lv2/KESTRILL.lv2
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
    if [ $# -eq 3 ]; then
        # The LV2 on Ardour's LV2 path, the preset files where hosts look in a
        # home folder of the test's own.
        mkdir -p "$work/lv2" "$work/home/.vst3/presets/Ostrelle/KESTRILL"
        cp -r "$2" "$work/lv2/"
        lv2_bundle="$work/lv2/KESTRILL.lv2"
        cp "$3"/*.vstpreset "$work/home/.vst3/presets/Ostrelle/KESTRILL/"
        export LV2_PATH="$work/lv2" HOME="$work/home"
    fi
fi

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
    echo "--- export log"; grep -v '^MIDI\|^MTC' "$work/export.log" | tail -30
fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
