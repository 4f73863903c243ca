# Shared by the scripts: package installation and the build.
# shellcheck shell=bash

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD_DIR="${KESTRILL_BUILD_DIR:-$ROOT/build}"

die() { echo "error: $*" >&2; exit 1; }
step() { echo "==> $*" >&2; }

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"
    elif command -v sudo >/dev/null 2>&1; then sudo "$@"
    else die "need root (or sudo) to run: $*"
    fi
}

# Installs the Debian packages named that are not installed yet.
need_packages() {
    local missing=()
    local p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    step "installing Debian packages: ${missing[*]}"
    if [ -z "${KESTRILL_APT_UPDATED:-}" ]; then
        as_root apt-get update -q >&2 || die "apt-get update failed"
        export KESTRILL_APT_UPDATED=1
    fi
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" >&2 \
        || die "could not install: ${missing[*]}"
}

# What building the plug-in and its tests needs.
BUILD_PACKAGES=(build-essential cmake ninja-build pkg-config juce-modules-source lv2-dev libflac-dev libebur128-dev
                libgtest-dev libbenchmark-dev fonts-dejavu-core fontconfig-config)
# What the host-level tests need besides: a virtual display with a window
# manager, an LV2 host library's tools and Ardour as an independent DAW.
TEST_PACKAGES=(xvfb xauth openbox x11-utils lilv-utils ardour)
# The sanitizer builds and the fuzzer: clang with its runtime libraries.
SANITIZER_PACKAGES=(clang libclang-rt-14-dev)

# The signature typeface: Playfair Display Italic 1.203 (SIL Open Font Licence
# 1.1), the static regular instance from a pinned npm package, checked by its
# checksum. Fetched at set-up, never committed.
FONT_PACKAGE="@expo-google-fonts/playfair-display@0.4.2"
FONT_MEMBER="package/400Regular_Italic/PlayfairDisplay_400Regular_Italic.ttf"
FONT_SHA256="40a6afa92220254c2c426ccef129d3615dd19e4c591fbfa997e5f28ebba8302c"
FONT_FILE="$ROOT/resources/PlayfairDisplay-Italic.ttf"
FONT_LICENCE="$ROOT/resources/PlayfairDisplay-OFL.txt"

fetch_font() {
    if [ -f "$FONT_FILE" ] && [ -f "$FONT_LICENCE" ] \
        && echo "$FONT_SHA256  $FONT_FILE" | sha256sum --check --status; then
        return 0
    fi
    command -v npm >/dev/null 2>&1 || need_packages npm
    step "fetching the signature typeface ($FONT_PACKAGE)"
    local tmp
    tmp="$(mktemp -d)"
    (cd "$tmp" && npm pack --silent "$FONT_PACKAGE" >/dev/null) || { rm -rf "$tmp"; die "npm pack $FONT_PACKAGE failed"; }
    tar -xzf "$tmp"/*.tgz -C "$tmp" "$FONT_MEMBER" package/LICENSE_FONT || { rm -rf "$tmp"; die "font package incomplete"; }
    echo "$FONT_SHA256  $tmp/$FONT_MEMBER" | sha256sum --check --status \
        || { rm -rf "$tmp"; die "checksum mismatch for the font in $FONT_PACKAGE"; }
    mkdir -p "$ROOT/resources"
    mv "$tmp/$FONT_MEMBER" "$FONT_FILE"
    mv "$tmp/package/LICENSE_FONT" "$FONT_LICENCE"
    rm -rf "$tmp"
}

configure_and_build() {
    fetch_font
    step "configuring in $BUILD_DIR"
    cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null || die "cmake configure failed"
    step "building (this takes several minutes the first time)"
    cmake --build "$BUILD_DIR" -j "$(nproc)" "$@" || die "build failed"
}

ARTEFACTS_DIR() { echo "$BUILD_DIR/KESTRILL_artefacts/Release"; }

# A sanitizer build of the unit and processor tests (and, for address, the
# state fuzzer) in a folder of its own: sanitizer_build address|thread TARGET...
sanitizer_build() {
    local kind="$1"; shift
    local dir="$ROOT/build-$kind"
    fetch_font
    step "configuring the $kind-sanitizer build in $dir"
    CC=clang CXX=clang++ cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DKESTRILL_SANITIZE="$kind" -DKESTRILL_BUILD_BENCH=OFF >/dev/null || die "cmake configure ($kind) failed"
    step "building the $kind-sanitizer build"
    cmake --build "$dir" -j "$(nproc)" --target "$@" || die "$kind-sanitizer build failed"
}
