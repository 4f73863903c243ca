# Shared by the scripts: package installation and the build.
# shellcheck shell=bash

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD_DIR="${KESTRILL_BUILD_DIR:-$ROOT/build}"

# shellcheck source=scripts/lib/apt.sh
source "$ROOT/scripts/lib/apt.sh"

# The version, from the one place it is set: the CMake project's version.
project_version() {
    local v
    v="$(sed -n 's/^project(KESTRILL VERSION \([0-9][0-9.]*\)[ )].*/\1/p' "$ROOT/CMakeLists.txt")"
    [ -n "$v" ] || die "no project version in $ROOT/CMakeLists.txt"
    echo "$v"
}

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
        with_apt_lock as_root apt-get -o DPkg::Lock::Timeout=10 update -q >&2 || die "apt-get update failed"
        export KESTRILL_APT_UPDATED=1
    fi
    # --no-remove: apt gives up rather than remove a package something else
    # on the machine may need (multiarch can ask for that).
    with_apt_lock as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=10 install -y -q --no-install-recommends --no-remove "${missing[@]}" >&2 \
        || die "could not install: ${missing[*]}"
}

# What building the plug-in and the renderer needs, and with them the tests
# and benchmarks. dpf-source carries the CLAP headers (only those are used);
# they are architecture-independent, so cross builds take them from here too.
PLUGIN_PACKAGES=(build-essential cmake ninja-build pkg-config juce-modules-source lv2-dev libflac-dev libebur128-dev
                 fonts-dejavu-core fontconfig-config dpf-source)
BUILD_PACKAGES=("${PLUGIN_PACKAGES[@]}" libgtest-dev libbenchmark-dev)
# What the host-level tests need besides: a virtual display with a window
# manager, an LV2 host library (its tools, and its headers for the KESTRILL Live
# tests), lv2file (another LV2 host, for the presets), the Turtle checkers, sox
# for test material, PipeWire run headless with its JACK (for jalv, the JACK
# LV2 host, loading the presets by URI), Ardour as an independent DAW, lintian
# for the Debian package, a FAT card image mounted in user space for the
# renderer (names that differ only in letter case), zam-plugins (CLAP plug-ins
# to check the CLAP test host against), Qtractor (a CLAP host) and, to use the
# editors as a user would, xdotool to click and choose from menus (windows of
# their own) and ImageMagick to take screenshots.
TEST_PACKAGES=(xvfb xauth openbox x11-utils lilv-utils liblilv-dev lv2file sordi sox pipewire pipewire-bin libspa-0.2-modules
               pipewire-jack jalv ardour lintian dosfstools fusefat zam-plugins qtractor xdotool imagemagick)
# The sanitizer builds and the fuzzer: clang with its runtime libraries.
SANITIZER_PACKAGES=(clang libclang-rt-14-dev)

# 64-bit ARM (scripts/build-arm64, scripts/package --arch arm64): Debian's
# cross compiler, qemu-user to run what it builds, and the arm64 libraries the
# plug-in, the renderer and their tests link, installed beside the build
# machine's own through multiarch.
ARM64_TOOLS=(g++-aarch64-linux-gnu binutils-aarch64-linux-gnu qemu-user-static)
ARM64_LIBRARIES=(libstdc++6 libasound2-dev libfreetype-dev libpng-dev libjpeg-dev zlib1g-dev libx11-dev libxext-dev
                 libxinerama-dev libxrandr-dev libxcursor-dev libxcomposite-dev libxrender-dev libflac-dev
                 libebur128-dev libgtest-dev)

need_arm64() {
    need_packages "${ARM64_TOOLS[@]}" dpkg-dev
    if ! dpkg --print-foreign-architectures | grep -qx arm64; then
        step "adding arm64 to the architectures apt installs packages for (multiarch)"
        as_root dpkg --add-architecture arm64
        unset KESTRILL_APT_UPDATED # the package lists must now include arm64
    fi
    # A multiarch library is installed for both architectures in the same
    # version, so apt may upgrade the build machine's copy to match; it never
    # removes one (need_packages).
    need_packages "${ARM64_LIBRARIES[@]/%/:arm64}"
}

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

