#pragma once

// The block path's lane types: the two channels side by side (Pair), and on
// x86-64 with AVX also four lanes (Quad) for the crossovers. One form per
// instruction set and a plain scalar form; the stages use only what is
// declared here.
//
// Every form gives each lane exactly the bits of the scalar code: a packed
// add, subtract, multiply, divide or square root is the scalar IEEE operation
// on each lane, a comparison is false for NaN as the scalar one is, a select
// copies bits, and nothing is fused into an FMA (the build turns contraction
// off; GCC would otherwise fuse packed operations just as scalar ones).
#include <cmath>

#if (defined(__i386__) || defined(_M_IX86)) && ! defined(__SSE2_MATH__)
 // x87 maths rounds to 80 bits in registers and to double where the compiler
 // spills, so no path of the engine would be reproducible to the bit.
 #error "32-bit x86 needs SSE2 maths (-msse2 -mfpmath=sse), which cmake/Numerics.cmake sets"
#endif

#if KESTRILL_SCALAR_LANES
 // Asked for (the tests check this form on every machine).
#elif defined(__SSE2__) && defined(__SSE2_MATH__)
 // x86-64, and 32-bit x86 built with SSE2 maths: the scalar code uses SSE2
 // too, with the same rounding mode and flush-to-zero setting (MXCSR).
 #include <emmintrin.h>
 #define KESTRILL_LANES_SSE2 1
#elif defined(__aarch64__) && defined(__ARM_NEON)
 // AArch64: Advanced SIMD and the scalar unit share one control register
 // (FPCR) for rounding and flush-to-zero.
 #include <arm_neon.h>
 #define KESTRILL_LANES_NEON 1
#endif

// The four-lane crossovers: AVX on x86-64, chosen at run time where the
// processor has it. Not on Windows: GCC there does not align the stack for
// AVX values, and spilling one faults.
#if KESTRILL_LANES_SSE2 && defined(__GNUC__) && defined(__x86_64__) && ! defined(_WIN32)
 #include <immintrin.h>
 #define KESTRILL_HAS_QUAD 1
 // Marks a function that uses Quad: only such functions are compiled for AVX,
 // and they run only where quadSupported().
 #define KESTRILL_QUAD_CODE __attribute__ ((target ("avx")))
#endif

