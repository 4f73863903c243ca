#!/usr/bin/env bash
# The Debian package as a user meets it, on a test machine, as root:
#   1. lintian reports no errors and no warnings;
#   2. apt-get installs it; the test host finds KESTRILL where hosts look for
#      VST3s and passes its checks on it, Ardour loads it from /usr/lib/vst3,
#      the seven factory presets are in the shared VST3 preset folder
#      (/usr/share/vst3/presets/Ostrelle/KESTRILL), lv2info finds both LV2s
#      (KESTRILL and KESTRILL Live, stereo and mono) in /usr/lib/lv2 with
#      their presets, Qtractor's scanner lists the CLAP in /usr/lib/clap,
#      kestrill-render and kestrill run from PATH; a home folder of its own
#      keeps copies in ~/.vst3, ~/.lv2 and ~/.clap (scripts/demo puts them
#      there) from standing in for the installed ones;
#   3. apt-get purge removes every file the package installed: the file lists
#      of /usr, /etc and /opt before and after are the same.
# The machine is put back as it was (the package and the dependencies its
# installation pulled in purged) even when a step fails or the test is
# interrupted. Packages that others install on the machine meanwhile are left
# alone, and their files are not counted against the package.
#
# Usage: deb_test.sh PATH/TO/kestrill_VERSION-1_amd64.deb PATH/TO/kestrill-testhost VERSION
set -uo pipefail

