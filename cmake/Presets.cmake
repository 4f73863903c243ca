# The factory presets as the files hosts list in their preset menus, written
# at build time by kestrill-factory-presets (tools/presets) from the preset
# table and the processor's own saved state, into factory-presets/ of the
# build folder:
#   VST3/NAME.vstpreset  the packages and the Windows installer put these in
#                        the shared VST3 preset folder;
#   LV2/                 the presets of the KESTRILL LV2, added to its bundle
#                        below.
# The program links the shared code library but is no part of what ships. In
# the arm64 cross build it runs under the emulator; the Windows build takes
# these files from the Linux build (scripts/build-windows).
add_executable(kestrill_factory_presets tools/presets/Main.cpp)
set_target_properties(kestrill_factory_presets PROPERTIES OUTPUT_NAME kestrill-factory-presets)
target_include_directories(kestrill_factory_presets PRIVATE $<TARGET_PROPERTY:KESTRILL,INCLUDE_DIRECTORIES>)
target_compile_definitions(kestrill_factory_presets PRIVATE $<TARGET_PROPERTY:KESTRILL,COMPILE_DEFINITIONS>)
target_link_libraries(kestrill_factory_presets PRIVATE KESTRILL kestrill_engine)

set(KESTRILL_FACTORY_PRESETS "${CMAKE_BINARY_DIR}/factory-presets")
set(KESTRILL_LV2_PRESET_FILES
    "${KESTRILL_FACTORY_PRESETS}/LV2/factory-presets.ttl"
    "${KESTRILL_FACTORY_PRESETS}/LV2/manifest-presets.ttl")
# The VST3 folder is written afresh, so that a renamed preset leaves no file
# behind under its old name.
add_custom_command(
    OUTPUT ${KESTRILL_LV2_PRESET_FILES}
    COMMAND ${CMAKE_COMMAND} -E rm -rf "${KESTRILL_FACTORY_PRESETS}"
    COMMAND kestrill_factory_presets "${KESTRILL_FACTORY_PRESETS}"
    DEPENDS kestrill_factory_presets
    COMMENT "Writing the factory preset files"
    VERBATIM)
# Part of a full build; the packages, the demo and the tests that use the VST3
# preset files name the target.
add_custom_target(kestrill_factory_preset_files ALL DEPENDS ${KESTRILL_LV2_PRESET_FILES})

# The framework writes the LV2 bundle's manifest.ttl after linking (a
# post-build step of its own, which comes first); this one adds the presets'
# entries to it and their Turtle beside it. The library is linked again when
# the preset files or this step change, so the step runs again with them.
add_dependencies(KESTRILL_LV2 kestrill_factory_preset_files)
set_property(TARGET KESTRILL_LV2 APPEND PROPERTY LINK_DEPENDS
    ${KESTRILL_LV2_PRESET_FILES} ${PROJECT_SOURCE_DIR}/cmake/Lv2Presets.cmake)
add_custom_command(TARGET KESTRILL_LV2 POST_BUILD
    COMMAND ${CMAKE_COMMAND} "-DBUNDLE=$<TARGET_FILE_DIR:KESTRILL_LV2>" "-DPRESETS=${KESTRILL_FACTORY_PRESETS}/LV2"
            -P ${PROJECT_SOURCE_DIR}/cmake/Lv2Presets.cmake
    VERBATIM)
