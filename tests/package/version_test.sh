#!/usr/bin/env bash
# One version everywhere: the project's (CMake) version is the one the Linux
# module reports to a host, the Debian package's upstream version, and the
# version resource of the Windows module and of its installer.
# Usage: version_test.sh VERSION LINUX_BUNDLE KESTRILL-TESTHOST PACKAGE.deb WINDOWS_BUNDLE SETUP.exe
set -uo pipefail

[ $# -eq 6 ] || { echo "usage: version_test.sh VERSION LINUX_BUNDLE KESTRILL-TESTHOST PACKAGE.deb WINDOWS_BUNDLE SETUP.exe" >&2; exit 2; }
version="$1" linux_bundle="$2" testhost="$3" deb="$4" windows_bundle="$5" setup="$6"

# A Windows file's version resource holds its strings in UTF-16, each key
# followed by its value.
pe_version() { strings -el "$1" | grep -A1 -xF ProductVersion | sed -n 2p; }

failed=0
report() { # report WHAT VERSION
    if [ "$2" = "$version" ]; then echo "ok   $1: $2"; else echo "FAIL $1: '$2', not $version"; failed=$((failed + 1)); fi
}
echo "the project (CMake): $version"
report "the Linux module, as a host sees it" \
    "$(timeout 120 "$testhost" --describe "$linux_bundle" | sed -n 's/^KESTRILL by Ostrelle, version \([^,]*\),.*/\1/p')"
report "the Debian package" "$(dpkg-deb --field "$deb" Version | sed 's/-[^-]*$//')"
report "the Windows module" "$(pe_version "$windows_bundle/Contents/x86_64-win/KESTRILL.vst3")"
report "the Windows installer" "$(pe_version "$setup")"
[ "$failed" -eq 0 ]
