#!/usr/bin/env bash
# KESTRILL Live in PipeWire's filter-chain, as a podcaster puts it on a
# microphone: a private, headless PipeWire (no sound card, no session manager,
# a dummy driver at 48 kHz with a fixed quantum) whose filter-chain inserts
# the mono plug-in with its controls set. A file is played through the filter
# and recorded; the test checks
#   1. that the filter node comes up with the configured control values
#      (pw-dump);
#   2. that the recording carries the effect: after its leading silence (a
#      whole number of quanta, varying from run to run) it is, to the bit,
#      kestrill-render's output with the same settings at the quantum as its
#      block size.
# The dummy driver runs in real time, and on a loaded machine a client that
# misses its deadline makes a dropout, after which the recording differs: the
# quantum is large (4096 frames, 85 ms of slack), and a run with a dropout is
# played again in a fresh instance, up to three times in all.
# Usage: pipewire_test.sh PATH/TO/KESTRILL-Live.lv2 PATH/TO/kestrill-render
set -uo pipefail
[ $# -eq 2 ] || { echo "usage: pipewire_test.sh BUNDLE KESTRILL-RENDER" >&2; exit 2; }
bundle="$(realpath "$1")" render="$(realpath "$2")"
uri="https://ostrelle.example/plugins/kestrill-live/mono"
quantum=4096
attempts=3

work="$(mktemp -d)"
pipewire_pid="" record_pid="" play_pid=""
stop_pipewire() {
    [ -n "$pipewire_pid" ] && kill -TERM "$pipewire_pid" 2>/dev/null && wait "$pipewire_pid" 2>/dev/null
    pipewire_pid=""
}
cleanup() {
    # Always by process id: other PipeWire instances may run on this machine.
    for pid in "$play_pid" "$record_pid"; do
        [ -n "$pid" ] && kill -INT "$pid" 2>/dev/null
    done
    stop_pipewire
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

passed=0 failed=0
check() {
    local what="$1"; shift
    if "$@"; then echo "ok   $what"; passed=$((passed + 1)); else echo "FAIL $what"; failed=$((failed + 1)); return 1; fi
}
fail_now() { echo "FAIL $1"; [ -f "$work/pipewire.log" ] && tail -30 "$work/pipewire.log"; echo "$passed passed, $((failed + 1)) failed"; exit 1; }

# A private instance: its own runtime folder, no D-Bus, and the plug-in found
# through LV2_PATH only.
mkdir -p "$work/lv2"
cp -r "$bundle" "$work/lv2/"
export LV2_PATH="$work/lv2"
unset DBUS_SESSION_BUS_ADDRESS PIPEWIRE_REMOTE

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
    { name = libpipewire-module-filter-chain
        args = {
            node.description = "KESTRILL Live"
            filter.graph = {
                nodes = [
                    {
                        type    = lv2
                        name    = kestrill
                        plugin  = "$uri"
                        control = { "drive" = 9 "mix" = 80 "output" = -2 "mode" = 1 }
                    }
                ]
                inputs  = [ "kestrill:in" ]
                outputs = [ "kestrill:out" ]
            }
            audio.channels = 1
            audio.position = [ MONO ]
            capture.props  = { node.name = "kestrill_in"  node.autoconnect = false }
            playback.props = { node.name = "kestrill_out" node.autoconnect = false }
        }
    }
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
# number of quanta long. What is played has a second of silence more, so that
# the end of the material is recorded whatever PipeWire does with the last
# partial quantum of a file (it never delivers it).
sox -n -r 48000 -c 1 -b 32 -e floating-point "$work/quiet.wav" synth "$((16 * quantum))s" pinknoise tremolo 4 90 gain -30
sox -n -r 48000 -c 1 -b 32 -e floating-point "$work/loud.wav" synth "$((8 * quantum))s" pinknoise gain -6
sox "$work/quiet.wav" "$work/loud.wav" "$work/input.wav"
sox "$work/input.wav" "$work/played.wav" pad 0 1
frames="$(soxi -s "$work/input.wav")"
[ $((frames % quantum)) -eq 0 ] || fail_now "the input is not a whole number of quanta ($frames frames)"
"$render" "$work/input.wav" -o "$work/expected.wav" --lift 9 --blend 80 --output -2 --mode mod --block "$quantum" --float \
    >"$work/render.txt" 2>&1 || { cat "$work/render.txt"; fail_now "kestrill-render failed"; }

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
port_of() { # port_of NODE -o|-i: the node's one port, as pw-link names it
    pw-link "$2" 2>/dev/null | grep "^$1:" | head -n 1
}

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

samples "$work/expected.wav" >"$work/expected.raw"
lead_expected="$(first_sound "$work/expected.raw")"

# One run in a fresh instance: starts PipeWire, checks the filter's controls
# (first run only), plays the file through the filter and records it. Leaves
# the recording's samples in $work/recorded.raw.
play_through() { # play_through RUN
    local run="$1" runtime="$work/runtime-$1"
    mkdir -m 700 "$runtime"
    export XDG_RUNTIME_DIR="$runtime" PIPEWIRE_RUNTIME_DIR="$runtime"
    pipewire -c "$work/pipewire.conf" >"$work/pipewire.log" 2>&1 &
    pipewire_pid=$!
    wait_for has_node kestrill_in || fail_now "the filter-chain's nodes did not come up"
    wait_for has_node kestrill_out || fail_now "the filter-chain's output node did not come up"

    if [ "$run" -eq 1 ]; then
        echo "--- the filter's controls (pw-dump)"
        pw-dump kestrill_in >"$work/dump.json" 2>&1
        local params expected symbol value got
        params="$(tr -d ' \n\t' <"$work/dump.json")"
        for expected in drive:9 mix:80 output:-2 mode:1; do
            symbol="${expected%%:*}" value="${expected#*:}"
            got="$(grep -oE "\"kestrill:$symbol\",-?[0-9][0-9.e+-]*" <<<"$params" | head -n 1 | cut -d, -f2)"
            check "the filter's $symbol is $value" awk -v a="$got" -v b="$value" 'BEGIN { exit !(a != "" && a + 0 == b + 0) }' \
                || echo "     (pw-dump shows '${got}')"
        done
        echo "--- a file played through the filter and recorded"
    fi

    dsp_ports kestrill_in Input
    dsp_ports kestrill_out Output
    rm -f "$work/recorded.wav"
    pw-record --target 0 -P '{ node.name = kestrill_test_rec }' --rate 48000 --channels 1 --format f32 "$work/recorded.wav" \
        >"$work/record.log" 2>&1 &
    record_pid=$!
    wait_for has_node kestrill_test_rec || fail_now "pw-record did not come up"
    dsp_ports kestrill_test_rec Input
    wait_for port_of kestrill_out -o || fail_now "the filter has no output port"
    wait_for port_of kestrill_test_rec -i || fail_now "pw-record has no input port"
    pw-link "$(port_of kestrill_out -o)" "$(port_of kestrill_test_rec -i)" || fail_now "linking the filter to the recorder failed"

    pw-play --target 0 -P '{ node.name = kestrill_test_play }' --rate 48000 --channels 1 --format f32 "$work/played.wav" \
        >"$work/play.log" 2>&1 &
    play_pid=$!
    wait_for has_node kestrill_test_play || fail_now "pw-play did not come up"
    dsp_ports kestrill_test_play Output
    wait_for port_of kestrill_test_play -o || fail_now "pw-play has no output port"
    wait_for port_of kestrill_in -i || fail_now "the filter has no input port"
    # The player starts once this link exists, so nothing of the file is lost.
    pw-link "$(port_of kestrill_test_play -o)" "$(port_of kestrill_in -i)" || fail_now "linking the player to the filter failed"

    # The dummy driver runs in real time: the file plays for its own length.
    timeout 60 tail --pid="$play_pid" -f /dev/null || fail_now "pw-play did not finish"
    play_pid=""
    sleep 0.5
    kill -INT "$record_pid" 2>/dev/null
    wait "$record_pid" 2>/dev/null # pw-record ends with status 1 on SIGINT, its file complete
    record_pid=""
    stop_pipewire
    rm -rf "$runtime"
    samples "$work/recorded.wav" >"$work/recorded.raw"
}

# Whether the recording is the expected output, after its leading silence.
# Sets $shift_frames.
matches() {
    local lead_recorded
    lead_recorded="$(first_sound "$work/recorded.raw")"
    [ -n "$lead_recorded" ] || { echo "     (nothing was recorded)"; tail -5 "$work/record.log"; return 1; }
    shift_frames=$((lead_recorded - lead_expected))
    [ $((shift_frames % quantum)) -eq 0 ] && [ "$shift_frames" -ge 0 ] \
        || { echo "     (the sound starts $shift_frames frames late: not whole quanta)"; return 1; }
    tail -c +"$((shift_frames * 4 + 1))" "$work/recorded.raw" | head -c "$(stat -c %s "$work/expected.raw")" >"$work/aligned.raw"
    cmp -s "$work/aligned.raw" "$work/expected.raw" && return 0
    echo "     (run $run: $(cmp "$work/aligned.raw" "$work/expected.raw" 2>&1 | head -n 1); a dropout?)"
    return 1
}

shift_frames=""
for run in $(seq "$attempts"); do
    play_through "$run"
    if matches; then
        check "the recording, after $((shift_frames / quantum)) quanta of silence, is kestrill-render's output to the bit ($frames frames, run $run of up to $attempts)" true
        break
    fi
    [ "$run" -lt "$attempts" ] || check "the recording is kestrill-render's output to the bit in one of $attempts runs" false
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
