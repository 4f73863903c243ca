find_package(GTest REQUIRED)
include(GoogleTest)

# Programs under emulation (a cross build) run many times slower.
if(CMAKE_CROSSCOMPILING)
    set(KESTRILL_SLOW_TEST_TIMEOUT 1800)
else()
    set(KESTRILL_SLOW_TEST_TIMEOUT 300)
endif()

# Engine tests: the engine alone, without JUCE.
add_executable(kestrill_engine_tests
    tests/engine/PrimitivesTest.cpp
    tests/engine/AirEngineTest.cpp
    tests/engine/BlockPathTest.cpp)
target_link_libraries(kestrill_engine_tests PRIVATE kestrill_engine GTest::gtest_main)
gtest_discover_tests(kestrill_engine_tests DISCOVERY_TIMEOUT 60)

# The block path in the plain scalar lane form, which machines without a
# SIMD form of their own get, held to the reference here too.
if(NOT CMAKE_CROSSCOMPILING AND KESTRILL_SANITIZE STREQUAL "")
    add_library(kestrill_engine_scalar STATIC ${KESTRILL_ENGINE_SOURCES})
    target_include_directories(kestrill_engine_scalar PUBLIC ${PROJECT_SOURCE_DIR}/source)
    target_compile_definitions(kestrill_engine_scalar PUBLIC KESTRILL_SCALAR_LANES=1)
    add_executable(kestrill_engine_scalar_tests tests/engine/BlockPathTest.cpp)
    target_link_libraries(kestrill_engine_scalar_tests PRIVATE kestrill_engine_scalar GTest::gtest_main)
    gtest_discover_tests(kestrill_engine_scalar_tests DISCOVERY_TIMEOUT 60 TEST_PREFIX "scalar_lanes.")
endif()

# Processor tests: the plug-in in-process, linked against the same shared code
# library the plug-in formats link. The JUCE headers and settings come from that
# library; its module code is not compiled a second time.
add_executable(kestrill_processor_tests
    tests/processor/TestMain.cpp
    tests/processor/ParameterTest.cpp
    tests/processor/BusLayoutTest.cpp
    tests/processor/SavedStateTest.cpp
    tests/processor/ProcessBlockTest.cpp
    tests/processor/OversamplingTest.cpp
    tests/processor/BandLiftTest.cpp
    tests/processor/DeltaListenTest.cpp
    tests/processor/StateGuardTest.cpp
    tests/processor/ThreadingTest.cpp
    # KESTRILL Live's plug-in class against the processor, here so that a
    # cross build runs it under emulation too (its LV2 tests need the build
    # machine's LV2 host library).
    tests/live/LivePluginTest.cpp
    source/live/LivePlugin.cpp
    tests/editor/EditorLayoutTest.cpp
    tests/editor/EditorBehaviourTest.cpp
    tests/editor/EditorDrawingTest.cpp
    tests/editor/EditorScaleTest.cpp
    tests/editor/MatchKeyTest.cpp
    tests/processor/LoudnessMatchTest.cpp)
# Counting allocations and locks replaces malloc, which the sanitizers own.
if(KESTRILL_SANITIZE STREQUAL "")
    target_sources(kestrill_processor_tests PRIVATE
        tests/processor/RealtimeTest.cpp
        tests/processor/AllocationCounter.cpp)
    target_compile_definitions(kestrill_processor_tests PRIVATE KESTRILL_COUNTS_ALLOCATIONS=1)
endif()
target_include_directories(kestrill_processor_tests PRIVATE
    $<TARGET_PROPERTY:KESTRILL,INCLUDE_DIRECTORIES>)
target_compile_definitions(kestrill_processor_tests PRIVATE
    $<TARGET_PROPERTY:KESTRILL,COMPILE_DEFINITIONS>
    KESTRILL_PROJECT_VERSION="${PROJECT_VERSION}")
target_link_libraries(kestrill_processor_tests PRIVATE KESTRILL kestrill_engine GTest::gtest)
# libebur128 is the reference the MATCH measurement is checked against; only
# the tests and the renderer link it, never the plug-in.
find_package(PkgConfig REQUIRED)
if(NOT TARGET PkgConfig::EBUR128)
    pkg_check_modules(EBUR128 REQUIRED IMPORTED_TARGET libebur128)
