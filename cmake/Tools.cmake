# kestrill-render: the command-line renderer, built on the shared code library.
# Loudness is measured with the system's libebur128, which only the renderer
# links.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(EBUR128 REQUIRED IMPORTED_TARGET libebur128)

add_executable(kestrill_render
    tools/render/Main.cpp
    tools/render/RenderOptions.cpp
    tools/render/WritePlan.cpp
    tools/render/WavChunks.cpp
    tools/render/Loudness.cpp
    tools/render/FrequencyPlot.cpp)
set_target_properties(kestrill_render PROPERTIES OUTPUT_NAME kestrill-render)
target_include_directories(kestrill_render PRIVATE $<TARGET_PROPERTY:KESTRILL,INCLUDE_DIRECTORIES>)
target_compile_definitions(kestrill_render PRIVATE $<TARGET_PROPERTY:KESTRILL,COMPILE_DEFINITIONS>)
target_link_libraries(kestrill_render PRIVATE KESTRILL kestrill_engine PkgConfig::EBUR128 Threads::Threads)
