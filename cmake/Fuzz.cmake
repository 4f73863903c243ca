# The fuzzers (libFuzzer; clang with -DKESTRILL_SANITIZE=address) and the
# programs that write their seed corpora.

# The saved-state reader.
add_executable(kestrill_state_fuzzer tests/fuzz/StateFuzzer.cpp)
target_include_directories(kestrill_state_fuzzer PRIVATE $<TARGET_PROPERTY:KESTRILL,INCLUDE_DIRECTORIES>)
target_compile_definitions(kestrill_state_fuzzer PRIVATE $<TARGET_PROPERTY:KESTRILL,COMPILE_DEFINITIONS>)
target_compile_options(kestrill_state_fuzzer PRIVATE -fsanitize=fuzzer)
target_link_options(kestrill_state_fuzzer PRIVATE -fsanitize=fuzzer)
target_link_libraries(kestrill_state_fuzzer PRIVATE KESTRILL kestrill_engine)

add_executable(kestrill_fuzz_seeds tests/fuzz/MakeSeeds.cpp)
target_include_directories(kestrill_fuzz_seeds PRIVATE $<TARGET_PROPERTY:KESTRILL,INCLUDE_DIRECTORIES>)
target_compile_definitions(kestrill_fuzz_seeds PRIVATE $<TARGET_PROPERTY:KESTRILL,COMPILE_DEFINITIONS>)
target_link_libraries(kestrill_fuzz_seeds PRIVATE KESTRILL kestrill_engine)

# The renderer's work on one file: its input path and the chunks it carries over.
add_executable(kestrill_render_fuzzer tests/fuzz/RenderInputFuzzer.cpp)
target_compile_options(kestrill_render_fuzzer PRIVATE -fsanitize=fuzzer)
target_link_options(kestrill_render_fuzzer PRIVATE -fsanitize=fuzzer)
target_link_libraries(kestrill_render_fuzzer PRIVATE kestrill_render_core)

add_executable(kestrill_render_fuzz_seeds tests/fuzz/MakeRenderSeeds.cpp)
target_include_directories(kestrill_render_fuzz_seeds PRIVATE $<TARGET_PROPERTY:KESTRILL,INCLUDE_DIRECTORIES>)
target_compile_definitions(kestrill_render_fuzz_seeds PRIVATE $<TARGET_PROPERTY:KESTRILL,COMPILE_DEFINITIONS>)
target_link_libraries(kestrill_render_fuzz_seeds PRIVATE KESTRILL kestrill_engine)
