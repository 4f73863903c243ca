# The engine's results are defined to the last bit by the order of its
# operations, so no part of the build may reassociate or fuse them: no
# fast-math, and no contraction of a*b+c into an FMA (GCC contracts by default
# when the target has FMA).
add_compile_options(-ffp-contract=off -fno-fast-math)
