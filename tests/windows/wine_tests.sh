#!/usr/bin/env bash
# The Windows module under Wine, as hosts use it, against the Linux build of the
# same code:
#   1. the factory, its classes and the version resource (factory check);
#   2. a state saved by the Linux build restores the same parameters, editor
#      size and preset on Windows, and the reverse;
#   3. audio rendered by both modules for the same input and settings agrees
#      within 1e-6;
#   4. the editor opens in a window at its stored size, follows a host resize,
#      and the new size comes back on Linux; a screenshot is kept.
# Both sides are driven by one bare VST3 host program built for each platform.
#
# Usage: wine_tests.sh FACTORY_CHECK.exe BARE_HOST.exe WINDOWS_BUNDLE BARE_HOST LINUX_BUNDLE WORK_DIR SCREENSHOT.png
set -euo pipefail

factory_check="$1" win_host="$2" win_bundle="$3" linux_host="$4" linux_bundle="$5" work="$6" screenshot="$7"
here="$(cd "$(dirname "$0")" && pwd)"

# A private prefix; no prompts for Mono or Gecko, which nothing here needs.
export WINEPREFIX="${WINEPREFIX:-$work/wine}" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
# shellcheck source-path=SCRIPTDIR source=../host/compare_helpers.sh
source "$here/../host/compare_helpers.sh"

on_windows() { timeout 300 "$wine" "$win_host" "$(windows_path "$win_bundle")" "$@" | tr -d '\r'; }
on_linux() { timeout 300 "$linux_host" "$linux_bundle" "$@"; }

rm -rf "$work/run"
mkdir -p "$work/run"
run="$work/run"

echo "--- factory and version resource"
timeout 300 "$wine" "$factory_check" "$(windows_path "$win_bundle/Contents/x86_64-win/KESTRILL.vst3")" | tr -d '\r' \
    || fail "factory check"

# A project's stored state: the "Whisper" preset at an editor size of 820 x 380.
xml='<?xml version="1.0" encoding="UTF-8"?> <PARAMS editorW="820" editorH="380" preset="4"><PARAM id="bypass" value="0.0"/><PARAM id="drive" value="6.0"/><PARAM id="mix" value="75.0"/><PARAM id="mode" value="0.0"/><PARAM id="output" value="0.0"/></PARAMS>'
write_state_block "$run/project.state" "$xml"

echo "--- state: Linux to Windows"
# Linux restores the project, the host automates Output to -1.5 dB, Linux saves.
on_linux --restore "$run/project.state" --set Output=0.4375 --save "$run/linux.state" --report >"$run/linux-saved.txt" \
    || fail "Linux run"
expect_line "$run/linux-saved.txt" 'parameter 4 "Output" id 1141971201: 0.4375 "-1.5"' "Linux: Output automated to -1.5 dB"
expect_line "$run/linux-saved.txt" 'parameter 2 "Lift" id 95852938: 0.75 "6.0"' "Linux: Lift restored to 6 dB"
expect_line "$run/linux-saved.txt" 'state editorW = 820' "Linux: editor width kept"
expect_line "$run/linux-saved.txt" 'state preset = 4' "Linux: preset kept"
on_windows --restore "$(windows_path "$run/linux.state")" --report >"$run/windows-restored.txt" || fail "Windows run"
same_report "$run/linux-saved.txt" "$run/windows-restored.txt" \
    "a Linux state restores the same parameters, editor size and preset on Windows"

echo "--- state: Windows to Linux"
# Windows restores that, the host automates Mode, Lift and Blend, Windows saves.
on_windows --restore "$(windows_path "$run/linux.state")" --set Mode=1 --set Lift=0.25 --set Blend=0.3 \
    --save "$(windows_path "$run/windows.state")" --report >"$run/windows-saved.txt" || fail "Windows run"
expect_line "$run/windows-saved.txt" 'parameter 1 "Mode" id 3357091: 1 "Mod"' "Windows: Mode automated to Mod"
expect_line "$run/windows-saved.txt" 'parameter 2 "Lift" id 95852938: 0.25 "-6.0"' "Windows: Lift automated to -6 dB"
expect_line "$run/windows-saved.txt" 'state editorH = 380' "Windows: editor height kept"
on_linux --restore "$run/windows.state" --report >"$run/linux-restored.txt" || fail "Linux run"
same_report "$run/windows-saved.txt" "$run/linux-restored.txt" \
    "a Windows state restores the same parameters, editor size and preset on Linux"

echo "--- audio"
"$linux_host" --write-signal "$run/input.f32" 3
for state in linux windows; do
    on_linux --restore "$run/$state.state" --render "$run/input.f32" "$run/out-linux-$state.f32" >/dev/null \
        || fail "Linux render"
    on_windows --restore "$(windows_path "$run/$state.state")" \
        --render "$(windows_path "$run/input.f32")" "$(windows_path "$run/out-windows-$state.f32")" >/dev/null \
        || fail "Windows render"
    if "$linux_host" --compare "$run/out-linux-$state.f32" "$run/out-windows-$state.f32" 1e-6; then
        pass "audio with the $state state: Windows matches Linux within 1e-6"
    else
        fail "audio with the $state state: Windows differs from Linux by more than 1e-6"
    fi
done

echo "--- editor"
# A Wine session started without a display cannot open windows later: let the
# headless one end first.
/usr/lib/wine/wineserver -w
"$here/../host/with_display.sh" timeout 300 "$wine" "$win_host" "$(windows_path "$win_bundle")" \
    --restore "$(windows_path "$run/windows.state")" --editor 2 --resize 1000x470 --wait 1 \
    --screenshot "$(windows_path "$run/editor.png")" --save "$(windows_path "$run/editor.state")" 2>&1 \
    | tr -d '\r' >"$run/editor.txt" && status=0 || status=$?
cat "$run/editor.txt"
# Opening, resizing and closing the editor, then unloading the module, must not
# crash the host.
if [ "$status" -eq 0 ]; then pass "the editor run ends cleanly"; else fail "the editor run ended with status $status"; fi
expect_line "$run/editor.txt" 'editor opens at 820x380' "the editor opens at the stored size"
expect_line "$run/editor.txt" 'editor resized to 1000x464 (asked for 1000x470)' "the editor follows a host resize, keeping its proportions"
colours="$(sed -n 's/^screenshot 1000x464 with \([0-9]*\) distinct colours.*/\1/p' "$run/editor.txt")"
if [ -n "$colours" ] && [ "$colours" -ge 256 ]; then
    cp "$run/editor.png" "$screenshot"
    pass "the editor window shows its drawing ($colours colours): $screenshot"
else
    fail "no screenshot, or a nearly blank one"
fi
if [ -f "$run/editor.state" ]; then
    on_linux --restore "$run/editor.state" --report >"$run/editor-on-linux.txt" || fail "Linux run"
    expect_line "$run/editor-on-linux.txt" 'state editorW = 1000' "the size set on Windows comes back on Linux (width)"
    expect_line "$run/editor-on-linux.txt" 'state editorH = 464' "the size set on Windows comes back on Linux (height)"
else
    fail "the editor run saved no state"
fi
/usr/lib/wine/wineserver -w

echo "--- $failures failed"
[ "$failures" -eq 0 ]
