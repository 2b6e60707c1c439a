// Included first by every *_avx512.cpp file. GCC 12's AVX-512 headers build
// many intrinsics on _mm512_undefined_*(), which they define by initialising
// a variable with itself; inlined into the library's code that trips
// -Wmaybe-uninitialized (and -Wuninitialized), though no undefined value is
// ever used.
#ifndef VKT_SRC_CORE_AVX512_PROLOGUE_H
#define VKT_SRC_CORE_AVX512_PROLOGUE_H
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>
#endif
