# 64-bit Windows, cross-built with mingw-w64 (see cmake/mingw-w64.cmake and
# scripts/build-windows). Debian's JUCE uses the system's zlib, libpng and
# libjpeg instead of its bundled copies; zlib comes from libz-mingw-w64-dev,
# libpng and libjpeg-turbo are cross-built from Debian's sources into
# KESTRILL_WINDOWS_DEPS by scripts/build-windows.
set(KESTRILL_WINDOWS_DEPS "" CACHE PATH "Prefix holding the cross-built libpng and libjpeg")
if(NOT KESTRILL_WINDOWS_DEPS)
    message(FATAL_ERROR "Set KESTRILL_WINDOWS_DEPS (scripts/build-windows does)")
endif()

# The shim folder comes first: its jpeglib.h mends libjpeg's `boolean` for the
# Windows headers (see windows/shim/jpeglib.h).
include_directories(${KESTRILL_WINDOWS_DEPS}/include)
include_directories(BEFORE ${PROJECT_SOURCE_DIR}/windows/shim)
link_directories(${KESTRILL_WINDOWS_DEPS}/lib)

add_compile_definitions(
    # mingw's DirectWrite headers are incomplete; JUCE renders text without it.
    JUCE_USE_DIRECTWRITE=0)

enable_language(RC)

# One self-contained DLL: no libstdc++, libgcc or winpthread DLLs beside it.
add_link_options(-static -static-libgcc -static-libstdc++ -s)
