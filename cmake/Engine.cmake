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

# The oversampler (source/shared/Oversampler.h): half-band filters and the
# engine run at a raised rate; and the rule for which factor runs
# (OversamplingChoice.h), which every face asks. Plain C++ beside the engine,
# with the parameter and preset tables in the same folder, so that a face built
# without JUCE (KESTRILL Live) links the same code as the processor.
add_library(kestrill_oversampling STATIC
    source/shared/HalfbandStage.cpp
    source/shared/Oversampler.cpp
    source/shared/OversamplingChoice.cpp)
target_include_directories(kestrill_oversampling PUBLIC ${PROJECT_SOURCE_DIR}/source)
target_link_libraries(kestrill_oversampling PUBLIC kestrill_engine)
target_compile_options(kestrill_oversampling PRIVATE -Wall -Wextra)

# The loudness measurement behind MATCH (source/shared/LoudnessMatch.h): BS.1770
# loudness of a plug-in's input and output, on the audio thread. Plain C++
# like the oversampler; the renderer measures with libebur128 instead, which
# the plug-in does not link.
add_library(kestrill_loudness_match STATIC source/shared/LoudnessMatch.cpp)
target_include_directories(kestrill_loudness_match PUBLIC ${PROJECT_SOURCE_DIR}/source)
target_compile_options(kestrill_loudness_match PRIVATE -Wall -Wextra)