endif()
target_link_libraries(kestrill_processor_tests PRIVATE PkgConfig::EBUR128 kestrill_loudness_match)
gtest_discover_tests(kestrill_processor_tests DISCOVERY_TIMEOUT 60)

# A bare VST3 host (the SDK's interface headers only, no framework). The same
# source is cross-built for Windows by scripts/build-windows and for arm64 by
# scripts/build-arm64, and the modules are compared through the builds of it.
add_executable(kestrill_bare_host tests/host/BareHost.cpp)
set_target_properties(kestrill_bare_host PROPERTIES OUTPUT_NAME kestrill-bare-host)
target_include_directories(kestrill_bare_host PRIVATE
    ${JUCE_MODULES_DIR}/juce_audio_processors/format_types/VST3_SDK)
target_link_libraries(kestrill_bare_host PRIVATE ${CMAKE_DL_LIBS} X11)

# The module loaded, used with its editor showing, and unloaded, several times
# in one process, as hosts do when projects open and close. The address
# sanitizer build runs it too, on a module built with the sanitizer.
find_program(XVFB_RUN xvfb-run)
find_program(OPENBOX openbox)
if(XVFB_RUN AND OPENBOX AND NOT CMAKE_CROSSCOMPILING)
    add_test(NAME host.module_reload_cycles
        COMMAND ${PROJECT_SOURCE_DIR}/tests/host/with_display.sh
                $<TARGET_FILE:kestrill_bare_host> "$<TARGET_FILE_DIR:KESTRILL_VST3>/../../../KESTRILL.vst3" --cycles 4)
    set_tests_properties(host.module_reload_cycles PROPERTIES TIMEOUT 300)
endif()

if(NOT KESTRILL_SANITIZE STREQUAL "")
    return() # the sanitizer builds run the unit and processor tests and the reload cycles only
endif()

# A cross build runs its programs under emulation: the engine, processor and
# renderer tests. The hosts (JUCE's hosting, Ardour, lilv, PipeWire) are the
# build machine's and load only its own modules.
if(NOT CMAKE_CROSSCOMPILING)

# KESTRILL Live: the built bundle loaded through lilv, the LV2 host library,
# against the processor; its run() under the allocation and lock counter.
pkg_check_modules(LILV REQUIRED IMPORTED_TARGET lilv-0)
add_executable(kestrill_live_tests
    tests/processor/TestMain.cpp
    tests/live/LiveTest.cpp
    tests/processor/AllocationCounter.cpp)
target_include_directories(kestrill_live_tests PRIVATE $<TARGET_PROPERTY:KESTRILL,INCLUDE_DIRECTORIES>)
target_compile_definitions(kestrill_live_tests PRIVATE
    $<TARGET_PROPERTY:KESTRILL,COMPILE_DEFINITIONS>
    KESTRILL_COUNTS_ALLOCATIONS=1
    KESTRILL_LIVE_BUNDLE="${KESTRILL_LIVE_BUNDLE}"
    KESTRILL_LIVE_STEREO_URI="${KESTRILL_LIVE_STEREO_URI}"
    KESTRILL_LIVE_MONO_URI="${KESTRILL_LIVE_MONO_URI}")
target_link_libraries(kestrill_live_tests PRIVATE KESTRILL kestrill_engine PkgConfig::LILV GTest::gtest ${CMAKE_DL_LIBS})
add_dependencies(kestrill_live_tests kestrill_live)
gtest_discover_tests(kestrill_live_tests DISCOVERY_TIMEOUT 60)

# The test host: loads the built KESTRILL.vst3 through JUCE's VST3 hosting, the
# way a DAW does. It is a separate program with its own copy of JUCE (hosting
# enabled), so it sees only what the module exports.
juce_add_console_app(kestrill_testhost PRODUCT_NAME "kestrill-testhost")
target_sources(kestrill_testhost PRIVATE tests/host/TestHost.cpp)
target_compile_definitions(kestrill_testhost PRIVATE
    KESTRILL_PROJECT_VERSION="${PROJECT_VERSION}"
    JUCE_PLUGINHOST_VST3=1
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_PLUGINHOST_LV2=0
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0)
target_link_libraries(kestrill_testhost PRIVATE
    juce::juce_audio_processors
    juce::juce_recommended_config_flags
    X11)
