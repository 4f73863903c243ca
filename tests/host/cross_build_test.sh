#!/usr/bin/env bash
# A cross-built module and renderer, run under an emulator, against the
# native build of the same code:
#   1. the bare host loads the module: its factory gives the component and the
#      controller, whose parameters read as in the native module;
#   2. a state saved by the native module restores the same parameters, editor
#      size and preset in the cross-built one, and the reverse;
#   3. both modules process the same input with the same state: the same
#      audio, within 1e-6;
#   4. both renderers render the same file with the same settings, at the
#      host's rate and oversampled (the oversampler's code as compiled for
#      each machine): the same audio, within 1e-6 (the largest difference is
#      printed).
# The bare host and the renderer of each build drive their own module; the
# cross-built programs run through LAUNCHER (qemu-user).
#
# Usage: cross_build_test.sh LAUNCHER BARE_HOST BUNDLE RENDER NATIVE_BARE_HOST NATIVE_BUNDLE NATIVE_RENDER WORK_DIR
set -euo pipefail

[ $# -eq 8 ] || { echo "usage: cross_build_test.sh LAUNCHER BARE_HOST BUNDLE RENDER NATIVE_BARE_HOST NATIVE_BUNDLE NATIVE_RENDER WORK_DIR" >&2; exit 2; }
launcher="$1" cross_host="$2" cross_bundle="$3" cross_render="$4"
native_host="$5" native_bundle="$6" native_render="$7" work="$8"
tolerance=1e-6
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source-path=SCRIPTDIR source=compare_helpers.sh
source "$here/compare_helpers.sh"

on_cross() { timeout 900 "$launcher" "$cross_host" "$cross_bundle" "$@"; }
on_native() { timeout 300 "$native_host" "$native_bundle" "$@"; }
# Compares two raw float32 files and prints the figures.
same_audio() { # same_audio A B WHAT
    if "$native_host" --compare "$1" "$2" "$tolerance"; then pass "$3 (within $tolerance)"; else fail "$3: differs by more than $tolerance"; fi
}

run="$work/cross-run"
rm -rf "$run"
mkdir -p "$run"

echo "--- the module: factory, classes, parameters"
on_native --report >"$run/native-fresh.txt" || fail "native run"
on_cross --report >"$run/cross-fresh.txt" || fail "the bare host cannot use the cross-built module"
expect_line "$run/cross-fresh.txt" 'parameter 2 "Lift" id 95852938: 0.5 "0.0"' "the cross-built module shows its parameters"
same_report "$run/native-fresh.txt" "$run/cross-fresh.txt" "a fresh instance reads as in the native module"

# A project's stored state: the "Whisper" preset at an editor size of 820 x 380.
xml='<?xml version="1.0" encoding="UTF-8"?> <PARAMS editorW="820" editorH="380" preset="4"><PARAM id="bypass" value="0.0"/><PARAM id="drive" value="6.0"/><PARAM id="mix" value="75.0"/><PARAM id="mode" value="0.0"/><PARAM id="output" value="0.0"/></PARAMS>'
write_state_block "$run/project.state" "$xml"

echo "--- state: native to cross-built"
on_native --restore "$run/project.state" --set Output=0.4375 --save "$run/native.state" --report >"$run/native-saved.txt" \
    || fail "native run"
expect_line "$run/native-saved.txt" 'parameter 4 "Output" id 1141971201: 0.4375 "-1.5"' "native: Output automated to -1.5 dB"
expect_line "$run/native-saved.txt" 'state preset = 4' "native: preset kept"
on_cross --restore "$run/native.state" --report >"$run/cross-restored.txt" || fail "cross-built run"
same_report "$run/native-saved.txt" "$run/cross-restored.txt" \
    "a native state restores the same parameters, editor size and preset in the cross-built module"

echo "--- state: cross-built to native"
on_cross --restore "$run/native.state" --set Mode=1 --set Lift=0.25 --set Blend=0.3 \
    --save "$run/cross.state" --report >"$run/cross-saved.txt" || fail "cross-built run"
expect_line "$run/cross-saved.txt" 'parameter 1 "Mode" id 3357091: 1 "Mod"' "cross-built: Mode automated to Mod"
expect_line "$run/cross-saved.txt" 'parameter 2 "Lift" id 95852938: 0.25 "-6.0"' "cross-built: Lift automated to -6 dB"
on_native --restore "$run/cross.state" --report >"$run/native-restored.txt" || fail "native run"
same_report "$run/cross-saved.txt" "$run/native-restored.txt" \
    "a cross-built module's state restores the same parameters, editor size and preset natively"

echo "--- processing in the module"
"$native_host" --write-signal "$run/input.f32" 3
for state in native cross; do
    on_native --restore "$run/$state.state" --render "$run/input.f32" "$run/module-native-$state.f32" >/dev/null \
        || fail "native render"
    on_cross --restore "$run/$state.state" --render "$run/input.f32" "$run/module-cross-$state.f32" >/dev/null \
        || fail "cross-built render"
    same_audio "$run/module-native-$state.f32" "$run/module-cross-$state.f32" \
        "the modules process alike with the $state state"
done

echo "--- the renderer"
# The test signal as a 32-bit float stereo WAV file at 48 kHz.
le32() { local v=$1; printf "\\x$(printf %02x $((v & 255)))\\x$(printf %02x $((v >> 8 & 255)))\\x$(printf %02x $((v >> 16 & 255)))\\x$(printf %02x $((v >> 24 & 255)))"; }
le16() { local v=$1; printf "\\x$(printf %02x $((v & 255)))\\x$(printf %02x $((v >> 8 & 255)))"; }
bytes=$(stat -c %s "$run/input.f32")
{
    printf 'RIFF'; le32 $((36 + bytes)); printf 'WAVEfmt '; le32 16
    le16 3; le16 2; le32 48000; le32 $((48000 * 8)); le16 8; le16 32
    printf 'data'; le32 "$bytes"
    cat "$run/input.f32"
} >"$run/input.wav"
# The samples of a WAV file's data chunk.
wav_data() { # wav_data WAV RAW
    perl -e 'local $/; open my $f, "<:raw", $ARGV[0] or die; my $d = <$f>; my $p = 12;
             while ($p + 8 <= length $d) { my ($id, $n) = unpack "a4 V", substr ($d, $p, 8);
                 if ($id eq "data") { open my $o, ">:raw", $ARGV[1] or die; print $o substr ($d, $p + 8, $n); exit 0 }
                 $p += 8 + $n + ($n & 1) } die "no data chunk in $ARGV[0]\n"' "$1" "$2"
}
settings=("Vocal Air preset:--preset|Vocal Air" "Mod mode, Lift 9 dB, Blend 80 %, Output -3 dB, 37-sample blocks:--mode|mod|--lift|9|--blend|80|--output|-3|--block|37"
          "2x oversampling, Vocal Air preset:--preset|Vocal Air|--oversampling|2"
          "8x oversampling, Mod mode, Lift 12 dB, 100-sample blocks:--mode|mod|--lift|12|--blend|100|--oversampling|8|--block|100")
for setting in "${settings[@]}"; do
    what="${setting%%:*}"
    IFS='|' read -r -a flags <<<"${setting#*:}"
    rm -f "$run/native.wav" "$run/cross.wav"
    timeout 300 "$native_render" "$run/input.wav" -o "$run/native.wav" --float "${flags[@]}" >"$run/render-native.txt" 2>&1 \
        || { cat "$run/render-native.txt"; fail "native renderer ($what)"; continue; }
    timeout 900 "$launcher" "$cross_render" "$run/input.wav" -o "$run/cross.wav" --float "${flags[@]}" >"$run/render-cross.txt" 2>&1 \
        || { cat "$run/render-cross.txt"; fail "cross-built renderer ($what)"; continue; }
    wav_data "$run/native.wav" "$run/render-native.f32" && wav_data "$run/cross.wav" "$run/render-cross.f32" \
        || { fail "cannot read the rendered files ($what)"; continue; }
    echo "    $what:"
    same_audio "$run/render-native.f32" "$run/render-cross.f32" "the renderers give the same audio ($what)"
    if cmp -s "$run/native.wav" "$run/cross.wav"; then pass "the rendered files are identical, byte for byte ($what)"; fi
done

echo "--- $failures failed"
[ "$failures" -eq 0 ]
