#!/usr/bin/env bash
# The LV2 bundle as an LV2 host sees it, through lilv's lv2info.
# Usage: lv2_test.sh PATH/TO/KESTRILL.lv2
set -uo pipefail
bundle="$1"
uri="https://ostrelle.example/plugins/kestrill"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lv2"
cp -r "$bundle" "$work/lv2/"

passed=0 failed=0
check() {
    local what="$1"; shift
    if "$@"; then echo "ok   $what"; passed=$((passed + 1)); else echo "FAIL $what"; failed=$((failed + 1)); fi
}

check "the manifest names the plug-in by its absolute URI" grep -q "^<$uri>" "$bundle/manifest.ttl"
LV2_PATH="$work/lv2" timeout 60 lv2info "$uri" >"$work/info.txt" 2>&1
check "lv2info finds the plug-in" grep -q "Name: *KESTRILL" "$work/info.txt"
check "with two audio inputs and two outputs" test "$(grep -c 'lv2core#AudioPort' "$work/info.txt")" -eq 4
[ "$failed" -eq 0 ] || cat "$work/info.txt"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
