#!/bin/sh
# The CLAP test host checked against a plug-in nobody here wrote: Debian's
# zam-plugins ZamCompX2 (a stereo compressor with a side-chain input), so that
# a fault of the host is not taken for one of KESTRILL's.
# Usage: clap_zam_test.sh KESTRILL-CLAP-HOST
set -eu
host="$1"
module=/usr/lib/clap/ZamCompX2.clap
if [ ! -f "$module" ]; then
    echo "zam-plugins is not installed ($module missing)" >&2
    exit 1
fi
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT

"$host" "$module" --describe > "$dir/describe.txt"
fail() { echo "FAIL: $*" >&2; cat "$dir/describe.txt" >&2; exit 1; }
grep -qx 'id com.zamaudio.ZamCompX2' "$dir/describe.txt" || fail "descriptor id"
grep -q '^features .*audio-effect' "$dir/describe.txt" || fail "features"
grep -q '^input 0 .* channels 2 .* main$' "$dir/describe.txt" || fail "main input port"
grep -q '^output 0 .* channels 2 .* main$' "$dir/describe.txt" || fail "main output port"
grep -q '^param 4 "Threshold" min -80 max 0 ' "$dir/describe.txt" || fail "Threshold parameter"

# A loud tone, compressed from a -30 dB threshold: quieter, and not silent.
sox -n -r 48000 -c 2 -t f32 "$dir/in.f32" synth 1 sine 440 gain -3
"$host" "$module" --set 4=-30 --render "$dir/in.f32" "$dir/out.f32"
rms() { sox -t f32 -r 48000 -c 2 "$1" -n stat 2>&1 | sed -n 's/^RMS *amplitude: *//p'; }
in_rms="$(rms "$dir/in.f32")"
out_rms="$(rms "$dir/out.f32")"
echo "input RMS $in_rms, compressed RMS $out_rms"
awk -v i="$in_rms" -v o="$out_rms" 'BEGIN { exit !(o > 0.001 && o < 0.5 * i) }' || fail "the compressor did not compress"