add_dependencies(kestrill_testhost KESTRILL_VST3)

add_test(NAME host.vst3_module
    COMMAND kestrill_testhost "$<TARGET_FILE_DIR:KESTRILL_VST3>/../../../KESTRILL.vst3")
set_tests_properties(host.vst3_module PROPERTIES TIMEOUT 300)

# What ships carries no plug-in hosting: the module, the LV2 library, the
# Standalone app and the CLAP, searched for JUCE's hosting code by their symbols.
add_test(NAME host.module_has_no_hosting
    COMMAND ${PROJECT_SOURCE_DIR}/tests/host/no_hosting_test.sh
            "$<TARGET_FILE:KESTRILL_VST3>" "$<TARGET_FILE:KESTRILL_LV2>" "$<TARGET_FILE:KESTRILL_Standalone>"
            "$<TARGET_FILE:KESTRILL_CLAP>")

# The hosted editor in a real (virtual) X display with a window manager: opened
# while audio runs on another thread, resized by the host, closed and reopened.
if(XVFB_RUN AND OPENBOX)
    add_test(NAME host.vst3_editor
        COMMAND ${PROJECT_SOURCE_DIR}/tests/host/with_display.sh
                $<TARGET_FILE:kestrill_testhost> --editor "$<TARGET_FILE_DIR:KESTRILL_VST3>/../../../KESTRILL.vst3")
    set_tests_properties(host.vst3_editor PROPERTIES TIMEOUT 300)
endif()

endif() # NOT CMAKE_CROSSCOMPILING

# The renderer, end to end through its executable, and against the built
# module in the bare host. Under emulation the test starts both through the
# emulator too.
add_executable(kestrill_render_tests tests/tools/RenderTest.cpp)
target_include_directories(kestrill_render_tests PRIVATE $<TARGET_PROPERTY:KESTRILL,INCLUDE_DIRECTORIES>)
target_compile_definitions(kestrill_render_tests PRIVATE
    $<TARGET_PROPERTY:KESTRILL,COMPILE_DEFINITIONS>
    KESTRILL_RENDER_PATH="$<TARGET_FILE:kestrill_render>"
    KESTRILL_BARE_HOST_PATH="$<TARGET_FILE:kestrill_bare_host>"
    KESTRILL_VST3_PATH="$<TARGET_FILE_DIR:KESTRILL_VST3>/../../../KESTRILL.vst3"
    KESTRILL_FACTORY_PRESETS="${KESTRILL_FACTORY_PRESETS}"
    KESTRILL_CLAP_HOST_PATH="$<TARGET_FILE:kestrill_clap_host>"
    KESTRILL_CLAP_PATH="$<TARGET_FILE:KESTRILL_CLAP>"
    KESTRILL_PROGRAM_LAUNCHER="${CMAKE_CROSSCOMPILING_EMULATOR}")
# It links the renderer's code for its loudness meter: matched loudness is
# checked as the renderer measures it.
target_link_libraries(kestrill_render_tests PRIVATE kestrill_render_core GTest::gtest)
add_dependencies(kestrill_render_tests kestrill_render kestrill_bare_host KESTRILL_VST3 kestrill_factory_preset_files
    kestrill_clap_host KESTRILL_CLAP)
gtest_discover_tests(kestrill_render_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${KESTRILL_SLOW_TEST_TIMEOUT})

# An independent DAW: Ardour 7 headless, when it is installed.
find_program(ARDOUR_LUA ardour7-lua)
if(ARDOUR_LUA AND NOT CMAKE_CROSSCOMPILING)
    add_test(NAME host.ardour
        COMMAND ${PROJECT_SOURCE_DIR}/tests/host/ardour_test.sh "$<TARGET_FILE_DIR:KESTRILL_VST3>/../../../KESTRILL.vst3"
                $<TARGET_FILE:kestrill_bare_host> "$<TARGET_FILE_DIR:KESTRILL_LV2>" "${KESTRILL_FACTORY_PRESETS}/VST3")
    set_tests_properties(host.ardour PROPERTIES TIMEOUT 900)
