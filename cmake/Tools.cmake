# kestrill-render: the command-line renderer, built on the shared code library.
# Its code, all but main(), is a library of its own that the fuzzer links as
# well. Loudness is measured with the system's libebur128, which only the
# renderer links.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(EBUR128 REQUIRED IMPORTED_TARGET libebur128)

add_library(kestrill_render_core STATIC
    tools/render/AudioInput.cpp
    tools/render/FlacInput.cpp
    tools/render/OutputFile.cpp
    tools/render/Renderer.cpp
    tools/render/RenderOptions.cpp
    tools/render/WritePlan.cpp
    tools/render/WavChunks.cpp
    tools/render/Loudness.cpp
    tools/render/FrequencyPlot.cpp)
target_include_directories(kestrill_render_core PUBLIC
    ${PROJECT_SOURCE_DIR}/tools/render
    $<TARGET_PROPERTY:KESTRILL,INCLUDE_DIRECTORIES>)
target_compile_definitions(kestrill_render_core PUBLIC $<TARGET_PROPERTY:KESTRILL,COMPILE_DEFINITIONS>)
target_link_libraries(kestrill_render_core PUBLIC KESTRILL kestrill_engine PkgConfig::EBUR128 Threads::Threads)

add_executable(kestrill_render tools/render/Main.cpp)
set_target_properties(kestrill_render PROPERTIES OUTPUT_NAME kestrill-render)
target_link_libraries(kestrill_render PRIVATE kestrill_render_core)
