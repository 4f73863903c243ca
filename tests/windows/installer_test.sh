#!/usr/bin/env bash
# The Windows installer under Wine, as a user runs it, in a fresh Windows
# prefix of its own:
#   1. the installer and the uninstaller it writes carry the version resource;
#   2. a silent install (/S) puts KESTRILL.vst3 where Windows hosts look for
#      VST3s (C:\Program Files\Common Files\VST3), KESTRILL.clap where they
#      look for CLAPs (C:\Program Files\Common Files\CLAP), and the factory presets
#      where they list VST3 presets for all users (C:\ProgramData\VST3
#      Presets\Ostrelle\KESTRILL): the Linux build's files;
#   3. the module there passes the factory check, and the bare host loads it
#      from there and reports the same parameters and renders the same audio
#      as the Linux build, also with an installed preset loaded; the CLAP host
#      loads the installed KESTRILL.clap and describes and renders it as the
#      Linux build;
#   4. "Apps & features" lists it: name, publisher, version, size and the
#      uninstall commands;
#   5. while a host has the module loaded (the bare host, waiting), the
#      uninstaller removes nothing, ends with status 2 and keeps the entry:
#      Wine, like Windows, does not delete a loaded DLL; while a host has only
#      the CLAP loaded, the uninstaller ends with status 2 too, and the CLAP
#      and the entry stay (to be finished by a later run);
#   6. a silent uninstall removes every installed file and the registry entry.
#
# Usage: installer_test.sh SETUP.exe FACTORY_CHECK.exe BARE_HOST.exe LINUX_BARE_HOST LINUX_BUNDLE WORK_DIR VERSION
#                          LINUX_PRESETS CLAP_HOST.exe LINUX_CLAP_HOST LINUX_CLAP
set -uo pipefail