endif()

# The LV2 bundle: its manifest names the plug-in by its absolute URI, and an LV2
# host library (lilv) finds it there with its factory presets, whose Turtle
# LV2's checkers accept.
find_program(LV2INFO lv2info)
find_program(LV2_VALIDATE lv2_validate)
find_program(SORDI sordi)
if(LV2INFO AND LV2_VALIDATE AND SORDI AND NOT CMAKE_CROSSCOMPILING)
    add_test(NAME host.lv2_bundle
        COMMAND ${PROJECT_SOURCE_DIR}/tests/host/lv2_test.sh "$<TARGET_FILE_DIR:KESTRILL_LV2>")
    set_tests_properties(host.lv2_bundle PROPERTIES TIMEOUT 120)
endif()

# KESTRILL Live through LV2's own tools: its Turtle validated, lilv's lv2info
# and lv2apply (against the renderer, to the bit); and in PipeWire's
# filter-chain, run headless.
find_program(LV2_VALIDATE lv2_validate)
find_program(SORDI sordi)
find_program(LV2APPLY lv2apply)
find_program(SOX sox)
if(LV2_VALIDATE AND SORDI AND LV2APPLY AND LV2INFO AND SOX AND NOT CMAKE_CROSSCOMPILING)
    add_test(NAME live.lv2_tools
        COMMAND ${PROJECT_SOURCE_DIR}/tests/live/lv2_live_test.sh "${KESTRILL_LIVE_BUNDLE}" $<TARGET_FILE:kestrill_render>)
    set_tests_properties(live.lv2_tools PROPERTIES TIMEOUT 300)
endif()
find_program(PIPEWIRE pipewire)
find_program(PW_PLAY pw-play)
if(PIPEWIRE AND PW_PLAY AND SOX AND NOT CMAKE_CROSSCOMPILING)
    add_test(NAME live.pipewire_filter_chain
        COMMAND ${PROJECT_SOURCE_DIR}/tests/live/pipewire_test.sh "${KESTRILL_LIVE_BUNDLE}" $<TARGET_FILE:kestrill_render>)
    set_tests_properties(live.pipewire_filter_chain PROPERTIES TIMEOUT 180)
endif()
# Every factory preset loaded by URI in jalv, run as a JACK client on
# PipeWire's JACK (pw-jack) in a private, headless PipeWire: its controls, and
# its sound against the renderer's preset. Seven runs in real time, each
# played again after a dropout.
find_program(JALV jalv)
find_program(PW_JACK pw-jack)
if(JALV AND PW_JACK AND PIPEWIRE AND PW_PLAY AND SORDI AND SOX AND NOT CMAKE_CROSSCOMPILING)
    add_test(NAME live.jalv_presets
        COMMAND ${PROJECT_SOURCE_DIR}/tests/live/jalv_test.sh "${KESTRILL_LIVE_BUNDLE}" $<TARGET_FILE:kestrill_render>)
    set_tests_properties(live.jalv_presets PROPERTIES TIMEOUT 420)
endif()

# A small CLAP host of our own (the CLAP headers only, no framework): the
# module loaded as CLAP hosts load it, its calls into the host watched.
add_library(kestrill_clap_host_core STATIC tests/host/ClapHost.cpp)
target_include_directories(kestrill_clap_host_core SYSTEM PUBLIC ${KESTRILL_CLAP_INCLUDE_DIR})
target_include_directories(kestrill_clap_host_core PUBLIC ${PROJECT_SOURCE_DIR}/tests/host)
target_link_libraries(kestrill_clap_host_core PUBLIC ${CMAKE_DL_LIBS})
add_executable(kestrill_clap_host tests/host/ClapHostMain.cpp)
set_target_properties(kestrill_clap_host PROPERTIES OUTPUT_NAME kestrill-clap-host)
target_link_libraries(kestrill_clap_host PRIVATE kestrill_clap_host_core X11 z)
# Checked first against CLAPs nobody here wrote (the build machine's own).
if(NOT CMAKE_CROSSCOMPILING)
    add_test(NAME host.clap_host_against_zam
        COMMAND ${PROJECT_SOURCE_DIR}/tests/host/clap_zam_test.sh $<TARGET_FILE:kestrill_clap_host>)
    set_tests_properties(host.clap_host_against_zam PROPERTIES TIMEOUT 120)
