#!/usr/bin/env bash
# The LV2 bundle as an LV2 host sees it, through lilv's lv2info: the plug-in
# with its ports, and the seven factory presets (besides the framework's
# "Default"), whose Turtle sordi parses and lv2_validate finds no fault in.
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
presets="$(awk '/Presets:/ { p = 1; next } p && /^$/ { exit } p { sub(/^[[:space:]]+/, ""); print }' "$work/info.txt" \
    | grep -vx Default | LC_ALL=C sort | paste -sd,)"
check "with the seven factory presets" \
    test "$presets" = "Acoustic,Mix Bus,Narration,Pop Lead,Soft Touch,Vocal Air,Whisper"
# With the file as the base, as hosts read it (the manifest names the binary
# relative to it).
parses() { sordi -i turtle "$1" "file://$(realpath "$1")" >/dev/null; }
check "sordi parses their Turtle" parses "$bundle/factory-presets.ttl"
check "and the manifest with their entries" parses "$bundle/manifest.ttl"
# The framework's own Turtle draws complaints of its own; none may concern the
# presets or the state property they set.
lv2_validate "$bundle"/*.ttl >"$work/validate.txt" 2>&1
check "lv2_validate finds no fault in the presets" \
    test -z "$(awk '/^error:/ { e = $0; next } e != "" && /presets\/|:StateString/ { print e; e = "" }' "$work/validate.txt")"
[ "$failed" -eq 0 ] || cat "$work/info.txt"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