[ $# -eq 11 ] || { echo "usage: installer_test.sh SETUP.exe FACTORY_CHECK.exe BARE_HOST.exe LINUX_BARE_HOST LINUX_BUNDLE WORK_DIR VERSION LINUX_PRESETS CLAP_HOST.exe LINUX_CLAP_HOST LINUX_CLAP" >&2; exit 2; }
mkdir -p "$6"
# Wine wants absolute paths.
setup="$(realpath "$1")" factory_check="$(realpath "$2")" win_host="$(realpath "$3")" linux_host="$(realpath "$4")"
linux_bundle="$(realpath "$5")" work="$(realpath "$6")" version="$7" linux_presets="$(realpath "$8")"
win_clap_host="$(realpath "$9")" linux_clap_host="$(realpath "${10}")" linux_clap="$(realpath "${11}")"

export WINEPREFIX="$work/wine-setup" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
run="$work/setup-run"
rm -rf "$WINEPREFIX" "$run"
mkdir -p "$run"

failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
pass() { echo "ok   $*"; }
check() { # check DESCRIPTION COMMAND...
    local what="$1"; shift
    if "$@"; then pass "$what"; else fail "$what"; return 1; fi
}
windows_path() { echo "Z:${1//\//\\}"; }
on_windows() { timeout 300 "$wine" "$@" | tr -d '\r'; }

vst3_dir="$WINEPREFIX/drive_c/Program Files/Common Files/VST3"
product_dir="$WINEPREFIX/drive_c/Program Files/Ostrelle/KESTRILL"
presets_dir="$WINEPREFIX/drive_c/ProgramData/VST3 Presets/Ostrelle/KESTRILL"
installed_bundle='C:\Program Files\Common Files\VST3\KESTRILL.vst3'
clap_dir="$WINEPREFIX/drive_c/Program Files/Common Files/CLAP"
installed_clap='C:\Program Files\Common Files\CLAP\KESTRILL.clap'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\KESTRILL'
# Every file and folder of the Windows drive but the system's own and the
# temporary files, where the installer unpacks its helpers.
snapshot() {
    (cd "$WINEPREFIX/drive_c" && find . -path ./windows -prune -o -path './users/*/Temp' -prune -o -printf '%y %p\n') \
        | LC_ALL=C sort
}
registry_value() { # registry_value NAME: the value of the uninstall entry, or nothing
    on_windows reg query "$uninstall_key" /v "$1" /reg:64 2>/dev/null | awk -v n="$1" '$1 == n { $1 = ""; $2 = ""; sub(/^ +/, ""); print }'
}

echo "--- a fresh Windows"
timeout 300 "$wine" wineboot -i >/dev/null 2>&1
"$wineserver" -w
snapshot >"$run/before.txt"

echo "--- version resources"
on_windows "$factory_check" --version-resource "KESTRILL setup" "$(windows_path "$setup")" \
    || fail "the installer's version resource"

echo "--- silent install"
timeout 300 "$wine" "$setup" /S && status=0 || status=$?
"$wineserver" -w
check "the silent install succeeds" test "$status" -eq 0
check "KESTRILL.vst3 is in C:\\Program Files\\Common Files\\VST3" \
    test -f "$vst3_dir/KESTRILL.vst3/Contents/x86_64-win/KESTRILL.vst3"
check "KESTRILL.clap is in C:\\Program Files\\Common Files\\CLAP" test -f "$clap_dir/KESTRILL.clap"
for f in LICENSE.txt PlayfairDisplay-OFL.txt uninstall.exe; do
    check "$f is in C:\\Program Files\\Ostrelle\\KESTRILL" test -f "$product_dir/$f"
done
check "the factory presets are in C:\\ProgramData\\VST3 Presets\\Ostrelle\\KESTRILL, as built" \
    diff -r "$linux_presets" "$presets_dir"
on_windows "$factory_check" --version-resource "KESTRILL setup" 'C:\Program Files\Ostrelle\KESTRILL\uninstall.exe' \
    || fail "the uninstaller's version resource"

echo "--- the installed module"
on_windows "$factory_check" "$installed_bundle\\Contents\\x86_64-win\\KESTRILL.vst3" \
    || fail "factory check of the installed module"
# The same project state on both sides: the Windows host loads the installed
# module, the Linux host the Linux build; reports and audio must agree.
timeout 300 "$linux_host" "$linux_bundle" --set Mode=1 --set Lift=0.75 --save "$run/project.state" >/dev/null \
    || fail "Linux run"
"$linux_host" --write-signal "$run/input.f32" 1
timeout 300 "$linux_host" "$linux_bundle" --restore "$run/project.state" --report \
    --render "$run/input.f32" "$run/out-linux.f32" >"$run/linux.txt" || fail "Linux run"
on_windows "$win_host" "$installed_bundle" --restore "$(windows_path "$run/project.state")" --report \
    --render "$(windows_path "$run/input.f32")" "$(windows_path "$run/out-windows.f32")" >"$run/windows.txt" \
    || fail "the bare host with the installed module"
if diff -u "$run/linux.txt" "$run/windows.txt"; then
    pass "the bare host loads the installed module and sees what the Linux build shows"
else
    fail "the installed module reports differently from the Linux build"
fi
check "and renders the same audio within 1e-6" \
    "$linux_host" --compare "$run/out-linux.f32" "$run/out-windows.f32" 1e-6
timeout 300 "$linux_host" "$linux_bundle" --load-preset "$linux_presets/Vocal Air.vstpreset" --report >"$run/linux-preset.txt" \
    || fail "Linux run with a preset"
on_windows "$win_host" "$installed_bundle" --load-preset 'C:\ProgramData\VST3 Presets\Ostrelle\KESTRILL\Vocal Air.vstpreset' \
    --report >"$run/windows-preset.txt" || fail "the bare host with an installed preset"
if diff -u "$run/linux-preset.txt" "$run/windows-preset.txt" && grep -q '"Lift" .*"4.0"' "$run/windows-preset.txt"; then
    pass "an installed preset loads into the installed module as into the Linux build"
else
    fail "the installed preset loads differently (above)"
fi

echo "--- the installed CLAP"
timeout 300 "$linux_clap_host" "$linux_clap" --restore "$run/project.state" --describe \
    --render "$run/input.f32" "$run/out-linux-clap.f32" >"$run/linux-clap.txt" || fail "Linux CLAP run"
on_windows "$win_clap_host" "$installed_clap" --restore "$(windows_path "$run/project.state")" --describe \
    --render "$(windows_path "$run/input.f32")" "$(windows_path "$run/out-windows-clap.f32")" >"$run/windows-clap.txt" \
    || fail "the CLAP host with the installed KESTRILL.clap"
if diff -u "$run/linux-clap.txt" "$run/windows-clap.txt" && grep -qx 'name KESTRILL' "$run/windows-clap.txt"; then
    pass "the CLAP host loads the installed KESTRILL.clap and sees what the Linux build shows"
else
    fail "the installed KESTRILL.clap describes itself differently from the Linux build"
fi
check "and renders the same audio within 1e-6" \
    "$linux_host" --compare "$run/out-linux-clap.f32" "$run/out-windows-clap.f32" 1e-6

echo "--- Apps & features"
on_windows reg query "$uninstall_key" /reg:64 >"$run/registry.txt" 2>&1
cat "$run/registry.txt"
check "listed as KESTRILL" test "$(registry_value DisplayName)" = "KESTRILL"
check "by Ostrelle" test "$(registry_value Publisher)" = "Ostrelle"
check "version $version" test "$(registry_value DisplayVersion)" = "$version"
size=$(( $(registry_value EstimatedSize) ))
check "with its size ($size KiB)" test "$size" -gt 1000
check "and a silent uninstall command" \
    test "$(registry_value QuietUninstallString)" = '"C:\Program Files\Ostrelle\KESTRILL\uninstall.exe" /S'

# Run in place (_?=) to see its exit status: otherwise the uninstaller
# copies itself to the temporary folder, starts the copy and returns at
# once. Wine's command line quotes an argument with spaces, which _?= must
# not be, so the command goes through a batch file.
printf '@"C:\\Program Files\\Ostrelle\\KESTRILL\\uninstall.exe" /S _?=C:\\Program Files\\Ostrelle\\KESTRILL\r\n@exit /b %%errorlevel%%\r\n' \
    >"$run/uninstall-in-place.bat"
echo "--- uninstall while a host has the module loaded"
snapshot >"$run/installed.txt"
# The bare host loads the installed module, saves its state (so the file shows
# when it is loaded) and holds it while it waits.
timeout 300 "$wine" "$win_host" "$installed_bundle" --save "$(windows_path "$run/held.state")" --wait 240 >/dev/null 2>&1 &
host=$!
for _ in $(seq 120); do [ -s "$run/held.state" ] && break; sleep 1; done
if check "the bare host has loaded the installed module" test -s "$run/held.state"; then
    timeout 300 "$wine" cmd /c "$(windows_path "$run/uninstall-in-place.bat")" && status=0 || status=$?
    check "the uninstaller gives up with status 2 (aborted)" test "$status" -eq 2
    snapshot >"$run/while-held.txt"
    if diff "$run/installed.txt" "$run/while-held.txt"; then
        pass "and removes nothing"
    else
        fail "files removed while the module is loaded (above)"
    fi
    check "the Apps & features entry stays" test "$(registry_value DisplayName)" = "KESTRILL"
fi
"$wineserver" -k 2>/dev/null
wait "$host" 2>/dev/null
"$wineserver" -w

echo "--- uninstall while a host has the CLAP loaded"
timeout 300 "$wine" "$win_clap_host" "$installed_clap" --save "$(windows_path "$run/held-clap.state")" --wait 240 \
    >/dev/null 2>&1 &
host=$!
for _ in $(seq 120); do [ -s "$run/held-clap.state" ] && break; sleep 1; done
if check "the CLAP host has loaded the installed KESTRILL.clap" test -s "$run/held-clap.state"; then
    timeout 300 "$wine" cmd /c "$(windows_path "$run/uninstall-in-place.bat")" && status=0 || status=$?
    check "the uninstaller gives up with status 2 (aborted)" test "$status" -eq 2
    check "KESTRILL.clap stays" test -f "$clap_dir/KESTRILL.clap"
    check "the Apps & features entry stays" test "$(registry_value DisplayName)" = "KESTRILL"
    check "and the uninstaller with it" test -f "$product_dir/uninstall.exe"
fi
"$wineserver" -k 2>/dev/null
wait "$host" 2>/dev/null
"$wineserver" -w

echo "--- silent uninstall"
# The uninstaller copies itself to the temporary folder and runs from there;
# the Wine server ends when that copy has finished.
timeout 300 "$wine" 'C:\Program Files\Ostrelle\KESTRILL\uninstall.exe' /S && status=0 || status=$?
"$wineserver" -w
check "the silent uninstall succeeds" test "$status" -eq 0
snapshot >"$run/after.txt"
if diff "$run/before.txt" "$run/after.txt"; then
    pass "every installed file and folder is gone"
else
    fail "files or folders left behind (above)"
fi
check "the Apps & features entry is gone" test -z "$(registry_value DisplayName)"
"$wineserver" -k 2>/dev/null

echo "--- $failures failed"
[ "$failures" -eq 0 ]