# Whether the build folder is set up with the tests and benchmarks; scripts/demo
# turns them off (it needs neither).
KESTRILL_WITH_TESTS="${KESTRILL_WITH_TESTS:-ON}"

# Runs a build step with its output in LOG; on a terminal a line shows the
# progress, elsewhere every tenth of the way is a line. On failure the errors
# are shown with where the full log is.
quiet_build() { # quiet_build LOG COMMAND...
    local log="$1" line shown=-1 percent
    shift
    mkdir -p "$(dirname "$log")"
    { "$@" 2>&1; echo "exit status $?"; } | tee "$log" | while IFS= read -r line; do
        [[ "$line" =~ ^\[([0-9]+)/([0-9]+)\] ]] || continue
        percent=$(( BASH_REMATCH[1] * 100 / BASH_REMATCH[2] ))
        if [ -t 2 ]; then
            printf '\r    %3d %% (%s of %s steps)' "$percent" "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}" >&2
        elif [ $(( percent / 10 )) -gt "$shown" ]; then
            shown=$(( percent / 10 ))
            echo "    $percent % (${BASH_REMATCH[1]} of ${BASH_REMATCH[2]} steps)" >&2
        fi
    done || true
    if [ -t 2 ]; then echo >&2; fi
    if [ "$(tail -n 1 "$log")" != "exit status 0" ]; then
        grep -E -A5 'error:|^FAILED:|CMake Error' "$log" | head -60 >&2
        echo "the full log is in $log" >&2
        return 1
    fi
}

configure_and_build() {
    fetch_font
    step "configuring in $BUILD_DIR"
    cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRILL_BUILD_TESTS="$KESTRILL_WITH_TESTS" \
        -DKESTRILL_BUILD_BENCH="$KESTRILL_WITH_TESTS" >/dev/null || die "cmake configure failed"
    step "building (several minutes the first time; the full log goes to $BUILD_DIR/build.log)"
    quiet_build "$BUILD_DIR/build.log" cmake --build "$BUILD_DIR" -j "$(nproc)" "$@" || die "build failed"
}

ARTEFACTS_DIR() { echo "$BUILD_DIR/KESTRILL_artefacts/Release"; }

# Cross builds share their set-up: a build folder configured with a toolchain
# file of cmake/ (which takes JUCE's CMake package and juceaide from the build
# machine), and only the targets asked for built in it, each once.
cross_configure() { # cross_configure DIR TOOLCHAIN [CMAKE_ARGUMENT...]
    local dir="$1" toolchain="$2"
    shift 2
    fetch_font
    step "configuring the $toolchain build in $dir"
    cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/$toolchain.cmake" \
        -DKESTRILL_BUILD_BENCH=OFF "$@" >/dev/null || die "cmake configure ($toolchain) failed"
}

cross_build() { # cross_build DIR TARGET...
    local dir="$1"
    shift
    step "building $* in $dir (the full log goes to $dir/build.log)"
    quiet_build "$dir/build.log" cmake --build "$dir" -j "$(nproc)" --target "$@" || die "the build in $dir failed"
}

# The arm64 build: what its package ships and what its tests run, from one
# configuration, so the shared code library is compiled once.
ARM64_BUILD_DIR="$ROOT/build-arm64"
ARM64_PACKAGE_TARGETS=(KESTRILL_VST3 KESTRILL_LV2 kestrill_live KESTRILL_CLAP KESTRILL_Standalone kestrill_render
                       kestrill_factory_preset_files)
ARM64_TEST_TARGETS=(kestrill_engine_tests kestrill_processor_tests kestrill_render_tests kestrill_bare_host
                    kestrill_clap_tests)
arm64_build() { # arm64_build TARGET...
    need_arm64
    cross_configure "$ARM64_BUILD_DIR" aarch64-linux-gnu -DKESTRILL_BUILD_TESTS=ON
    cross_build "$ARM64_BUILD_DIR" "$@"
}

# A sanitizer build of the unit and processor tests (and, for address, the
# fuzzers) in a folder of its own: sanitizer_build address|thread TARGET...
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
