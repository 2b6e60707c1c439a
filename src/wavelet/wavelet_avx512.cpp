// AVX-512 (F, BW, VL) forms of the 5/3 lifting kernels: 32 16-bit or 16
// 32-bit samples per register, with the same exact arithmetic as the SSE2
// and AVX2 forms (see wavelet_sse2.cpp). These forms also have the
// non-temporal stores of the streaming kernels (see lift_simd.inc). Every rearrangement across lanes
// (splitting even and odd samples, interleaving the two bands, shifting by
// one sample) is one two-source permute (vpermt2w / vpermt2d) with a
// constant index vector.
#include "core/avx512_prologue.h"

#include <cstddef>
#include <cstring>

#include "wavelet/wavelet.h"

namespace vkt {
namespace {

#include "wavelet/lift_bridge.inc"

inline __m512i ld(const void* p) { return _mm512_loadu_si512(p); }
inline void st(void* p, __m512i v) { _mm512_storeu_si512(p, v); }

// Index vectors for permutex2var: lane i takes lane idx[i] of the pair
// (first source: 0..N-1, second: N..2N-1).
struct Idx16 {
    alignas(64) int16_t even[32], odd[32], ilo[32], ihi[32], prev[32], next[32], iota[32];
};
// Built at compile time. The t{} initialisation matters, as constexpr functions before C++20 may
// not declare uninitialised variables.
constexpr Idx16 make_idx16() {
    Idx16 t{};
    for (int i = 0; i < 32; ++i) {
        t.even[i] = static_cast<int16_t>(2 * i);
        t.iota[i] = static_cast<int16_t>(i);
        t.odd[i] = static_cast<int16_t>(2 * i + 1);
        // Even lanes take from a and odd lanes from b, whose indices start at 32. Lane 5 gets 32 +
        // 2 = 34, which is b[2]. ihi does the same for the upper halves, starting at a[16] and
        // b[16] (48 = 32 + 16).
        t.ilo[i] = static_cast<int16_t>((i & 1) ? 32 + i / 2 : i / 2);
        t.ihi[i] = static_cast<int16_t>((i & 1) ? 48 + i / 2 : 16 + i / 2);
        t.prev[i] = static_cast<int16_t>(i == 0 ? 63 : i - 1);   // {b[31], a[0..30]}
        t.next[i] = static_cast<int16_t>(i == 31 ? 32 : i + 1);  // {a[1..31], b[0]}
    }
    return t;
}
constexpr Idx16 kIdx16 = make_idx16();

struct Idx32 {
    alignas(64) int32_t even[16], odd[16], ilo[16], ihi[16], prev[16], next[16], iota[16];
};
// The same tables for 16 lanes, so the second source starts at index 16 and its upper half at 24.
// In prev, lane 0 takes 31, the last lane of the second source.
constexpr Idx32 make_idx32() {
    Idx32 t{};
    for (int i = 0; i < 16; ++i) {
        t.even[i] = 2 * i;
        t.iota[i] = i;
        t.odd[i] = 2 * i + 1;
        t.ilo[i] = (i & 1) ? 16 + i / 2 : i / 2;
        t.ihi[i] = (i & 1) ? 24 + i / 2 : 8 + i / 2;
        t.prev[i] = i == 0 ? 31 : i - 1;
        t.next[i] = i == 15 ? 16 : i + 1;
    }
    return t;
}
constexpr Idx32 kIdx32 = make_idx32();

struct V16 : Bridge16 {
    using R = __m512i;
    static constexpr int N = 32;
    static R load(const T* p) { return ld(p); }
    static void store(T* p, R v) { st(p, v); }
    // Indices 0..31 reach a and 32..63 reach b, so one permute per output collects samples from
    // the whole 64-sample block, with no reordering afterwards. Lane 20 of even has index 40,
    // which is b[8], sample 40 of the block.
    static void deint(const T* p, R& even, R& odd) {
        const R a = ld(p), b = ld(p + 32);
        even = _mm512_permutex2var_epi16(a, ld(kIdx16.even), b);
        odd = _mm512_permutex2var_epi16(a, ld(kIdx16.odd), b);
    }
    static void store_interleaved(T* p, R a, R b) {
        st(p, _mm512_permutex2var_epi16(a, ld(kIdx16.ilo), b));
        st(p + 32, _mm512_permutex2var_epi16(a, ld(kIdx16.ihi), b));
    }
    // cur is the first source and prev the second, so index 63 in lane 0 brings in prev[31] and
    // the other lanes hold cur[0..30]. Swapping the two arguments would need a different table.
    static R prev_in(R cur, R prev) { return _mm512_permutex2var_epi16(cur, ld(kIdx16.prev), prev); }
    static R scalar_low(R cur, T s) { return prev_in(cur, _mm512_set1_epi16(s)); }
    // Gives {cur[1..31], s}; index 32 in the top lane selects lane 0 of the broadcast.
    static R scalar_high(R cur, T s) {
        return _mm512_permutex2var_epi16(cur, ld(kIdx16.next), _mm512_set1_epi16(s));
    }
    // Takes the top 128-bit quarter, then its lane 7, which is lane 31 of the register.
    static T last(R v) {
        return static_cast<T>(_mm_extract_epi16(_mm512_extracti32x4_epi32(v, 3), 7));
    }
    static R with_last(T s) { return _mm512_set1_epi16(s); }
    static constexpr bool kStream = true;
    // The non-temporal store requires p to be 64-byte aligned and faults otherwise, unlike store.
    // It is also weakly ordered, which is why the caller must run store_fence after its last row.
    static void stream(T* p, R v) { _mm512_stream_si512(reinterpret_cast<__m512i*>(p), v); }
    // Writes lanes 0..n-1 and leaves the memory beyond them untouched; n = 5 gives mask 0x1F. The
    // shift is done in 64 bits so that n = 32 yields a full mask, where a 32-bit shift by 32 would
    // be undefined.
    static void store_first(T* p, R v, int n) {
        _mm512_mask_storeu_epi16(p, static_cast<__mmask32>((uint64_t{1} << n) - 1), v);
    }
    // Index vector for combine: lane i holds N - m + i. With m = 3 it runs 29, 30, 31, 32 and so
    // on, selecting the last three lanes of prev and then v[0..28]. m = 0 gives v unchanged and m
    // = N gives prev.
    static R shift_idx(int m) { return _mm512_add_epi16(ld(kIdx16.iota), _mm512_set1_epi16(static_cast<int16_t>(N - m))); }
    // Joins the last m lanes of prev to the first N - m lanes of v, with idx from shift_idx(m).
    // This realigns a run of registers to a destination offset by m samples; idx depends on m
    // alone, so one vector can serve a whole row.
    static R combine(R prev, R v, R idx) { return _mm512_permutex2var_epi16(prev, idx, v); }
    // The same permutes as store_interleaved, but the results stay in registers, so they can still
    // pass through combine or stream before being written.
    static void interleave(R a, R b, R& lo, R& hi) {
        lo = _mm512_permutex2var_epi16(a, ld(kIdx16.ilo), b);
        hi = _mm512_permutex2var_epi16(a, ld(kIdx16.ihi), b);
    }
    // floor((a + b) / 2) without leaving 16 bits: (a & b) + ((a ^ b) >> 1).
    static R avg(R a, R b) {
        return _mm512_add_epi16(_mm512_and_si512(a, b), _mm512_srai_epi16(_mm512_xor_si512(a, b), 1));
    }
    // Rounds half of t up, which gives (h0 + h1 + 2) >> 2 within 16 bits. For h0 = h1 = 30000, t
    // is 30000 and the result 15000, although the plain sum would not fit.
    static R quarter(R h0, R h1) {
        const R t = avg(h0, h1);
        return _mm512_sub_epi16(t, _mm512_srai_epi16(t, 1));
    }
    static R predict(R a0, R a1, R a2) { return _mm512_sub_epi16(a1, avg(a0, a2)); }
    static R update(R x, R h0, R h1) { return _mm512_add_epi16(x, quarter(h0, h1)); }
    static R inv_update(R l, R h0, R h1) { return _mm512_sub_epi16(l, quarter(h0, h1)); }
    static R inv_predict(R h, R e0, R e1) { return _mm512_add_epi16(h, avg(e0, e1)); }
};

struct V32 : Bridge32 {
    using R = __m512i;
    static constexpr int N = 16;
    static R load(const T* p) { return ld(p); }
    static void store(T* p, R v) { st(p, v); }
    // Whole 32-bit lanes are moved by index, so no casts to float vectors are needed as in the
    // AVX2 form.
    static void deint(const T* p, R& even, R& odd) {
        const R a = ld(p), b = ld(p + 16);
        even = _mm512_permutex2var_epi32(a, ld(kIdx32.even), b);
        odd = _mm512_permutex2var_epi32(a, ld(kIdx32.odd), b);
    }
    static void store_interleaved(T* p, R a, R b) {
        st(p, _mm512_permutex2var_epi32(a, ld(kIdx32.ilo), b));
        st(p + 16, _mm512_permutex2var_epi32(a, ld(kIdx32.ihi), b));
    }
    static R prev_in(R cur, R prev) { return _mm512_permutex2var_epi32(cur, ld(kIdx32.prev), prev); }
    static R scalar_low(R cur, T s) { return prev_in(cur, _mm512_set1_epi32(s)); }
    static R scalar_high(R cur, T s) {
        return _mm512_permutex2var_epi32(cur, ld(kIdx32.next), _mm512_set1_epi32(s));
    }
    static T last(R v) { return _mm_extract_epi32(_mm512_extracti32x4_epi32(v, 3), 3); }
    static R with_last(T s) { return _mm512_set1_epi32(s); }
    static constexpr bool kStream = true;
    static void stream(T* p, R v) { _mm512_stream_si512(reinterpret_cast<__m512i*>(p), v); }
    // Here n is at most 16, so a 32-bit shift is enough: n = 16 gives 0xFFFF.
    static void store_first(T* p, R v, int n) {
        _mm512_mask_storeu_epi32(p, static_cast<__mmask16>((1u << n) - 1), v);
    }
    static R shift_idx(int m) { return _mm512_add_epi32(ld(kIdx32.iota), _mm512_set1_epi32(N - m)); }
    static R combine(R prev, R v, R idx) { return _mm512_permutex2var_epi32(prev, idx, v); }
    static void interleave(R a, R b, R& lo, R& hi) {
        lo = _mm512_permutex2var_epi32(a, ld(kIdx32.ilo), b);
        hi = _mm512_permutex2var_epi32(a, ld(kIdx32.ihi), b);
    }
    static R predict(R a0, R a1, R a2) {
        return _mm512_sub_epi32(a1, _mm512_srai_epi32(_mm512_add_epi32(a0, a2), 1));
    }
    // The + 2 makes the shift round to nearest, with halves going up: a sum of 6 gives 8 >> 2 = 2,
    // and -6 gives -4 >> 2 = -1. The shift must be arithmetic for negative sums to round the same
    // way.
    static R quarter(R h0, R h1) {
        return _mm512_srai_epi32(_mm512_add_epi32(_mm512_add_epi32(h0, h1), _mm512_set1_epi32(2)), 2);
    }
    static R update(R x, R h0, R h1) { return _mm512_add_epi32(x, quarter(h0, h1)); }
    static R inv_update(R l, R h0, R h1) { return _mm512_sub_epi32(l, quarter(h0, h1)); }
    // Adds back the term predict subtracts, so a sample is recovered exactly once both its even
    // neighbours have been through inv_update.
    static R inv_predict(R h, R e0, R e1) {
        return _mm512_add_epi32(h, _mm512_srai_epi32(_mm512_add_epi32(e0, e1), 1));
    }
};

#include "wavelet/lift_simd.inc"

}  // namespace

// Must run on a CPU with these instruction sets once its kernels are called; select_wavelet makes
// that choice from the isa bits.
LiftKernels<int16_t> lift_kernels_16s_avx512() { return simd_kernels<V16>(); }
LiftKernels<int32_t> lift_kernels_32s_avx512() { return simd_kernels<V32>(); }

}  // namespace vkt
