find_package(benchmark REQUIRED)

# Like the processor tests, the benchmark takes JUCE's headers and settings from
# the shared code library it links.
add_executable(kestrill_bench bench/EngineBench.cpp)
target_include_directories(kestrill_bench PRIVATE $<TARGET_PROPERTY:KESTRILL,INCLUDE_DIRECTORIES>)
target_compile_definitions(kestrill_bench PRIVATE $<TARGET_PROPERTY:KESTRILL,COMPILE_DEFINITIONS>)
target_link_libraries(kestrill_bench PRIVATE KESTRILL kestrill_engine benchmark::benchmark)
