# The plug-in, built with Debian's JUCE (package juce-modules-source).
find_package(JUCE 7.0.5 CONFIG REQUIRED)

# Windows builds (cross-built with mingw-w64, see cmake/Windows.cmake) make
# the VST3 of these (and the CLAP, cmake/Clap.cmake).
if(WIN32)
    set(KESTRILL_FORMATS VST3)
else()
    set(KESTRILL_FORMATS VST3 LV2 Standalone)
endif()

# KESTRILL is the shared code library: the processor (and later the editor)
# with the JUCE modules compiled once. Every plug-in format, the tools and the
# tests link this one library.
juce_add_plugin(KESTRILL
    PRODUCT_NAME "KESTRILL"
    COMPANY_NAME "Ostrelle"
    COMPANY_WEBSITE "https://ostrelle.example"
    COMPANY_EMAIL "support@ostrelle.example"
    VERSION ${PROJECT_VERSION}
    PLUGIN_MANUFACTURER_CODE Ostl
    PLUGIN_CODE Kst1
    FORMATS ${KESTRILL_FORMATS}
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS FALSE
    VST3_CATEGORIES Fx
    LV2URI "https://ostrelle.example/plugins/kestrill"
    COPY_PLUGIN_AFTER_BUILD FALSE)

target_sources(KESTRILL PRIVATE
    source/processor/PluginProcessor.cpp
    source/processor/ParameterLayout.cpp
    source/processor/SavedState.cpp
    source/processor/StateGuard.cpp
    source/processor/Presets.cpp
    source/editor/PluginEditor.cpp
    source/editor/AirLookAndFeel.cpp
    source/editor/Meter.cpp
    source/editor/BandLiftMeters.cpp
    source/editor/PresetSelector.cpp
    source/editor/OversamplingSelector.cpp
    source/editor/ScaleSelector.cpp
    source/editor/UiScaleSetting.cpp
    source/editor/MatchKey.cpp
    source/editor/EditorPainting.cpp)

# The VST3 module's entry point is ours (source/vst3/Vst3Entry.cpp): it hands
# out the framework's factory with the edit controller wrapped, so that the
# plug-in never calls its host back from inside the host's own state restore.
# The framework's wrapper (compiled into every format target, active in the
# VST3 one only) defines the entry point under another name instead.
target_sources(KESTRILL_VST3 PRIVATE source/vst3/Vst3Entry.cpp)
target_include_directories(KESTRILL_VST3 PRIVATE ${JUCE_MODULES_DIR}/juce_audio_processors/format_types/VST3_SDK)
set_source_files_properties(${JUCE_MODULES_DIR}/juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp
    PROPERTIES COMPILE_DEFINITIONS GetPluginFactory=kestrillFrameworkPluginFactory)

# The signature typeface, compiled into the module as PlayfairDisplayItalic_ttf.
# scripts/ fetch it (with its licence) into resources/ before configuring.
set(KESTRILL_FONT ${PROJECT_SOURCE_DIR}/resources/PlayfairDisplay-Italic.ttf)
set(KESTRILL_FONT_LICENCE ${PROJECT_SOURCE_DIR}/resources/PlayfairDisplay-OFL.txt)
if(NOT EXISTS ${KESTRILL_FONT} OR NOT EXISTS ${KESTRILL_FONT_LICENCE})
    message(FATAL_ERROR "resources/PlayfairDisplay-Italic.ttf or its licence is missing: "
                        "scripts/test and scripts/demo fetch them.")
endif()
juce_add_binary_data(KestrillResources SOURCES ${KESTRILL_FONT})
set_target_properties(KestrillResources PROPERTIES POSITION_INDEPENDENT_CODE ON)

# The font's licence travels with the installed plug-in.
add_custom_command(TARGET KESTRILL_VST3 POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory "$<TARGET_FILE_DIR:KESTRILL_VST3>/../Resources"
    COMMAND ${CMAKE_COMMAND} -E copy ${KESTRILL_FONT_LICENCE} "$<TARGET_FILE_DIR:KESTRILL_VST3>/../Resources/"
    VERBATIM)
if(TARGET KESTRILL_LV2)
    add_custom_command(TARGET KESTRILL_LV2 POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E copy ${KESTRILL_FONT_LICENCE} "$<TARGET_FILE_DIR:KESTRILL_LV2>/"
        VERBATIM)
endif()

target_include_directories(KESTRILL PUBLIC ${PROJECT_SOURCE_DIR}/source)

target_compile_definitions(KESTRILL
    PUBLIC
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_VST3_CAN_REPLACE_VST2=0
        # No plug-in hosting in what ships: programs that load the built
        # module (tests/host) carry hosting of their own.
        JUCE_PLUGINHOST_VST3=0
        JUCE_PLUGINHOST_LV2=0
        # Debian's JUCE carries no FLAC sources: the renderer uses the
        # system's libFLAC; the Windows module reads no audio files.
        $<IF:$<BOOL:${WIN32}>,JUCE_USE_FLAC=0,JUCE_USE_FLAC=1>
        JUCE_INCLUDE_FLAC_CODE=0
        JUCE_USE_OGGVORBIS=0
        # Debian's JUCE ignores LV2URI and falls back to the bare product name,
        # which no LV2 host can instantiate. The wrapper honours a definition
        # made before its own default, so give it the absolute URI here.
        JucePlugin_LV2URI="https://ostrelle.example/plugins/kestrill")

if(NOT WIN32)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(FLAC REQUIRED IMPORTED_TARGET flac)
    target_link_libraries(KESTRILL PUBLIC PkgConfig::FLAC)
endif()

if(WIN32)
    target_link_libraries(KESTRILL PUBLIC png16 jpeg z)
    # JUCE 7.0.5 gives only Standalone targets a version resource; the module
    # carries its own.
    configure_file(${PROJECT_SOURCE_DIR}/windows/version.rc.in ${CMAKE_CURRENT_BINARY_DIR}/kestrill-version.rc @ONLY)
    target_sources(KESTRILL_VST3 PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/kestrill-version.rc)
endif()

target_link_libraries(KESTRILL
    PRIVATE
        kestrill_engine
        kestrill_oversampling
        kestrill_loudness_match
        KestrillResources
        juce::juce_audio_utils
        juce::juce_audio_processors
        juce::juce_recommended_warning_flags
    PUBLIC
        juce::juce_recommended_config_flags)

# In the address-sanitizer build the module is loaded by an instrumented test
# host, whose executable carries the sanitizer runtimes: the module leaves those
# symbols to it. JUCE links plug-ins with --no-undefined; this comes after it.
if(KESTRILL_SANITIZE STREQUAL "address")
    target_link_options(KESTRILL_VST3 PRIVATE -Wl,-z,undefs)
endif()