[ $# -eq 3 ] || { echo "usage: deb_test.sh PACKAGE.deb KESTRILL-TESTHOST VERSION" >&2; exit 2; }
deb="$(realpath "$1")" testhost="$(realpath "$2")" version="$3"
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=scripts/lib/apt.sh
source "$here/../../scripts/lib/apt.sh"
uri="https://ostrelle.example/plugins/kestrill"
live_uris=(https://ostrelle.example/plugins/kestrill-live/stereo https://ostrelle.example/plugins/kestrill-live/mono)
[ "$(id -u)" -eq 0 ] || { echo "deb_test.sh installs a package: run it as root" >&2; exit 1; }
[ -f "$deb" ] || { echo "no package $deb" >&2; exit 1; }
if dpkg-query -W -f='${db:Status-Status}' kestrill 2>/dev/null | grep -qv '^not-installed$'; then
    echo "kestrill is installed on this machine already; remove it first (apt-get purge kestrill)" >&2
    exit 1
fi

work="$(mktemp -d)"
mkdir -p "$work/home"
export DEBIAN_FRONTEND=noninteractive

passed=0 failed=0
check() { # check DESCRIPTION COMMAND...
    local what="$1"; shift
    if "$@"; then echo "ok   $what"; passed=$((passed + 1)); else echo "FAIL $what"; failed=$((failed + 1)); return 1; fi
}

arch="$(dpkg --print-architecture)"
packages() { dpkg-query -W -f='${db:Status-Status} ${Package}\n' | awk '$1 == "installed" { print $2 }' | LC_ALL=C sort; }
# What this test's own apt-get installed: the package and the dependencies it
# pulled in, as dpkg announced them (apt-get runs in the C locale for that).
# Packages that appear meanwhile otherwise are someone else's.
ours() {
    [ -f "$work/install.log" ] || return 0
    sed -n 's/^Selecting previously unselected package \(.*\)\.$/\1/p' "$work/install.log" | sed "s/:$arch\$//" \
        | LC_ALL=C sort -u
}
# Every path under /usr, /etc and /opt with its type.
snapshot() { find /usr /etc /opt -xdev -printf '%y %p\n' 2>/dev/null | LC_ALL=C sort; }

purge() {
    local deps purged
    deps="$(ours | grep -vx kestrill | tr '\n' ' ')"
    # A dependency that a package installed meanwhile needs stays installed:
    # purging it would take that package along.
    # shellcheck disable=SC2086 # one word per package
    purged="$(LC_ALL=C apt-get -s purge kestrill $deps 2>/dev/null | awk '/^Purg / { print $2 }' | sed "s/:$arch\$//")"
    if [ -n "$deps" ] && grep -vxF -f <(ours; echo kestrill) <<<"$purged" >/dev/null; then
        echo "(left installed, as packages installed meanwhile need them: $deps)"
        deps=""
    fi
    # shellcheck disable=SC2086
    with_apt_lock env LC_ALL=C apt-get -o DPkg::Lock::Timeout=10 purge -y -q kestrill $deps >"$work/purge.log"
}
# The paths of the packages installed while the test ran that are still there
# after its purge: others' packages, and what they need of the dependencies.
others_paths() {
    comm -13 "$work/packages-before" <(packages) | grep -vx kestrill | xargs -r dpkg -L 2>/dev/null | LC_ALL=C sort -u
}
restore() {
    if dpkg-query -W -f='${db:Status-Status}' kestrill 2>/dev/null | grep -qv '^not-installed$'; then
        echo "(purging kestrill to restore the machine)"
        purge || cat "$work/purge.log"
    fi
    rm -rf "$work"
}
trap restore EXIT
trap 'exit 130' INT TERM

echo "--- lintian"
lintian --fail-on error,warning --tag-display-limit 0 "$deb" 2>&1 | grep -v 'running with root privileges' \
    | tee "$work/lintian.txt"
check "lintian reports no errors and no warnings" test "${PIPESTATUS[0]}" -eq 0

echo "--- install"
packages >"$work/packages-before"
snapshot >"$work/files-before"
with_apt_lock env LC_ALL=C apt-get -o DPkg::Lock::Timeout=10 install -y -q --no-install-recommends "$deb" >"$work/install.log"
check "apt-get installs the package" test $? -eq 0 || { cat "$work/install.log"; exit 1; }
check "the installed version is $version-1" test "$(dpkg-query -W -f='${Version}' kestrill)" = "$version-1"
dpkg -L kestrill >"$work/installed"
for path in /usr/lib/vst3/KESTRILL.vst3/Contents/x86_64-linux/KESTRILL.so /usr/lib/lv2/KESTRILL.lv2/manifest.ttl \
            /usr/lib/lv2/KESTRILL-Live.lv2/manifest.ttl /usr/lib/lv2/KESTRILL-Live.lv2/kestrill-live.so \
            /usr/lib/clap/KESTRILL.clap /usr/bin/kestrill /usr/bin/kestrill-render /usr/share/applications/kestrill.desktop \
            /usr/share/icons/hicolor/scalable/apps/kestrill.svg /usr/share/man/man1/kestrill.1.gz \
            /usr/share/man/man1/kestrill-render.1.gz /usr/share/doc/kestrill/copyright \
            /usr/share/doc/kestrill/changelog.Debian.gz; do
    check "installs $path" grep -qxF "$path" "$work/installed"
done
presets=/usr/share/vst3/presets/Ostrelle/KESTRILL
check "installs seven factory presets in $presets" \
    test "$(grep -c "^$presets/[^/]*\.vstpreset\$" "$work/installed")" -eq 7 -a -f "$presets/Vocal Air.vstpreset"

echo "--- the test host"
HOME="$work/home" timeout 300 "$testhost" --installed >"$work/testhost.txt" 2>&1
status=$?
grep -v '^ok ' "$work/testhost.txt"
check "the test host finds KESTRILL in /usr/lib/vst3 first" \
    test "$(grep -m1 '^found KESTRILL in ' "$work/testhost.txt")" = "found KESTRILL in /usr/lib/vst3/KESTRILL.vst3"
check "and it passes the host checks there, version $version included" test "$status" -eq 0

echo "--- Ardour"
"$here/../host/ardour_test.sh" --installed
check "Ardour finds and loads KESTRILL from /usr/lib/vst3" test $? -eq 0

echo "--- LV2"
(unset LV2_PATH; HOME="$work/home" timeout 60 lv2info "$uri") >"$work/lv2info.txt" 2>&1
check "lv2info finds KESTRILL" grep -q "Name: *KESTRILL" "$work/lv2info.txt" \
    && check "in /usr/lib/lv2" grep -qE "Bundle: *file:///usr/lib/lv2/KESTRILL.lv2/?$" "$work/lv2info.txt" \
    && check "with the factory presets" grep -qE "^[[:space:]]+Vocal Air$" "$work/lv2info.txt" \
    || cat "$work/lv2info.txt"
for live in "${live_uris[@]}"; do
    (unset LV2_PATH; HOME="$work/home" timeout 60 lv2info "$live") >"$work/lv2info.txt" 2>&1
    check "lv2info finds $live" grep -q "Name: *KESTRILL Live" "$work/lv2info.txt" \
        && check "in /usr/lib/lv2" grep -qE "Bundle: *file:///usr/lib/lv2/KESTRILL-Live.lv2/?$" "$work/lv2info.txt" \
        || cat "$work/lv2info.txt"
done

echo "--- CLAP"
scanner="/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null)/qtractor/qtractor_plugin_scan"
if [ -x "$scanner" ]; then
    echo "CLAP:/usr/lib/clap/KESTRILL.clap" | HOME="$work/home" QT_QPA_PLATFORM=offscreen timeout 120 "$scanner" >"$work/clap.txt" 2>&1
    check "Qtractor's scanner lists KESTRILL from /usr/lib/clap, 2:2 audio, with its editor" \
        grep -qE '^CLAP\|KESTRILL\|2:2\|.*GUI.*\|/usr/lib/clap/KESTRILL.clap\|' "$work/clap.txt" || cat "$work/clap.txt"
else
    echo "(Qtractor is not installed: its scanner was not run)"
fi

echo "--- the programs"
check "kestrill is on PATH" test "$(command -v kestrill)" = /usr/bin/kestrill
check "kestrill-render is on PATH" test "$(command -v kestrill-render)" = /usr/bin/kestrill-render
(cd "$work" && kestrill-render --help) >"$work/help.txt" 2>&1
check "kestrill-render --help prints the usage" grep -q '^usage: kestrill-render' "$work/help.txt"
out="$(cd "$work" && kestrill-render --version 2>&1)" && status=0 || status=$?
if [ "$status" -ne 0 ] && grep -q 'unknown option --version' <<<"$out"; then
    echo "(this kestrill-render has no --version: checked that it runs)"
else
    check "kestrill-render --version reports $version" \
        test "$status" -eq 0 -a -n "$(grep -w -- "${version//./\\.}" <<<"$out")" || echo "$out"
fi

echo "--- purge"
purge
check "apt-get purge removes the package" test $? -eq 0 || cat "$work/purge.log"
check "nothing of it is known to dpkg any more" \
    test "$(dpkg-query -W -f='${db:Status-Status}' kestrill 2>/dev/null || echo not-installed)" = not-installed
snapshot >"$work/files-after"
others_paths >"$work/others-paths"
# Paths that came with packages others installed meanwhile are theirs.
diff "$work/files-before" "$work/files-after" \
    | awk 'NR == FNR { theirs[$0] = 1; next } /^> / && substr($0, 5) in theirs { next } /^[<>] /' "$work/others-paths" - \
    >"$work/files.diff"
if [ ! -s "$work/files.diff" ]; then
    check "the files under /usr, /etc and /opt are as before the install" true
else
    check "the files under /usr, /etc and /opt are as before the install" false
    head -50 "$work/files.diff"
fi
left=0
while IFS= read -r path; do
    [ -e "$path" ] && [ ! -d "$path" ] && { echo "left behind: $path"; left=$((left + 1)); }
done <"$work/installed"
check "every file the package installed is gone" test "$left" -eq 0

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
