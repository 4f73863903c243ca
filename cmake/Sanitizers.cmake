# Sanitizer builds, each in a build folder of its own (see scripts/test):
#   -DKESTRILL_SANITIZE=address   AddressSanitizer + UndefinedBehaviorSanitizer,
#                                  with clang also the libFuzzer fuzzers
#   -DKESTRILL_SANITIZE=thread    ThreadSanitizer
set(KESTRILL_SANITIZE "" CACHE STRING "Sanitizer build: address, thread or empty")

if(KESTRILL_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g)
    add_link_options(-fsanitize=address,undefined)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        # Coverage for the fuzzers, in everything they reach.
        add_compile_options(-fsanitize=fuzzer-no-link
                            -fsanitize-ignorelist=${PROJECT_SOURCE_DIR}/tests/ubsan-ignorelist.txt)
        set(KESTRILL_FUZZ ON)
    endif()
elseif(KESTRILL_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -g)
    add_link_options(-fsanitize=thread)
elseif(NOT KESTRILL_SANITIZE STREQUAL "")
    message(FATAL_ERROR "KESTRILL_SANITIZE must be address, thread or empty")
endif()
