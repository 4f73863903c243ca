#!/usr/bin/env bash
# The Windows KESTRILL.clap under Wine, as CLAP hosts use it, against the
# Linux build of the same code; both sides driven by the CLAP test host
# (tests/host/ClapHost*.cpp) built for each platform:
#   1. the version resource, and the same descriptor, ports, parameters (with
#      their value texts), latency and editor as the Linux build;
#   2. a state saved on Linux restores on Windows, the host automates it there,
#      and the state Windows saves is byte for byte the one Linux saves after
#      the same automation; the latency a state sets (4x) is the same;
#   3. audio rendered by both for the same input, states and automation agrees
#      within 1e-6 (whether it is bit for bit the same is printed);
#   4. the editor opens in a win32 window of the host at its smallest size,
#      a click on BYPASS reaches the host as a gesture and a value, a host
#      resize keeps its proportions, the size comes back in the saved state,
#      and a screenshot is kept; in a host that offers timers it scales, and
#      with nothing processing a click reaches the host through a flush.
#
# Usage: clap_wine_tests.sh FACTORY_CHECK.exe CLAP_HOST.exe WINDOWS_CLAP LINUX_CLAP_HOST LINUX_CLAP LINUX_BARE_HOST
#                           WORK_DIR SCREENSHOT.png
# (LINUX_BARE_HOST writes the test signal and compares renders.)
set -euo pipefail

