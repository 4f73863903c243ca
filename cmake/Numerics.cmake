# The engine's results are defined to the last bit by the order of its
# operations, so no part of the build may reassociate or fuse them: no
# fast-math, and no contraction of a*b+c into an FMA (GCC contracts by default
# where the target has FMA, which every 64-bit ARM processor has).
add_compile_options(-ffp-contract=off -fno-fast-math)

# 32-bit x86 computes in the x87 unit by default, whose 80-bit registers
# round differently depending on what the compiler spills: the same
# expression then gives different bits in different places. SSE2 maths rounds
# every operation to double, as everywhere else (source/engine/Lanes.h
# refuses to build without it).
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i[3-6]86|x86)$"
   OR (CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$" AND CMAKE_SIZEOF_VOID_P EQUAL 4))
    add_compile_options(-msse2 -mfpmath=sse)
endif()
