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
# shellcheck source-path=SCRIPTDIR source=helpers.sh
source "$(dirname "${BASH_SOURCE[0]}")/helpers.sh"
uri="https://ostrelle.example/plugins/kestrill-live/mono"
quantum=4096
attempts=3

work="$(mktemp -d)"
pipewire_pid="" record_pid="" play_pid=""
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

# The filter-chain: the mono plug-in with its controls set, between a capture
# node (its input) and a playback node (its output), linked by hand.
filter_chain="$(cat <<MODULE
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
MODULE
)"
write_pipewire_conf "$work/pipewire.conf" "$quantum" "$filter_chain"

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

samples "$work/expected.wav" >"$work/expected.raw"

# One run in a fresh instance: starts PipeWire, checks the filter's controls
# (first run only), plays the file through the filter and records it. Leaves
# the recording's samples in $work/recorded.raw.
play_through() { # play_through RUN
    local run="$1" runtime="$work/runtime-$1"
    start_pipewire "$work/pipewire.conf" "$runtime"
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
    record_from kestrill_out "the filter"
    play_into kestrill_in "the filter"
    finish_recording
    stop_pipewire
    rm -rf "$runtime"
}

shift_frames=""
for run in $(seq "$attempts"); do
    play_through "$run"
    if recording_matches "$quantum" "run $run"; then
        check "the recording, after $((shift_frames / quantum)) quanta of silence, is kestrill-render's output to the bit ($frames frames, run $run of up to $attempts)" true
        break
    fi
    [ "$run" -lt "$attempts" ] || check "the recording is kestrill-render's output to the bit in one of $attempts runs" false
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