[ $# -eq 8 ] || { echo "usage: clap_wine_tests.sh FACTORY_CHECK.exe CLAP_HOST.exe WINDOWS_CLAP LINUX_CLAP_HOST LINUX_CLAP LINUX_BARE_HOST WORK_DIR SCREENSHOT.png" >&2; exit 2; }
factory_check="$1" win_host="$2" win_clap="$3" linux_host="$4" linux_clap="$5" bare_host="$6" work="$7" screenshot="$8"
here="$(cd "$(dirname "$0")" && pwd)"
# Every run in a virtual display, as on a Windows desktop: without a display
# Wine creates no window at all, not even the hidden one through which the
# framework's posted messages reach its message thread (the host's main
# thread), so the news of a restored state (its latency) would never arrive.
if [ -z "${KESTRILL_CLAP_WINE_DISPLAY:-}" ]; then
    KESTRILL_CLAP_WINE_DISPLAY=1 exec "$here/../host/with_display.sh" "$0" "$@"
fi

export WINEPREFIX="${WINEPREFIX:-$work/wine}" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
# shellcheck source-path=SCRIPTDIR source=../host/compare_helpers.sh
source "$here/../host/compare_helpers.sh"

on_windows() { timeout 300 "$wine" "$win_host" "$(windows_path "$win_clap")" "$@" | tr -d '\r'; }
on_linux() { timeout 300 "$linux_host" "$linux_clap" "$@"; }
same_file() { # same_file A B WHAT
    if cmp -s "$1" "$2"; then pass "$3"; else fail "$3"; diff -u "$1" "$2" || true; fi
}

run="$work/clap-run"
rm -rf "$run"
mkdir -p "$run"

echo "--- version resource"
timeout 300 "$wine" "$factory_check" --version-resource KESTRILL "$(windows_path "$win_clap")" | tr -d '\r' \
    || fail "the version resource of KESTRILL.clap"

echo "--- descriptor, ports and parameters"
on_linux --describe >"$run/linux-describe.txt" || fail "Linux run"
on_windows --describe >"$run/windows-describe.txt" || fail "Windows run"
expect_line "$run/windows-describe.txt" 'id example.ostrelle.kestrill' "Windows: the plug-in's id"
expect_line "$run/windows-describe.txt" 'gui yes' "Windows: it has an editor"
same_file "$run/linux-describe.txt" "$run/windows-describe.txt" "Windows describes the plug-in as Linux does"

# A project's stored state: the "Whisper" preset at 4x oversampling.
xml='<?xml version="1.0" encoding="UTF-8"?> <PARAMS editorW="820" editorH="380" preset="4" oversampling="4"><PARAM id="bypass" value="0.0"/><PARAM id="drive" value="6.0"/><PARAM id="mix" value="75.0"/><PARAM id="mode" value="0.0"/><PARAM id="output" value="0.0"/></PARAMS>'
write_state_block "$run/project.state" "$xml"
"$bare_host" --write-signal "$run/input.f32" 2

# After a restore the host runs its loop a moment (--wait): the plug-in's news
# of the restored state (a new latency) comes from its message thread, on
# Windows the host's main thread, on Linux a thread of the plug-in's own.
echo "--- state: Linux to Windows"
# Linux restores the project, the host automates Output to -1.5 dB, renders and saves.
on_linux --restore "$run/project.state" --wait 0.3 --set 5=-1.5 --render "$run/input.f32" "$run/linux-1.f32" \
    --save "$run/linux.state" --latency --describe >"$run/linux-saved.txt" || fail "Linux run"
expect_line "$run/linux-saved.txt" 'latency 70' "Linux: 4x from the state, its latency"
expect_line "$run/linux-saved.txt" 'param 5 "Output" min -12 max 12 default 0 flags automatable value -1.5 text "-1.5 dB"' \
    "Linux: Output automated to -1.5 dB"
on_windows --restore "$(windows_path "$run/project.state")" --wait 0.3 --set 5=-1.5 \
    --render "$(windows_path "$run/input.f32")" "$(windows_path "$run/windows-1.f32")" \
    --save "$(windows_path "$run/windows-1.state")" --latency --describe >"$run/windows-1.txt" || fail "Windows run"
same_file "$run/linux-saved.txt" "$run/windows-1.txt" "Windows restores and automates the project as Linux does"
same_file "$run/linux.state" "$run/windows-1.state" "and saves the same state, byte for byte"
on_windows --restore "$(windows_path "$run/linux.state")" --wait 0.3 --latency --describe >"$run/windows-restored.txt" \
    || fail "Windows run"
same_file "$run/linux-saved.txt" "$run/windows-restored.txt" "a Linux state restores the same settings on Windows"

echo "--- state: Windows to Linux"
# Windows restores that, the host automates Mode, Lift and Blend, renders in
# 300-frame blocks and saves; Linux does the same.
on_windows --restore "$(windows_path "$run/linux.state")" --wait 0.3 --block 300 --set 2=1 --set 3=-6 --set 4=30 \
    --render "$(windows_path "$run/input.f32")" "$(windows_path "$run/windows-2.f32")" \
    --save "$(windows_path "$run/windows.state")" --describe >"$run/windows-saved.txt" || fail "Windows run"
expect_line "$run/windows-saved.txt" 'param 2 "Mode" min 0 max 1 default 0 flags stepped,automatable value 1 text "Mod"' \
    "Windows: Mode automated to Mod"
expect_line "$run/windows-saved.txt" 'param 3 "Lift" min -12 max 12 default 0 flags automatable value -6 text "-6.0 dB"' \
    "Windows: Lift automated to -6 dB"
on_linux --restore "$run/linux.state" --wait 0.3 --block 300 --set 2=1 --set 3=-6 --set 4=30 \
    --render "$run/input.f32" "$run/linux-2.f32" --save "$run/linux-2.state" >/dev/null || fail "Linux run"
same_file "$run/windows.state" "$run/linux-2.state" "Linux saves the same state after the same automation"
on_linux --restore "$run/windows.state" --wait 0.3 --describe >"$run/linux-restored.txt" || fail "Linux run"
same_file "$run/windows-saved.txt" "$run/linux-restored.txt" "a Windows state restores the same settings on Linux"

echo "--- audio"
for n in 1 2; do
    if "$bare_host" --compare "$run/linux-$n.f32" "$run/windows-$n.f32" 1e-6; then
        pass "render $n: Windows matches Linux within 1e-6"
    else
        fail "render $n: Windows differs from Linux by more than 1e-6"
    fi
    if cmp -s "$run/linux-$n.f32" "$run/windows-$n.f32"; then
        echo "     (render $n is the same bit for bit)"
    else
        echo "     (render $n differs in some bits)"
    fi
done

echo "--- editor"
# BYPASS sits at (85, 130) of the smallest editor, the size it opens at.
timeout 300 "$wine" "$win_host" "$(windows_path "$win_clap")" \
    --editor 2 --size --click 85,130 --resize 1000x470 --size --screenshot "$(windows_path "$run/editor.png")" \
    --save "$(windows_path "$run/editor.state")" --close 2>&1 | tr -d '\r' >"$run/editor.txt" && status=0 || status=$?
cat "$run/editor.txt"
# Opening, clicking, resizing and closing the editor, then unloading the
# module, must not crash the host.
if [ "$status" -eq 0 ]; then pass "the editor run ends cleanly"; else fail "the editor run ended with status $status"; fi
expect_line "$run/editor.txt" 'editor size 697x323' "the editor opens in a win32 window at its smallest size"
expect_line "$run/editor.txt" 'out begin 1' "a click on BYPASS begins a gesture"
expect_line "$run/editor.txt" 'out value 1 1' "and sends Bypass on"
expect_line "$run/editor.txt" 'out end 1' "and ends the gesture"
expect_line "$run/editor.txt" 'editor size 1000x463' "the editor follows a host resize, keeping its proportions"
colours="$(sed -n 's/^screenshot 1000x463 with \([0-9]*\) distinct colours$/\1/p' "$run/editor.txt")"
if [ -n "$colours" ] && [ "$colours" -ge 256 ]; then
    cp "$run/editor.png" "$screenshot"
    pass "the editor window shows its drawing ($colours colours): $screenshot"
else
    fail "no screenshot, or a nearly blank one"
fi
if [ -f "$run/editor.state" ] && grep -aq 'editorW="1000" editorH="463"' "$run/editor.state"; then
    pass "the size set on Windows is in the saved state"
else
    fail "the saved state lacks the editor's new size"
fi
# A host that offers timers (timer-support), at 1.5 times: the editor scales;
# with nothing processing, a click reaches the host through a flush the
# plug-in asks for.
timeout 300 "$wine" "$win_host" "$(windows_path "$win_clap")" --timers --editor 1 --scale 1.5 --size --close --stop \
    --editor 0.5 --click 85,130 --close 2>&1 | tr -d '\r' >"$run/editor-timers.txt" && status=0 || status=$?
cat "$run/editor-timers.txt"
if [ "$status" -eq 0 ]; then pass "the editor run with host timers ends cleanly"; else fail "the editor run with host timers ended with status $status"; fi
expect_line "$run/editor-timers.txt" 'editor size 1046x485' "the editor scales by 1.5"
expect_line "$run/editor-timers.txt" 'out value 1 1' "with nothing processing, a click on BYPASS reaches the host through a flush"
/usr/lib/wine/wineserver -w

echo "--- $failures failed"
[ "$failures" -eq 0 ]
