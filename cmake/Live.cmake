# KESTRILL Live: an LV2 whose settings are control ports, for hosts that speak
# only audio and control ports (PipeWire's filter-chain, MOD, Zynthian,
# lv2apply). Built on the engine and the oversampler alone, with Debian's lv2-dev headers: no JUCE.
# One bundle holds two plug-ins, stereo and mono, in one binary.
find_path(LV2_INCLUDE_DIR lv2/core/lv2.h)
if(NOT LV2_INCLUDE_DIR)
    # The LV2 headers are plain declarations, the same for every architecture:
    # a cross-build may take them from the build machine's lv2-dev.
    find_path(LV2_INCLUDE_DIR lv2/core/lv2.h NO_CMAKE_FIND_ROOT_PATH REQUIRED)
endif()

set(KESTRILL_LIVE_URI "https://ostrelle.example/plugins/kestrill-live")
set(KESTRILL_LIVE_STEREO_URI "${KESTRILL_LIVE_URI}/stereo")
set(KESTRILL_LIVE_MONO_URI "${KESTRILL_LIVE_URI}/mono")
# Beside the JUCE LV2 in the build's artefacts.
set(KESTRILL_LIVE_BUNDLE "${CMAKE_BINARY_DIR}/KESTRILL_artefacts/${CMAKE_BUILD_TYPE}/LV2/KESTRILL-Live.lv2")

add_library(kestrill_live MODULE
    source/live/LivePlugin.cpp
    source/live/Lv2Entry.cpp)
set_target_properties(kestrill_live PROPERTIES
    OUTPUT_NAME kestrill-live
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY "${KESTRILL_LIVE_BUNDLE}"
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
target_include_directories(kestrill_live PRIVATE ${PROJECT_SOURCE_DIR}/source ${LV2_INCLUDE_DIR})
target_compile_definitions(kestrill_live PRIVATE
    KESTRILL_LIVE_STEREO_URI="${KESTRILL_LIVE_STEREO_URI}"
    KESTRILL_LIVE_MONO_URI="${KESTRILL_LIVE_MONO_URI}")
target_compile_options(kestrill_live PRIVATE -Wall -Wextra)
# The module exports lv2_descriptor and nothing else, not even the engine it
# carries; and it resolves all of its symbols itself (but in a sanitizer build,
# where the host program carries the sanitizer runtimes).
target_link_options(kestrill_live PRIVATE LINKER:--exclude-libs,ALL)
if(KESTRILL_SANITIZE STREQUAL "")
    target_link_options(kestrill_live PRIVATE LINKER:--no-undefined)
endif()
target_link_libraries(kestrill_live PRIVATE kestrill_oversampling)

# The bundle's Turtle, written at build time from the parameter and preset
# tables by a CMake script: it runs on the build machine, also in a
# cross-build.
set(KESTRILL_LIVE_TURTLE
    "${KESTRILL_LIVE_BUNDLE}/manifest.ttl"
    "${KESTRILL_LIVE_BUNDLE}/kestrill-live.ttl"
    "${KESTRILL_LIVE_BUNDLE}/presets.ttl")
add_custom_command(
    OUTPUT ${KESTRILL_LIVE_TURTLE}
    COMMAND ${CMAKE_COMMAND} -E make_directory "${KESTRILL_LIVE_BUNDLE}"
    COMMAND ${CMAKE_COMMAND}
        -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
        -DOUTPUT_DIR=${KESTRILL_LIVE_BUNDLE}
        -DSTEREO_URI=${KESTRILL_LIVE_STEREO_URI}
        -DMONO_URI=${KESTRILL_LIVE_MONO_URI}
        -DPRESET_URI=${KESTRILL_LIVE_URI}/presets/
        -DBINARY=kestrill-live${CMAKE_SHARED_MODULE_SUFFIX}
        -DVERSION=${PROJECT_VERSION}
        -P ${PROJECT_SOURCE_DIR}/cmake/LiveTurtle.cmake
    DEPENDS
        ${PROJECT_SOURCE_DIR}/cmake/LiveTurtle.cmake
        ${PROJECT_SOURCE_DIR}/source/shared/ParameterIds.h
        ${PROJECT_SOURCE_DIR}/source/shared/PlainParameters.h
        ${PROJECT_SOURCE_DIR}/source/shared/PresetTable.h
        ${PROJECT_SOURCE_DIR}/source/shared/Oversampler.h
    COMMENT "Writing the KESTRILL Live Turtle"
    VERBATIM)
add_custom_target(kestrill_live_turtle DEPENDS ${KESTRILL_LIVE_TURTLE})
add_dependencies(kestrill_live kestrill_live_turtle)
