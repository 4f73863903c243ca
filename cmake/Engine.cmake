# The signal engine: plain C++17, no JUCE, so tests and benchmarks can drive it
# without a host.
set(KESTRILL_ENGINE_SOURCES
    source/engine/AirEngine.cpp
    source/engine/AirEngineBlock.cpp
    source/engine/Biquad.cpp
    source/engine/CrossoverSection.cpp)
add_library(kestrill_engine STATIC ${KESTRILL_ENGINE_SOURCES})
target_include_directories(kestrill_engine PUBLIC ${PROJECT_SOURCE_DIR}/source)
target_compile_options(kestrill_engine PRIVATE -Wall -Wextra)
