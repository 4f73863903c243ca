# Toolchain for 64-bit ARM Linux with Debian's cross compiler and the arm64
# libraries of a multiarch system (dpkg --add-architecture arm64; see
# scripts/build-arm64). Programs built here run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
# Multiarch keeps both architectures under one root: the arm64 libraries in
# /usr/lib/aarch64-linux-gnu, the headers in /usr/include.
set(CMAKE_FIND_ROOT_PATH /)
include(${CMAKE_CURRENT_LIST_DIR}/CrossCompiling.cmake)

# pkg-config reads the arm64 .pc files only.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Tests, test discovery and the LV2 manifest generator run arm64 programs at
# build and test time: through the emulator, which finds the arm64 loader and
# libraries where multiarch puts them.
find_program(KESTRILL_QEMU_AARCH64 qemu-aarch64-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${KESTRILL_QEMU_AARCH64})
