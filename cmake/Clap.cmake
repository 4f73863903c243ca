# The CLAP module (source/clap/): our own entry point and wrapper over the
# shared code library, which JUCE 7.0.5 has no client for. Only the CLAP
# headers are used, from Debian's dpf-source package (CLAP 1.1.1, which lacks
# the umbrella clap.h: the wrapper includes the headers one by one). They are
# the build machine's and architecture-independent, so a cross build takes
# them from there too.
find_path(KESTRILL_CLAP_INCLUDE_DIR clap/entry.h
    PATHS /usr/share/dpf/distrho/src
    NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT KESTRILL_CLAP_INCLUDE_DIR)
    message(FATAL_ERROR "The CLAP headers are missing: install Debian's dpf-source package "
                        "(scripts/test and scripts/demo do).")
endif()

add_library(KESTRILL_CLAP MODULE
    source/clap/ClapEntry.cpp
    source/clap/ClapPlugin.cpp
    source/clap/ClapParameters.cpp
    source/clap/ClapEditor.cpp
    source/clap/ClapMessageThread.cpp)
# KESTRILL.clap, beside the other formats' artefacts.
set_target_properties(KESTRILL_CLAP PROPERTIES
    OUTPUT_NAME KESTRILL
    PREFIX ""
    SUFFIX ".clap"
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/KESTRILL_artefacts/$<CONFIG>/CLAP
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN TRUE)
target_include_directories(KESTRILL_CLAP SYSTEM PRIVATE ${KESTRILL_CLAP_INCLUDE_DIR})
# The framework's headers and settings as the shared code library has them;
# its module code is not compiled a second time.
target_include_directories(KESTRILL_CLAP PRIVATE $<TARGET_PROPERTY:KESTRILL,INCLUDE_DIRECTORIES>)
target_compile_definitions(KESTRILL_CLAP PRIVATE $<TARGET_PROPERTY:KESTRILL,COMPILE_DEFINITIONS>)
target_compile_options(KESTRILL_CLAP PRIVATE -Wall -Wextra)
target_link_libraries(KESTRILL_CLAP PRIVATE KESTRILL)
if(WIN32)
    # The version resource the VST3's module carries (cmake/Plugin.cmake).
    target_sources(KESTRILL_CLAP PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/kestrill-version.rc)
endif()
# The module exports clap_entry and nothing else: every library linked into it
# keeps its symbols to itself, so two plug-ins built on the framework never
# meet in a host's process. No undefined symbol is left for the host to supply.
if(NOT APPLE)
    target_link_options(KESTRILL_CLAP PRIVATE -Wl,--exclude-libs,ALL
        $<$<NOT:$<STREQUAL:${KESTRILL_SANITIZE},address>>:-Wl,--no-undefined>)
endif()
