# The saved-state fuzzer (libFuzzer; clang with -DKESTRILL_SANITIZE=address).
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
