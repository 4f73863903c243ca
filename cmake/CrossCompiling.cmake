# What the cross builds (cmake/mingw-w64.cmake, cmake/aarch64-linux-gnu.cmake)
# share. Programs come from the build machine, libraries and headers from the
# target's side only.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# JUCE's CMake package is the build machine's: its juceaide (which generates
# the plug-in's header and binary data at build time) runs here. The package
# itself is architecture-independent CMake and module sources.
if(NOT DEFINED JUCE_DIR)
    execute_process(COMMAND dpkg-architecture -qDEB_BUILD_MULTIARCH
                    OUTPUT_VARIABLE KESTRILL_BUILD_MULTIARCH OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(JUCE_DIR "/usr/lib/${KESTRILL_BUILD_MULTIARCH}/cmake/JUCE-7.0.5" CACHE PATH "The build machine's JUCE CMake package")
endif()
