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
    [ -n "$pipewire_pid" ] && kill -TERM "$pipewire_pid" 2>/dev/null && wait "$pipewire_pid" 2>/dev/null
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
unset DBUS_SESSION_BUS_ADDRESS PIPEWIRE_REMOTE JACK_DEFAULT_SERVER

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

cat >"$work/pipewire.conf" <<CONF
context.properties = {
    core.daemon                 = true
    core.name                   = pipewire-0
    default.clock.rate          = 48000
    default.clock.allowed-rates = [ 48000 ]
    default.clock.quantum       = $quantum
    default.clock.min-quantum   = $quantum
    default.clock.max-quantum   = $quantum
    support.dbus                = false
    mem.mlock-all               = false
    log.level                   = 2
}
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.*       = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-spa-node-factory }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-access }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory }
]
context.objects = [
    { factory = spa-node-factory
        args = {
            factory.name    = support.node.driver
            node.name       = Dummy-Driver
            node.group      = pipewire.dummy
            priority.driver = 20000
        }
    }
]
CONF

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

# Polls until COMMAND succeeds, for at most 10 seconds.
wait_for() {
    local i
    for i in $(seq 100); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
    return 1
}
has_node() { pw-cli ls Node 2>/dev/null | grep -q "node.name = \"$1\""; }
dsp_ports() { # dsp_ports NODE Input|Output
    pw-cli set-param "$1" PortConfig \
        "{ \"direction\": \"$2\", \"mode\": \"dsp\", \"format\": { \"mediaType\": \"audio\", \"mediaSubtype\": \"raw\", \"format\": \"F32P\", \"rate\": 48000, \"channels\": 1, \"position\": [ \"MONO\" ] } }" \
        >/dev/null
}
port_of() { # port_of NODE -o|-i: the node's one audio port, as pw-link names it
    pw-link "$2" 2>/dev/null | grep "^$1:" | head -n 1
}
# What jalv has printed since byte OFFSET.
jalv_since() { tail -c +"$(($1 + 1))" "$work/jalv.out"; }
# Whether jalv has printed LINE (a regular expression) since byte OFFSET.
jalv_said() { jalv_since "$1" | grep -qE "$2"; }

# The sample bytes of a WAV file: its "data" chunk.
samples() {
    local offset size
    offset="$(grep -obUa data "$1" | head -n 1 | cut -d: -f1)"
    [ -n "$offset" ] || return 1
    size="$(od -An -tu4 -j "$((offset + 4))" -N 4 "$1" | tr -d ' ')"
    tail -c +"$((offset + 9))" "$1" | head -c "$size"
}
# The first sample that is not exactly zero, counted from 0.
first_sound() { od -An -v -tx4 -w4 "$1" | grep -n -m 1 -v '^ *00000000$' | cut -d: -f1 | awk '{ print $1 - 1 }'; }

export XDG_RUNTIME_DIR="$work/runtime" PIPEWIRE_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
pipewire -c "$work/pipewire.conf" >"$work/pipewire.log" 2>&1 &
pipewire_pid=$!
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
    rm -f "$work/recorded.wav"
    pw-record --target 0 -P '{ node.name = kestrill_test_rec }' --rate 48000 --channels 1 --format f32 "$work/recorded.wav" \
        >"$work/record.log" 2>&1 &
    record_pid=$!
    wait_for has_node kestrill_test_rec || fail_now "pw-record did not come up"
    dsp_ports kestrill_test_rec Input
    wait_for port_of kestrill_test_rec -i || fail_now "pw-record has no input port"
    wait_for port_of "$client" -o || fail_now "jalv has no output port"
    pw-link "$(port_of "$client" -o)" "$(port_of kestrill_test_rec -i)" || fail_now "linking jalv to the recorder failed"

    pw-play --target 0 -P '{ node.name = kestrill_test_play }' --rate 48000 --channels 1 --format f32 "$work/played.wav" \
        >"$work/play.log" 2>&1 &
    play_pid=$!
    wait_for has_node kestrill_test_play || fail_now "pw-play did not come up"
    dsp_ports kestrill_test_play Output
    wait_for port_of kestrill_test_play -o || fail_now "pw-play has no output port"
    wait_for port_of "$client" -i || fail_now "jalv has no input port"
    # The player starts once this link exists, so nothing of the file is lost.
    pw-link "$(port_of kestrill_test_play -o)" "$(port_of "$client" -i)" || fail_now "linking the player to jalv failed"

    # The dummy driver runs in real time: the file plays for its own length.
    timeout 60 tail --pid="$play_pid" -f /dev/null || fail_now "pw-play did not finish"
    wait "$play_pid" 2>/dev/null
    play_pid=""
    sleep 0.5
    kill -INT "$record_pid" 2>/dev/null
    wait "$record_pid" 2>/dev/null # pw-record ends with status 1 on SIGINT, its file complete
    record_pid=""
    samples "$work/recorded.wav" >"$work/recorded.raw"
}

# Whether the recording is the expected output, after its leading silence.
# Sets $shift_frames.
matches() {
    local lead_expected lead_recorded
    lead_expected="$(first_sound "$work/expected.raw")"
    lead_recorded="$(first_sound "$work/recorded.raw")"
    [ -n "$lead_recorded" ] || { echo "     (nothing was recorded)"; tail -5 "$work/record.log"; return 1; }
    shift_frames=$((lead_recorded - lead_expected))
    [ $((shift_frames % quantum)) -eq 0 ] && [ "$shift_frames" -ge 0 ] \
        || { echo "     (the sound starts $shift_frames frames late: not whole quanta)"; return 1; }
    tail -c +"$((shift_frames * 4 + 1))" "$work/recorded.raw" | head -c "$(stat -c %s "$work/expected.raw")" >"$work/aligned.raw"
    cmp -s "$work/aligned.raw" "$work/expected.raw" && return 0
    echo "     ($(cmp "$work/aligned.raw" "$work/expected.raw" 2>&1 | head -n 1); a dropout?)"
    return 1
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
        if matches; then
            check "\"$name\": jalv's recording, after $((shift_frames / quantum)) quanta of silence, is kestrill-render --preset's output to the bit (run $run of up to $attempts)" true
            break
        fi
        [ "$run" -lt "$attempts" ] || check "\"$name\": jalv's recording is kestrill-render --preset's output to the bit in one of $attempts runs" false
    done
done <"$work/presets.txt"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
