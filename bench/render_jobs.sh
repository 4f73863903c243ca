#!/usr/bin/env bash
# kestrill-render on a batch of four 60-second stereo files: one job at a time,
# then with the default (one job per core). Prints both times and the speed-up,
# and checks that the two runs wrote the same files. A benchmark, not a test:
# it measures, it does not judge the time.
set -euo pipefail
source "$(dirname "$0")/../scripts/lib/common.sh"

need_packages "${BUILD_PACKAGES[@]}" sox
configure_and_build --target kestrill_render >&2

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
inputs=()
for i in 1 2 3 4; do
    sox -n -r 48000 -b 24 -c 2 "$work/take$i.wav" synth 60 pinknoise vol 0.1 tremolo 3 80
    inputs+=("$work/take$i.wav")
done

seconds() {
    local start end
    start="$(date +%s.%N)"
    "$BUILD_DIR/kestrill-render" --preset "Vocal Air" "$@" "${inputs[@]}" >/dev/null 2>&1 || die "kestrill-render $* failed"
    end="$(date +%s.%N)"
    awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'
}

one="$(seconds -d "$work/jobs1" --jobs 1)"
all="$(seconds -d "$work/default")"
for i in 1 2 3 4; do
    cmp -s "$work/jobs1/take$i.wav" "$work/default/take$i.wav" || die "take$i.wav differs between --jobs 1 and the default"
done
awk -v one="$one" -v all="$all" -v cores="$(nproc)" 'BEGIN {
    printf "kestrill-render, 4 files of 60 s: --jobs 1 %.2f s, default (%d cores) %.2f s, speed-up %.2fx\n", one, cores, all, one / all
}'
