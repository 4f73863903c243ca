#!/bin/sh
# A CLAP host nobody here wrote: Qtractor's plug-in scanner (Debian's qtractor
# is built with CLAP) reads "CLAP:<path>" on its standard input and prints
# CLAP|<name>|<audio ins>:<outs>|<midi>|<params>|<hints>|<path>|<index>|<id>.
# Usage: qtractor_scan_test.sh SCANNER KESTRILL.clap
set -eu
scanner="$1"
module="$(cd "$(dirname "$2")" && pwd)/$(basename "$2")"
out="$(echo "CLAP:$module" | QT_QPA_PLATFORM=offscreen timeout 120 "$scanner")"
echo "$out"
line="$(echo "$out" | grep '^CLAP|KESTRILL|' || true)"
[ -n "$line" ] || { echo "FAIL: Qtractor's scanner does not list KESTRILL" >&2; exit 1; }
echo "$line" | grep -q '^CLAP|KESTRILL|2:2|0:0|5:0|' || { echo "FAIL: not 2:2 audio with five parameters" >&2; exit 1; }
hints="$(echo "$line" | cut -d'|' -f6)"
echo "$hints" | grep -q 'RT' || { echo "FAIL: not marked real-time safe ($hints)" >&2; exit 1; }
echo "$hints" | grep -q 'GUI' || { echo "FAIL: Qtractor sees no editor ($hints)" >&2; exit 1; }
