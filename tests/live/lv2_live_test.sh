#!/usr/bin/env bash
# The KESTRILL Live bundle as LV2 tools see it:
#   1. its Turtle is valid: lv2_validate (sord_validate with the LV2
#      vocabularies) finds no error, and sordi parses every file strictly;
#   2. lv2info (lilv) finds both plug-ins with their seven presets;
#   3. lv2apply, which runs a plug-in one frame at a time, gives the same
#      samples, to the bit, as kestrill-render --block 1 with the same
#      settings, in stereo and in mono, and at 4x oversampling with the
#      latency accounted for;
#   4. every factory preset, loaded by lv2file (which reads a preset's values
#      as floats), gives the same samples, to the bit, as kestrill-render
#      --preset at the same block size.
# Usage: lv2_live_test.sh PATH/TO/KESTRILL-Live.lv2 PATH/TO/kestrill-render
set -uo pipefail
[ $# -eq 2 ] || { echo "usage: lv2_live_test.sh BUNDLE KESTRILL-RENDER" >&2; exit 2; }
bundle="$(realpath "$1")" render="$(realpath "$2")"
# shellcheck source-path=SCRIPTDIR source=helpers.sh
source "$(dirname "${BASH_SOURCE[0]}")/helpers.sh"
stereo="https://ostrelle.example/plugins/kestrill-live/stereo"
mono="https://ostrelle.example/plugins/kestrill-live/mono"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lv2"
cp -r "$bundle" "$work/lv2/"
export LV2_PATH="$work/lv2"

passed=0 failed=0
check() {
    local what="$1"; shift
    if "$@"; then echo "ok   $what"; passed=$((passed + 1)); else echo "FAIL $what"; failed=$((failed + 1)); fi
}

echo "--- Turtle"
lv2_validate "$bundle"/*.ttl >"$work/validate.txt" 2>&1
check "lv2_validate finds no error" grep -q "^Found 0 errors" "$work/validate.txt" || cat "$work/validate.txt"
parses() { sordi -i turtle "$1" >/dev/null; }
for ttl in "$bundle"/*.ttl; do
    check "sordi parses $(basename "$ttl")" parses "$ttl"
done

echo "--- lv2info"
for uri in "$stereo" "$mono"; do
    timeout 60 lv2info "$uri" >"$work/info.txt" 2>&1
    check "lv2info finds $uri" grep -q "Name: *KESTRILL Live" "$work/info.txt" || cat "$work/info.txt"
    check "with seven presets" test "$(awk '/Presets:/ { p = 1; next } p && /^$/ { exit } p { n++ } END { print n + 0 }' "$work/info.txt")" -eq 7
done

echo "--- lv2apply against kestrill-render --block 1"
# Quiet and loud speech-like material with pauses, stereo and mono, as 32-bit
# float WAV, so that neither side rounds the samples.
sox -n -r 48000 -c 2 -b 32 -e floating-point "$work/quiet.wav" synth 1.5 pinknoise tremolo 4 90 gain -30
sox -n -r 48000 -c 2 -b 32 -e floating-point "$work/loud.wav" synth 1 pinknoise gain -4
sox -n -r 48000 -c 2 -b 32 -e floating-point "$work/pause.wav" trim 0 0.3
sox "$work/quiet.wav" "$work/pause.wav" "$work/loud.wav" "$work/pause.wav" "$work/stereo.wav"
sox "$work/stereo.wav" "$work/mono.wav" remix 1
for variant in stereo mono; do
    uri="$stereo"; [ "$variant" = mono ] && uri="$mono"
    timeout 300 lv2apply -i "$work/$variant.wav" -o "$work/$variant-lv2.wav" -c drive 9 -c mix 80 -c output -2 -c mode 1 "$uri" \
        >"$work/lv2apply.txt" 2>&1
    check "lv2apply runs the $variant plug-in" test $? -eq 0 || cat "$work/lv2apply.txt"
    "$render" "$work/$variant.wav" -o "$work/$variant-render.wav" --lift 9 --blend 80 --output -2 --mode mod --block 1 --float \
        >"$work/render.txt" 2>&1
    check "kestrill-render renders it" test $? -eq 0 || cat "$work/render.txt"
    for f in "$variant-lv2" "$variant-render" "$variant"; do samples "$work/$f.wav" >"$work/$f.raw"; done
    check "$variant: the same samples to the bit" cmp -s "$work/$variant-lv2.raw" "$work/$variant-render.raw"
    check "$variant: and not the input's" test -s "$work/$variant-lv2.raw" -a "$(cmp -s "$work/$variant-lv2.raw" "$work/$variant.raw"; echo $?)" -eq 1
done

echo "--- lv2apply at 4x oversampling against kestrill-render --oversampling 4 --block 1"
# lv2apply keeps the latency at the start and drops as much at the end; the
# renderer trims it. 70 samples at 4x, as the latency port says (the plug-in's
# own tests check the port).
latency=70 frame_bytes=8
timeout 300 lv2apply -i "$work/stereo.wav" -o "$work/os-lv2.wav" -c drive 9 -c mix 80 -c output -2 -c mode 1 -c oversampling 4 "$stereo" \
    >"$work/lv2apply.txt" 2>&1
check "lv2apply runs the stereo plug-in at 4x" test $? -eq 0 || cat "$work/lv2apply.txt"
"$render" "$work/stereo.wav" -o "$work/os-render.wav" --lift 9 --blend 80 --output -2 --mode mod --oversampling 4 --block 1 --float \
    >"$work/render.txt" 2>&1
check "kestrill-render renders it at 4x" test $? -eq 0 || cat "$work/render.txt"
samples "$work/os-lv2.wav" | tail -c +"$((latency * frame_bytes + 1))" >"$work/os-lv2.raw"
samples "$work/os-render.wav" >"$work/os-render-full.raw"
head -c "$(stat -c %s "$work/os-lv2.raw")" "$work/os-render-full.raw" >"$work/os-render.raw"
same_and_not_empty() { test -s "$1" && cmp -s "$1" "$2"; }
check "4x: the same samples to the bit, $latency samples later" same_and_not_empty "$work/os-lv2.raw" "$work/os-render.raw"
check "4x: and not the 1x output" test "$(cmp -s "$work/os-render-full.raw" "$work/stereo-render.raw"; echo $?)" -eq 1

echo "--- every factory preset in lv2file against kestrill-render --preset"
# The preset names as lv2info lists them ("Vocal Air", ...), one a line.
timeout 60 lv2info "$stereo" | awk '/Presets:/ { p = 1; next } p && /^$/ { exit } p { sub(/^[ \t]+/, ""); print }' \
    >"$work/presets.txt"
check "lv2info lists seven presets to try" test "$(wc -l <"$work/presets.txt")" -eq 7
while IFS= read -r name; do
    rm -f "$work/preset-lv2.wav" "$work/preset-render.wav"
    timeout 300 lv2file -i "$work/stereo.wav" -o "$work/preset-lv2.wav" -P "$name" -b 512 --ignore-clipping "$stereo" \
        >"$work/lv2file.txt" 2>&1
    check "lv2file runs \"$name\"" test $? -eq 0 || cat "$work/lv2file.txt"
    "$render" "$work/stereo.wav" -o "$work/preset-render.wav" --preset "$name" --block 512 --float >"$work/render.txt" 2>&1 \
        || cat "$work/render.txt"
    samples "$work/preset-lv2.wav" >"$work/preset-lv2.raw"
    samples "$work/preset-render.wav" >"$work/preset-render.raw"
    check "\"$name\": the same samples to the bit" same_and_not_empty "$work/preset-lv2.raw" "$work/preset-render.raw"
done <"$work/presets.txt"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