endif()

# The CLAP editor embedded in the test host's X window, with and without the
# host's timers; its screenshots are left in the build folder to look at.
if(XVFB_RUN AND OPENBOX AND NOT CMAKE_CROSSCOMPILING)
    add_test(NAME host.clap_editor
        COMMAND ${PROJECT_SOURCE_DIR}/tests/host/with_display.sh ${PROJECT_SOURCE_DIR}/tests/host/clap_editor_test.sh
                $<TARGET_FILE:kestrill_clap_host> $<TARGET_FILE:KESTRILL_CLAP> ${CMAKE_BINARY_DIR}/screenshots)
    set_tests_properties(host.clap_editor PROPERTIES TIMEOUT 300)
endif()

# The built KESTRILL.clap through that host, against the processor; process()
# under the allocation and lock counter.
add_executable(kestrill_clap_tests
    tests/processor/TestMain.cpp
    tests/host/ClapModuleTest.cpp
    tests/processor/AllocationCounter.cpp)
target_include_directories(kestrill_clap_tests PRIVATE $<TARGET_PROPERTY:KESTRILL,INCLUDE_DIRECTORIES>)
target_compile_definitions(kestrill_clap_tests PRIVATE
    $<TARGET_PROPERTY:KESTRILL,COMPILE_DEFINITIONS>
    KESTRILL_COUNTS_ALLOCATIONS=1
    KESTRILL_PROJECT_VERSION="${PROJECT_VERSION}"
    KESTRILL_CLAP_PATH="$<TARGET_FILE:KESTRILL_CLAP>")
target_link_libraries(kestrill_clap_tests PRIVATE KESTRILL kestrill_engine kestrill_clap_host_core GTest::gtest)
add_dependencies(kestrill_clap_tests KESTRILL_CLAP)
gtest_discover_tests(kestrill_clap_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${KESTRILL_SLOW_TEST_TIMEOUT})

# Qtractor's plug-in scanner, when Qtractor is installed, lists the CLAP.
find_program(QTRACTOR_PLUGIN_SCAN qtractor_plugin_scan PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/qtractor NO_DEFAULT_PATH)
if(QTRACTOR_PLUGIN_SCAN AND NOT CMAKE_CROSSCOMPILING)
    add_test(NAME host.clap_in_qtractor_scanner
        COMMAND ${PROJECT_SOURCE_DIR}/tests/host/qtractor_scan_test.sh ${QTRACTOR_PLUGIN_SCAN} $<TARGET_FILE:KESTRILL_CLAP>)
    set_tests_properties(host.clap_in_qtractor_scanner PROPERTIES TIMEOUT 180)
endif()

# Qtractor used as a user would: a session with KESTRILL on a track, its editor
# opened and saved as a picture in the build folder, the transport played, and
# Qtractor closed cleanly. Skipped (77) when a tool it needs is missing.
find_program(QTRACTOR qtractor)
if(QTRACTOR AND XVFB_RUN AND OPENBOX AND NOT CMAKE_CROSSCOMPILING)
    add_test(NAME host.clap_in_qtractor_session
        COMMAND ${PROJECT_SOURCE_DIR}/tests/host/with_display.sh ${PROJECT_SOURCE_DIR}/tests/host/qtractor_session_test.sh
                $<TARGET_FILE:KESTRILL_CLAP> ${CMAKE_BINARY_DIR}/screenshots)
    set_tests_properties(host.clap_in_qtractor_session PROPERTIES TIMEOUT 180 SKIP_RETURN_CODE 77)
endif()
