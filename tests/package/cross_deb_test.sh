#!/usr/bin/env bash
# A Debian package built for another architecture than the build machine's,
# checked against the native one (it is not installed here):
#   1. lintian reports no errors and no warnings;
#   2. it names its architecture and the project's version;
#   3. it holds the same files as the native package, the VST3 module in the
#      bundle's folder for its architecture;
#   4. every program and library in it is built for that architecture;
#   5. its Depends names the same packages as the native one, worked out from
#      that architecture's libraries.
#
# Usage: cross_deb_test.sh PACKAGE.deb NATIVE_PACKAGE.deb VERSION
set -uo pipefail

[ $# -eq 3 ] || { echo "usage: cross_deb_test.sh PACKAGE.deb NATIVE_PACKAGE.deb VERSION" >&2; exit 2; }
deb="$1" native="$2" version="$3"
arch="$(dpkg-deb --field "$deb" Architecture)" native_arch="$(dpkg-deb --field "$native" Architecture)"
declare -A vst3_folder=([amd64]=x86_64-linux [arm64]=aarch64-linux)
declare -A elf_machine=([amd64]="Advanced Micro Devices X86-64" [arm64]="AArch64")

failed=0
check() { # check DESCRIPTION COMMAND...
    local what="$1"; shift
    if "$@"; then echo "ok   $what"; else echo "FAIL $what"; failed=$((failed + 1)); fi
}
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

echo "--- lintian"
lintian --fail-on error,warning --tag-display-limit 0 "$deb" 2>&1 | grep -v 'running with root privileges' | tee "$work/lintian.txt"
check "lintian reports no errors and no warnings" test "${PIPESTATUS[0]}" -eq 0

echo "--- the package"
check "it is built for $arch, not for the build machine's $native_arch" test -n "${vst3_folder[$arch]:-}" -a "$arch" != "$native_arch"
check "it carries version $version-1" test "$(dpkg-deb --field "$deb" Version)" = "$version-1"

# The file lists, the VST3 module folder named for the native architecture.
dpkg-deb --contents "$native" | awk '{ print $1, $6 }' | sed "s|/Contents/${vst3_folder[$native_arch]}/|/Contents/${vst3_folder[$arch]}/|" \
    | LC_ALL=C sort >"$work/native.txt"
dpkg-deb --contents "$deb" | awk '{ print $1, $6 }' | LC_ALL=C sort >"$work/cross.txt"
check "the same files, with the same permissions, as the $native_arch package" diff -u "$work/native.txt" "$work/cross.txt"
check "the VST3 module is in Contents/${vst3_folder[$arch]}/" \
    grep -q "^-rw-r--r-- ./usr/lib/vst3/KESTRILL.vst3/Contents/${vst3_folder[$arch]}/KESTRILL.so$" "$work/cross.txt"

mkdir "$work/root"
dpkg-deb --extract "$deb" "$work/root"
elves=0 foreign=0
while IFS= read -r -d '' f; do
    header="$(LC_ALL=C readelf -h "$f" 2>/dev/null)" || continue # not an ELF file
    elves=$((elves + 1))
    machine="$(sed -n 's/^ *Machine: *//p' <<<"$header")"
    [ "$machine" = "${elf_machine[$arch]}" ] || { echo "    ${f#"$work/root"}: $machine"; foreign=$((foreign + 1)); }
done < <(find "$work/root" -type f -print0)
check "all $elves programs and libraries are built for ${elf_machine[$arch]}" test "$elves" -ge 4 -a "$foreign" -eq 0

# The packages named by Depends, without versions or architecture qualifiers.
depends_names() { dpkg-deb --field "$1" Depends | tr ',|' '\n\n' | sed -e 's/(.*)//' -e 's/:.*//' -e 's/ //g' | LC_ALL=C sort -u; }
echo "    Depends: $(dpkg-deb --field "$deb" Depends)"
check "Depends names the same packages as the $native_arch package" diff -u <(depends_names "$native") <(depends_names "$deb")
unknown=()
for p in $(depends_names "$deb"); do
    apt-cache show "$p:$arch" >/dev/null 2>&1 || unknown+=("$p")
done
check "every package Depends names exists for $arch" test ${#unknown[@]} -eq 0

echo "--- $failed failed"
[ "$failed" -eq 0 ]
