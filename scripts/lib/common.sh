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
BUILD_PACKAGES=(build-essential cmake ninja-build pkg-config juce-modules-source lv2-dev
                libgtest-dev libbenchmark-dev fonts-dejavu-core fontconfig-config)
# What the host-level tests need besides: a virtual display, an LV2 host
# library's tools and Ardour as an independent DAW.
TEST_PACKAGES=(xvfb xauth lilv-utils ardour)

configure_and_build() {
    step "configuring in $BUILD_DIR"
    cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null || die "cmake configure failed"
    step "building (this takes several minutes the first time)"
    cmake --build "$BUILD_DIR" -j "$(nproc)" "$@" || die "build failed"
}

ARTEFACTS_DIR() { echo "$BUILD_DIR/KESTRILL_artefacts/Release"; }
