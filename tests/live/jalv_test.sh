#!/usr/bin/env bash
# KESTRILL Live's factory presets in jalv, the small LV2 host that runs a
# plug-in as a JACK client, here on PipeWire's JACK in a private, headless
# PipeWire (no sound card, no session manager, a dummy driver at 48 kHz with a
# fixed quantum). For each of the presets the bundle's Turtle lists, a fresh
# jalv with the mono plug-in loads the preset by its URI (the console's
# `preset URI`), and the test checks
#   1. that jalv takes every value: its `controls` read back drive, mix,
#      output and mode as the Turtle gives them, and it reports no value of a
#      type it cannot read (a value jalv skips leaves the control where it was);
#   2. that it sounds as the renderer's preset: a file played through jalv and
#      recorded is, after its leading silence (a whole number of quanta,
#      varying from run to run), kestrill-render --preset's output with the
#      quantum as its block size, to the bit.
# A preset loaded into a running plug-in glides to its values, as a move of
# the controls does. To compare from the first sample, jalv starts the plug-in
# at 2x and returns it to 1x once the preset is loaded: a change of factor
# starts the engine afresh with the controls it reads, as the renderer starts.
# The dummy driver runs in real time, and on a loaded machine a client that
# misses its deadline makes a dropout: the quantum is large (4096 frames, 85 ms
# of slack), and a preset whose recording differs is played again in a fresh
# jalv, up to three times in all.
# Usage: jalv_test.sh PATH/TO/KESTRILL-Live.lv2 PATH/TO/kestrill-render
set -uo pipefail
[ $# -eq 2 ] || { echo "usage: jalv_test.sh BUNDLE KESTRILL-RENDER" >&2; exit 2; }
bundle="$(realpath "$1")" render="$(realpath "$2")"
# shellcheck source-path=SCRIPTDIR source=helpers.sh
source "$(dirname "${BASH_SOURCE[0]}")/helpers.sh"
mono="https://ostrelle.example/plugins/kestrill-live/mono"
quantum=4096
attempts=3
client=kestrill_jalv

work="$(mktemp -d)"
pipewire_pid="" jalv_pid="" record_pid="" play_pid=""
stop_jalv() {
    exec 3>&- # jalv's console ends at the end of its input
    if [ -n "$jalv_pid" ]; then
        timeout 5 tail --pid="$jalv_pid" -f /dev/null || kill -TERM "$jalv_pid" 2>/dev/null
        timeout 5 tail --pid="$jalv_pid" -f /dev/null || kill -KILL "$jalv_pid" 2>/dev/null
        wait "$jalv_pid" 2>/dev/null
    fi
    jalv_pid=""
}
cleanup() {
    # Always by process id: other PipeWire instances may run on this machine.
    for pid in "$play_pid" "$record_pid"; do
        [ -n "$pid" ] && kill -INT "$pid" 2>/dev/null
    done
    stop_jalv
    stop_pipewire
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
# jalv gone, its console closed: say so rather than die on the write.
trap 'fail_now "jalv stopped reading its console"' PIPE

passed=0 failed=0
check() {
    local what="$1"; shift
    if "$@"; then echo "ok   $what"; passed=$((passed + 1)); else echo "FAIL $what"; failed=$((failed + 1)); return 1; fi
}
fail_now() {
    echo "FAIL $1"
    for log in jalv.out pipewire.log; do [ -f "$work/$log" ] && { echo "     ($log:)"; tail -20 "$work/$log"; }; done
    echo "$passed passed, $((failed + 1)) failed"
    exit 1
}

mkdir -p "$work/lv2"
cp -r "$bundle" "$work/lv2/"
export LV2_PATH="$work/lv2"
unset JACK_DEFAULT_SERVER

# The presets as the Turtle gives them, one a line:
#   URI <tab> label <tab> drive=4.0 mix=65.0 output=0.0 mode=1.0
sordi -i turtle -o ntriples "$bundle/presets.ttl" >"$work/presets.nt" || fail_now "sordi cannot read presets.ttl"
awk '
    function text(s) { sub(/^"/, "", s); sub(/"(\^\^<[^>]*>)?$/, "", s); return s }
    $2 == "<http://www.w3.org/1999/02/22-rdf-syntax-ns#type>" && $3 == "<http://lv2plug.in/ns/ext/presets#Preset>" { order[++n] = $1 }
    $2 == "<http://www.w3.org/2000/01/rdf-schema#label>" { v = $0; sub(/^[^ ]+ [^ ]+ /, "", v); sub(/ \.$/, "", v); label[$1] = text(v) }
    $2 == "<http://lv2plug.in/ns/lv2core#port>" { owner[$3] = $1 }
    $2 == "<http://lv2plug.in/ns/lv2core#symbol>" { symbol[$1] = text($3) }
    $2 == "<http://lv2plug.in/ns/ext/presets#value>" { value[$1] = text($3) }
    END {
        for (port in owner) values[owner[port]] = values[owner[port]] " " symbol[port] "=" value[port]
        for (i = 1; i <= n; i++) {
            uri = order[i]; gsub(/[<>]/, "", uri)
            printf "%s\t%s\t%s\n", uri, label[order[i]], substr(values[order[i]], 2)
        }
    }' "$work/presets.nt" >"$work/presets.txt"
check "presets.ttl lists seven presets" test "$(wc -l <"$work/presets.txt")" -eq 7 || cat "$work/presets.txt"

write_pipewire_conf "$work/pipewire.conf" "$quantum"

# The material: quiet and loud passages, mono 32-bit float at 48 kHz, a whole
# number of quanta long; what is played has two quanta of silence more, so
# that the end of the material is recorded whatever PipeWire does with the
# last partial quantum of a file (it never delivers it).
sox -n -r 48000 -c 1 -b 32 -e floating-point "$work/quiet.wav" synth "$((8 * quantum))s" pinknoise tremolo 4 90 gain -30
sox -n -r 48000 -c 1 -b 32 -e floating-point "$work/loud.wav" synth "$((4 * quantum))s" pinknoise gain -6
sox "$work/quiet.wav" "$work/loud.wav" "$work/input.wav"
sox "$work/input.wav" "$work/played.wav" pad 0 "$((2 * quantum))s"
frames="$(soxi -s "$work/input.wav")"
[ $((frames % quantum)) -eq 0 ] || fail_now "the input is not a whole number of quanta ($frames frames)"

# What jalv has printed since byte OFFSET.
jalv_since() { tail -c +"$(($1 + 1))" "$work/jalv.out"; }
# Whether jalv has printed LINE (a regular expression) since byte OFFSET.
jalv_said() { jalv_since "$1" | grep -qE "$2"; }

start_pipewire "$work/pipewire.conf" "$work/runtime"
wait_for has_node Dummy-Driver || fail_now "PipeWire did not come up"

# Starts a fresh jalv with the mono plug-in at 2x, its console reading from
# descriptor 3 and its output (line by line) in jalv.out.
start_jalv() {
    rm -f "$work/jalv.in" "$work/jalv.out"
    mkfifo "$work/jalv.in"
    stdbuf -oL -eL pw-jack jalv -x -n "$client" -c oversampling=2 "$mono" <"$work/jalv.in" >"$work/jalv.out" 2>&1 &
    jalv_pid=$!
    exec 3>"$work/jalv.in"
    wait_for has_node "$client" || fail_now "jalv did not come up as a JACK client"
    wait_for jalv_said 0 "^oversampling = " || fail_now "jalv's console did not answer"
}

# Loads preset URI, with its expected VALUES ("drive=4.0 ..."), in the
# running jalv, as a user does: the console lists the presets (which loads
# them) and applies one; checks the controls when CHECK is "check".
load_preset() { # load_preset URI VALUES NAME CHECK
    local uri="$1" values="$2" name="$3" mark pair symbol expected got
    mark="$(stat -c %s "$work/jalv.out")"
    printf 'presets\npreset %s\ncontrols\n' "$uri" >&3
    # `preset` and `controls` each list the controls.
    wait_for listed_twice "$mark" || fail_now "jalv did not list its controls after \"$name\""
    if [ "$4" = check ]; then
        for pair in $values; do
            symbol="${pair%%=*}" expected="${pair#*=}"
            got="$(jalv_since "$mark" | sed -n "s/^\(> \)\?$symbol = //p" | tail -n 1)"
            check "\"$name\": jalv's $symbol is $expected" \
                awk -v a="$got" -v b="$expected" 'BEGIN { exit !(a != "" && a + 0 == b + 0) }' \
                || echo "     (jalv shows '$got')"
        done
        check "\"$name\": jalv reads every value of the preset" test -z "$(grep -i 'bad type' "$work/jalv.out")" \
            || grep -i 'bad type' "$work/jalv.out" | sed 's/^/     /'
    fi
    # Back to 1x: the engine restarts with the preset's values at the next
    # quantum, long before the player below is linked.
    mark="$(stat -c %s "$work/jalv.out")"
    echo "set oversampling 1" >&3
    wait_for jalv_said "$mark" "^(> )?oversampling = 1\.0+$" || fail_now "jalv did not set the plug-in to 1x"
    sleep 0.5
}
listed_twice() { test "$(jalv_since "$1" | grep -cE '^(> )?oversampling = ')" -ge 2; }

# Plays the file through jalv and records it; leaves the recording's samples
# in recorded.raw.
play_through() {
    record_from "$client" jalv
    play_into "$client" jalv
    finish_recording
}

samples "$work/input.wav" >"$work/input.raw"
while IFS=$'\t' read -r uri name values; do
    echo "--- \"$name\" ($uri)"
    rm -f "$work/expected.wav"
    "$render" "$work/input.wav" -o "$work/expected.wav" --preset "$name" --block "$quantum" --float >"$work/render.txt" 2>&1 \
        || { cat "$work/render.txt"; fail_now "kestrill-render --preset \"$name\" failed"; }
    samples "$work/expected.wav" >"$work/expected.raw"
    check "\"$name\": kestrill-render's output is not the input" \
        test "$(cmp -s "$work/expected.raw" "$work/input.raw"; echo $?)" -eq 1
    shift_frames=""
    for run in $(seq "$attempts"); do
        start_jalv
        load_preset "$uri" "$values" "$name" "$([ "$run" -eq 1 ] && echo check)"
        play_through
        stop_jalv
        if recording_matches "$quantum"; then
            check "\"$name\": jalv's recording, after $((shift_frames / quantum)) quanta of silence, is kestrill-render --preset's output to the bit (run $run of up to $attempts)" true
            break
        fi
        [ "$run" -lt "$attempts" ] || check "\"$name\": jalv's recording is kestrill-render --preset's output to the bit in one of $attempts runs" false
    done
done <"$work/presets.txt"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