namespace lanes
{
#if KESTRILL_LANES_SSE2

// Two doubles, the left channel in lane 0.
struct Pair { __m128d v; };
// A per-lane truth value.
struct PairMask { __m128d m; };

inline Pair operator+ (Pair a, Pair b) noexcept { return { _mm_add_pd (a.v, b.v) }; }
inline Pair operator- (Pair a, Pair b) noexcept { return { _mm_sub_pd (a.v, b.v) }; }
inline Pair operator* (Pair a, Pair b) noexcept { return { _mm_mul_pd (a.v, b.v) }; }
inline Pair operator/ (Pair a, Pair b) noexcept { return { _mm_div_pd (a.v, b.v) }; }

inline Pair load (const double* two) noexcept { return { _mm_loadu_pd (two) }; }
inline void store (Pair p, double* two) noexcept { _mm_storeu_pd (two, p.v); }
inline Pair splat (double x) noexcept { return { _mm_set1_pd (x) }; }
inline Pair abs (Pair p) noexcept { return { _mm_andnot_pd (_mm_set1_pd (-0.0), p.v) }; }
inline Pair sqrt (Pair p) noexcept { return { _mm_sqrt_pd (p.v) }; } // correctly rounded, as sqrtsd

inline PairMask greater (Pair a, Pair b) noexcept { return { _mm_cmpgt_pd (a.v, b.v) }; }
inline PairMask greaterOrEqual (Pair a, Pair b) noexcept { return { _mm_cmpge_pd (a.v, b.v) }; }
inline PairMask lessOrEqual (Pair a, Pair b) noexcept { return { _mm_cmple_pd (a.v, b.v) }; }
inline PairMask operator| (PairMask a, PairMask b) noexcept { return { _mm_or_pd (a.m, b.m) }; }
inline PairMask operator& (PairMask a, PairMask b) noexcept { return { _mm_and_pd (a.m, b.m) }; }
inline bool allOf (PairMask m) noexcept { return _mm_movemask_pd (m.m) == 3; }
inline Pair select (PairMask m, Pair ifTrue, Pair otherwise) noexcept
{
    return { _mm_or_pd (_mm_and_pd (m.m, ifTrue.v), _mm_andnot_pd (m.m, otherwise.v)) };
}

// Widening a float to double is exact, as the scalar conversion.
inline Pair fromFloats (float left, float right) noexcept
{
    return { _mm_cvtps_pd (_mm_unpacklo_ps (_mm_set_ss (left), _mm_set_ss (right))) };
}

// Rounds each lane to float as the scalar conversion does (same MXCSR).
inline void toFloats (Pair p, float& left, float& right) noexcept
{
    const __m128 f = _mm_cvtpd_ps (p.v);
    left = _mm_cvtss_f32 (f);
    right = _mm_cvtss_f32 (_mm_shuffle_ps (f, f, 1));
}

#elif KESTRILL_LANES_NEON

struct Pair { float64x2_t v; };
struct PairMask { uint64x2_t m; };

inline Pair operator+ (Pair a, Pair b) noexcept { return { vaddq_f64 (a.v, b.v) }; }
inline Pair operator- (Pair a, Pair b) noexcept { return { vsubq_f64 (a.v, b.v) }; }
inline Pair operator* (Pair a, Pair b) noexcept { return { vmulq_f64 (a.v, b.v) }; }
inline Pair operator/ (Pair a, Pair b) noexcept { return { vdivq_f64 (a.v, b.v) }; }

inline Pair load (const double* two) noexcept { return { vld1q_f64 (two) }; }
inline void store (Pair p, double* two) noexcept { vst1q_f64 (two, p.v); }
inline Pair splat (double x) noexcept { return { vdupq_n_f64 (x) }; }
inline Pair abs (Pair p) noexcept { return { vabsq_f64 (p.v) }; }   // clears the sign bit, as fabs
inline Pair sqrt (Pair p) noexcept { return { vsqrtq_f64 (p.v) }; } // correctly rounded, as fsqrt

inline PairMask greater (Pair a, Pair b) noexcept { return { vcgtq_f64 (a.v, b.v) }; }
inline PairMask greaterOrEqual (Pair a, Pair b) noexcept { return { vcgeq_f64 (a.v, b.v) }; }
inline PairMask lessOrEqual (Pair a, Pair b) noexcept { return { vcleq_f64 (a.v, b.v) }; }
inline PairMask operator| (PairMask a, PairMask b) noexcept { return { vorrq_u64 (a.m, b.m) }; }
inline PairMask operator& (PairMask a, PairMask b) noexcept { return { vandq_u64 (a.m, b.m) }; }
inline bool allOf (PairMask m) noexcept { return (vgetq_lane_u64 (m.m, 0) & vgetq_lane_u64 (m.m, 1)) != 0; }
inline Pair select (PairMask m, Pair ifTrue, Pair otherwise) noexcept { return { vbslq_f64 (m.m, ifTrue.v, otherwise.v) }; }

inline Pair fromFloats (float left, float right) noexcept
{
    return { vcvt_f64_f32 (vset_lane_f32 (right, vdup_n_f32 (left), 1)) };
}

inline void toFloats (Pair p, float& left, float& right) noexcept
{
    const float32x2_t f = vcvt_f32_f64 (p.v);
    left = vget_lane_f32 (f, 0);
    right = vget_lane_f32 (f, 1);
}

#else

// Plain C++: the same scalar operations, one lane after the other.
struct Pair { double l, r; };
struct PairMask { bool l, r; };

inline Pair operator+ (Pair a, Pair b) noexcept { return { a.l + b.l, a.r + b.r }; }
inline Pair operator- (Pair a, Pair b) noexcept { return { a.l - b.l, a.r - b.r }; }
inline Pair operator* (Pair a, Pair b) noexcept { return { a.l * b.l, a.r * b.r }; }
inline Pair operator/ (Pair a, Pair b) noexcept { return { a.l / b.l, a.r / b.r }; }

inline Pair load (const double* two) noexcept { return { two[0], two[1] }; }
inline void store (Pair p, double* two) noexcept { two[0] = p.l; two[1] = p.r; }
inline Pair splat (double x) noexcept { return { x, x }; }
inline Pair abs (Pair p) noexcept { return { std::abs (p.l), std::abs (p.r) }; }
inline Pair sqrt (Pair p) noexcept { return { std::sqrt (p.l), std::sqrt (p.r) }; }

inline PairMask greater (Pair a, Pair b) noexcept { return { a.l > b.l, a.r > b.r }; }
inline PairMask greaterOrEqual (Pair a, Pair b) noexcept { return { a.l >= b.l, a.r >= b.r }; }
inline PairMask lessOrEqual (Pair a, Pair b) noexcept { return { a.l <= b.l, a.r <= b.r }; }
inline PairMask operator| (PairMask a, PairMask b) noexcept { return { a.l || b.l, a.r || b.r }; }
inline PairMask operator& (PairMask a, PairMask b) noexcept { return { a.l && b.l, a.r && b.r }; }
inline bool allOf (PairMask m) noexcept { return m.l && m.r; }
inline Pair select (PairMask m, Pair ifTrue, Pair otherwise) noexcept
{
    return { m.l ? ifTrue.l : otherwise.l, m.r ? ifTrue.r : otherwise.r };
}

inline Pair fromFloats (float left, float right) noexcept { return { (double) left, (double) right }; }
inline void toFloats (Pair p, float& left, float& right) noexcept
{
    left = (float) p.l;
    right = (float) p.r;
}

#endif

#if KESTRILL_HAS_QUAD

// Four doubles. The crossovers hold [low L, high L, low R, high R] in them.
struct Quad { __m256d v; };

KESTRILL_QUAD_CODE inline Quad operator+ (Quad a, Quad b) noexcept { return { _mm256_add_pd (a.v, b.v) }; }
KESTRILL_QUAD_CODE inline Quad operator- (Quad a, Quad b) noexcept { return { _mm256_sub_pd (a.v, b.v) }; }
KESTRILL_QUAD_CODE inline Quad operator* (Quad a, Quad b) noexcept { return { _mm256_mul_pd (a.v, b.v) }; }

// From and to 32-byte aligned memory.
KESTRILL_QUAD_CODE inline Quad loadAligned (const double* four) noexcept { return { _mm256_load_pd (four) }; }
KESTRILL_QUAD_CODE inline void storeAligned (Quad q, double* four) noexcept { _mm256_store_pd (four, q.v); }

// [left, left, right, right]
KESTRILL_QUAD_CODE inline Quad eachTwice (double left, double right) noexcept { return { _mm256_set_pd (right, right, left, left) }; }

// [q0, q0, q2, q2] and [q1, q1, q3, q3]
KESTRILL_QUAD_CODE inline Quad evensTwice (Quad q) noexcept { return { _mm256_permute_pd (q.v, 0x0) }; }
KESTRILL_QUAD_CODE inline Quad oddsTwice (Quad q) noexcept { return { _mm256_permute_pd (q.v, 0xF) }; }

// [q0 + q1, q0 + q1, q2 + q3, q2 + q3]
KESTRILL_QUAD_CODE inline Quad neighbourSums (Quad q) noexcept { return { _mm256_hadd_pd (q.v, q.v) }; }

// [q0, q2] and [q1, q3]
KESTRILL_QUAD_CODE inline Pair evens (Quad q) noexcept
{
    return { _mm_unpacklo_pd (_mm256_castpd256_pd128 (q.v), _mm256_extractf128_pd (q.v, 1)) };
}
KESTRILL_QUAD_CODE inline Pair odds (Quad q) noexcept
{
    return { _mm_unpackhi_pd (_mm256_castpd256_pd128 (q.v), _mm256_extractf128_pd (q.v, 1)) };
}

inline bool quadSupported() noexcept { return __builtin_cpu_supports ("avx"); }

#else

inline bool quadSupported() noexcept { return false; }

#endif
} // namespace lanes
