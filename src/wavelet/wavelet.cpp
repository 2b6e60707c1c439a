/*
 * Computes the reversible 5/3 wavelet transform of JPEG 2000, forward and inverse, along rows or
 * down columns, for 16-bit and 32-bit samples. An exported function checks its arguments, fetches
 * the kernel table chosen for this CPU and passes both to a row or column driver. The row drivers
 * call one kernel per row; the column drivers combine whole rows and read back rows they have just
 * written, so they must run top to bottom. The scalar kernels fill the table before vector forms
 * replace them. No border is extended here: the caller must supply valid samples just outside the
 * region.
 */
#include "wavelet/wavelet.h"

#include <cstddef>
#include <type_traits>

#include "core/cpu.h"
#include "core/unaligned.h"
#include "vkt/wavelet.h"

#if VKT_X86
#include <xmmintrin.h>
#endif

namespace vkt {
namespace {

// The four lifting formulas for each sample type.
//
// 16-bit: operands are sign-extended, every sum and shift is exact in 32 bits
// and only the result of each formula wraps to 16 bits.
// 32-bit: every addition and subtraction wraps modulo 2^32, the sums inside
// the brackets too (formed in uint32_t); the shifts are arithmetic.
struct S16 {
    using T = int16_t;
    using U = i16u;
    // The shift rounds down: (10, 15, 13) gives 15 - (23 >> 1) = 4, and a neighbour sum of -3
    // contributes -2, where a division by 2 would give -1.
    static T predict(T a0, T a1, T a2) { return static_cast<T>(a1 - ((a0 + a2) >> 1)); }
    // The + 2 rounds the quarter to nearest: h0 = 4, h1 = 1 adds 7 >> 2 = 1, while h0 = 4, h1 = -3
    // adds 3 >> 2 = 0.
    static T update(T x, T h0, T h1) { return static_cast<T>(x + ((h0 + h1 + 2) >> 2)); }
    // Subtracts exactly the term update added, formed from the same h values, so x comes back bit
    // for bit even where update wrapped. Changing the rounding in one of the two breaks the round
    // trip; predict and inv_predict are tied in the same way.
    static T inv_update(T l, T h0, T h1) { return static_cast<T>(l - ((h0 + h1 + 2) >> 2)); }
    static T inv_predict(T h, T e0, T e1) { return static_cast<T>(h + ((e0 + e1) >> 1)); }
};

// Here the bracketed sum itself can wrap: a0 = 2147483647 and a2 = 1 sum to -2147483648, and the
// shift gives -1073741824. Forming the sum in 64 bits would give +1073741824 and so a different
// output.
struct S32 {
    using T = int32_t;
    using U = i32u;
    // Signed overflow is undefined in C++, so sums are formed through u. Each sum goes back
    // through s before its shift, because shifting a uint32_t would bring in zeros instead of
    // copies of the sign.
    static uint32_t u(T v) { return static_cast<uint32_t>(v); }
    static T s(uint32_t v) { return static_cast<T>(v); }
    static T predict(T a0, T a1, T a2) { return s(u(a1) - u(s(u(a0) + u(a2)) >> 1)); }
    static T update(T x, T h0, T h1) { return s(u(x) + u(s(u(h0) + u(h1) + 2u) >> 2)); }
    static T inv_update(T l, T h0, T h1) { return s(u(l) - u(s(u(h0) + u(h1) + 2u) >> 2)); }
    static T inv_predict(T h, T e0, T e1) { return s(u(h) + u(s(u(e0) + u(e1)) >> 1)); }
};

// Row kernels. Each walks its row once, carrying the previous h or e.
template <typename A>
void fwd_row0_from(const typename A::T* xp, typename A::T* lop, typename A::T* hip, int32_t k0,
                   int32_t n, typename A::T hp) {
    using T = typename A::T;
    // Row starts come from byte steps, so an address need not be a multiple of sizeof(T); elements
    // are reached through A::U for that reason, here and in the kernels below.
    const typename A::U* x = xp;
    typename A::U* lo = lop;
    typename A::U* hi = hip;
    // hp must come in as h(k0-1), because lo[k] needs the h on both sides of x[2k]. The last pair
    // reads x[2n], one sample past the row's 2n.
    for (ptrdiff_t k = k0; k < n; ++k) {
        const T h = A::predict(x[2 * k], x[2 * k + 1], x[2 * k + 2]);
        hi[k] = h;
        lo[k] = A::update(x[2 * k], hp, h);
        hp = h;
    }
}

template <typename A>
void fwd_row0(const typename A::T* xp, typename A::T* lo, typename A::T* hi, int32_t n) {
    const typename A::U* x = xp;
    // h(-1) has no place in the output and only starts the carry. It makes x[-2] the leftmost
    // sample read.
    fwd_row0_from<A>(xp, lo, hi, 0, n, A::predict(x[-2], x[-1], x[0]));  // h(-1)
}

template <typename A>
void fwd_row1_from(const typename A::T* xp, typename A::T* lop, typename A::T* hip, int32_t k0,
                   int32_t n, typename A::T hp) {
    using T = typename A::T;
    const typename A::U* x = xp;
    typename A::U* lo = lop;
    typename A::U* hi = hip;
    // In this phase hi[k] comes from column 2k and lo[k-1] from column 2k-1. The loop runs on to k
    // = n because lo[n-1] needs h(n), which reads x[2n] and x[2n+1]. k0 must be at least 1, since
    // k = 0 would write lo[-1].
    for (ptrdiff_t k = k0; k <= n; ++k) {
        const T h = A::predict(x[2 * k - 1], x[2 * k], x[2 * k + 1]);  // h(n): not stored
        if (k < n) hi[k] = h;
        lo[k - 1] = A::update(x[2 * k - 1], hp, h);
        hp = h;
    }
}

template <typename A>
void fwd_row1(const typename A::T* xp, typename A::T* lo, typename A::T* hip, int32_t n) {
    const typename A::U* x = xp;
    typename A::U* hi = hip;
    // h(0) is both an output and the carry for lo[0], which the loop writes in its first step, k =
    // 1.
    const typename A::T h0 = A::predict(x[-1], x[0], x[1]);
    hi[0] = h0;
    fwd_row1_from<A>(xp, lo, hip, 1, n, h0);
}

template <typename A>
void inv_row0_from(const typename A::T* lop, const typename A::T* hip, typename A::T* yp,
                   int32_t k0, int32_t n, typename A::T ep) {
    using T = typename A::T;
    const typename A::U* lo = lop;
    const typename A::U* hi = hip;
    typename A::U* y = yp;
    // y[2k-1] needs the rebuilt samples on both sides, so it is written only once e(k) is known.
    // The step k = n reads lo[n] and hi[n] just to finish y[2n-1]. k0 must be at least 1 and ep
    // must be e(k0-1).
    for (ptrdiff_t k = k0; k <= n; ++k) {
        const T e = A::inv_update(lo[k], hi[k - 1], hi[k]);  // e(n): not stored
        if (k < n) y[2 * k] = e;
        y[2 * k - 1] = A::inv_predict(hi[k - 1], ep, e);
        ep = e;
    }
}

template <typename A>
void inv_row0(const typename A::T* lop, const typename A::T* hip, typename A::T* yp, int32_t n) {
    const typename A::U* lo = lop;
    const typename A::U* hi = hip;
    typename A::U* y = yp;
    // The forward step formed lo[0] with h(-1), so hi[-1] must hold that value for e(0) to be
    // exact.
    const typename A::T e0 = A::inv_update(lo[0], hi[-1], hi[0]);
    y[0] = e0;
    inv_row0_from<A>(lop, hip, yp, 1, n, e0);
}

template <typename A>
void inv_row1_from(const typename A::T* lop, const typename A::T* hip, typename A::T* yp,
                   int32_t k0, int32_t n, typename A::T ep) {
    using T = typename A::T;
    const typename A::U* lo = lop;
    const typename A::U* hi = hip;
    typename A::U* y = yp;
    // The low samples belong to the odd columns here, so each step completes y[2k] and y[2k+1] and
    // no extra step is needed at the end. The last step reads hi[n].
    for (ptrdiff_t k = k0; k < n; ++k) {
        const T e = A::inv_update(lo[k], hi[k], hi[k + 1]);
        y[2 * k + 1] = e;
        y[2 * k] = A::inv_predict(hi[k], ep, e);
        ep = e;
    }
}

template <typename A>
void inv_row1(const typename A::T* lop, const typename A::T* hip, typename A::T* yp, int32_t n) {
    const typename A::U* lo = lop;
    const typename A::U* hi = hip;
    // y[0] lies between e(-1) and e(0). e(-1) is outside the row, so it is computed from lo[-1]
    // and hi[-1] and only carried, never stored.
    inv_row1_from<A>(lop, hip, yp, 0, n, A::inv_update(lo[-1], hi[-1], hi[0]));  // e(-1)
}

// Column kernels: one lifting step across w columns of whole rows.
template <typename A>
void predict_c(const typename A::T* a0p, const typename A::T* a1p, const typename A::T* a2p,
               typename A::T* outp, int32_t w) {
    const typename A::U *a0 = a0p, *a1 = a1p, *a2 = a2p;
    typename A::U* out = outp;
    for (int32_t c = 0; c < w; ++c) out[c] = A::predict(a0[c], a1[c], a2[c]);
}

template <typename A>
void update_c(const typename A::T* xp, const typename A::T* h0p, const typename A::T* h1p,
              typename A::T* outp, int32_t w) {
    const typename A::U *x = xp, *h0 = h0p, *h1 = h1p;
    typename A::U* out = outp;
    for (int32_t c = 0; c < w; ++c) out[c] = A::update(x[c], h0[c], h1[c]);
}

// An update where one of the two high rows lies outside the output: that h is predicted from p0,
// p1 and p2 and not stored. update only adds its two h values, so the computed one may stand for
// either neighbour; fwd_cols uses it for h(-1) in phase 0 and for h(n) in phase 1.
template <typename A>
void update_edge_c(const typename A::T* xp, const typename A::T* h1p, const typename A::T* p0p,
                   const typename A::T* p1p, const typename A::T* p2p, typename A::T* outp,
                   int32_t w) {
    const typename A::U *x = xp, *h1 = h1p, *p0 = p0p, *p1 = p1p, *p2 = p2p;
    typename A::U* out = outp;
    for (int32_t c = 0; c < w; ++c) out[c] = A::update(x[c], A::predict(p0[c], p1[c], p2[c]), h1[c]);
}

template <typename A>
void inv_update_c(const typename A::T* lp, const typename A::T* h0p, const typename A::T* h1p,
                  typename A::T* outp, int32_t w) {
    const typename A::U *l = lp, *h0 = h0p, *h1 = h1p;
    typename A::U* out = outp;
    for (int32_t c = 0; c < w; ++c) out[c] = A::inv_update(l[c], h0[c], h1[c]);
}

template <typename A>
void inv_predict_c(const typename A::T* hp, const typename A::T* e0p, const typename A::T* e1p,
                   typename A::T* outp, int32_t w) {
    const typename A::U *h = hp, *e0 = e0p, *e1 = e1p;
    typename A::U* out = outp;
    for (int32_t c = 0; c < w; ++c) out[c] = A::inv_predict(h[c], e0[c], e1[c]);
}

// The matching edge step of the inverse: the e row outside the output is computed from l, q0 and
// q1. Since inv_predict sums e0 and e1, their order does not matter, and inv_cols uses this for
// e(n) at the bottom in phase 0 and for e(-1) at the top in phase 1.
template <typename A>
void inv_predict_edge_c(const typename A::T* hp, const typename A::T* e0p, const typename A::T* lp,
                        const typename A::T* q0p, const typename A::T* q1p, typename A::T* outp,
                        int32_t w) {
    const typename A::U *h = hp, *e0 = e0p, *l = lp, *q0 = q0p, *q1 = q1p;
    typename A::U* out = outp;
    for (int32_t c = 0; c < w; ++c)
        out[c] = A::inv_predict(h[c], e0[c], A::inv_update(l[c], q0[c], q1[c]));
}

// Predict and update in one pass: h goes to ho and at once into the low row of x0, together with
// hp, the high row before it. The results equal those of predict followed by update, but x0 is
// walked once instead of twice.
template <typename A>
void fwd_pair_c(const typename A::T* x0p, const typename A::T* x1p, const typename A::T* x2p,
                const typename A::T* hpp, typename A::T* hop, typename A::T* lop, int32_t w) {
    const typename A::U *x0 = x0p, *x1 = x1p, *x2 = x2p, *hp = hpp;
    typename A::U* ho = hop;
    typename A::U* lo = lop;
    for (int32_t c = 0; c < w; ++c) {
        const typename A::T h = A::predict(x0[c], x1[c], x2[c]);
        ho[c] = h;
        lo[c] = A::update(x0[c], hp[c], h);
    }
}

// h0 is used twice, to recover e and to rebuild the row between ep and e. ep must already be
// finished, which is why inv_cols writes its first e row before the loop.
template <typename A>
void inv_pair_c(const typename A::T* lp, const typename A::T* h0p, const typename A::T* h1p,
                const typename A::T* epp, typename A::T* eop, typename A::T* oop, int32_t w) {
    const typename A::U *l = lp, *h0 = h0p, *h1 = h1p, *ep = epp;
    typename A::U* eo = eop;
    typename A::U* oo = oop;
    for (int32_t c = 0; c < w; ++c) {
        const typename A::T e = A::inv_update(l[c], h0[c], h1[c]);
        eo[c] = e;
        oo[c] = A::inv_predict(h0[c], ep[c], e);
    }
}

template <typename A>
LiftKernels<typename A::T> scalar_kernels() {
    // The entries are positional, and some neighbours such as fwd_row0 and fwd_row1 have the same
    // signature, so a swap would still compile. The last five fill the streaming slots with the
    // plain kernels, so callers can pick a streaming entry without asking whether one exists.
    return {fwd_row0<A>,  fwd_row1<A>,      inv_row0<A>,      inv_row1<A>,
            predict_c<A>, update_c<A>,      update_edge_c<A>, inv_update_c<A>,
            inv_predict_c<A>, inv_predict_edge_c<A>, fwd_pair_c<A>, inv_pair_c<A>,
            fwd_row0<A>,  fwd_row1<A>,      inv_row0<A>,      inv_row1<A>,
            fwd_pair_c<A>};
}

// Row j of a region whose row 0 is at base (j may be negative).
template <typename T>
T* row_at(T* base, int32_t step, int64_t j) {
    using B = typename std::conditional<std::is_const<T>::value, const uint8_t, uint8_t>::type;
    // The step counts bytes, so the pointer moves as a byte pointer: step 100 and j = -2 go back
    // 200 bytes. The product is formed in ptrdiff_t, so on a 64-bit platform row 100000 at step
    // 50000 does not overflow.
    return reinterpret_cast<T*>(reinterpret_cast<B*>(base) + static_cast<ptrdiff_t>(j) * step);
}

}  // namespace

// Non-temporal stores on x86 are weakly ordered; the fence makes them visible before any later
// store, such as a flag telling another thread that the output is ready. On other platforms this
// does nothing.
void store_fence() {
#if VKT_X86
    _mm_sfence();
#endif
}

LiftKernels<int16_t> lift_kernels_16s_c() { return scalar_kernels<S16>(); }
LiftKernels<int32_t> lift_kernels_32s_c() { return scalar_kernels<S32>(); }

// The scalar table whatever the CPU supports, built on the first call and valid by reference from
// then on.
const LiftKernels<int16_t>& lift_ref_16s() {
    static const LiftKernels<int16_t> k = scalar_kernels<S16>();
    return k;
}
const LiftKernels<int32_t>& lift_ref_32s() {
    static const LiftKernels<int32_t> k = scalar_kernels<S32>();
    return k;
}

// S16 and S32 are local to this file, so these give other code single values, such as a starting h
// or e, with the same rounding and wrapping as the kernels.
int16_t lift_predict_16s(int16_t a0, int16_t a1, int16_t a2) { return S16::predict(a0, a1, a2); }
int16_t lift_inv_update_16s(int16_t l, int16_t h0, int16_t h1) { return S16::inv_update(l, h0, h1); }
int32_t lift_predict_32s(int32_t a0, int32_t a1, int32_t a2) { return S32::predict(a0, a1, a2); }
int32_t lift_inv_update_32s(int32_t l, int32_t h0, int32_t h1) { return S32::inv_update(l, h0, h1); }

// The eight functions from here on finish a row whose first part is already done. prev is h(k0-1)
// for the forward forms and e(k0-1) for the inverse ones. fwd_row1 and inv_row0 need k0 of at
// least 1, as they also store to lo[k0-1] and y[2*k0-1].
void fwd_row0_from_16s_c(const int16_t* x, int16_t* lo, int16_t* hi, int32_t k0, int32_t n,
                         int16_t prev) {
    fwd_row0_from<S16>(x, lo, hi, k0, n, prev);
}
void fwd_row1_from_16s_c(const int16_t* x, int16_t* lo, int16_t* hi, int32_t k0, int32_t n,
                         int16_t prev) {
    fwd_row1_from<S16>(x, lo, hi, k0, n, prev);
}
void inv_row0_from_16s_c(const int16_t* lo, const int16_t* hi, int16_t* y, int32_t k0, int32_t n,
                         int16_t prev) {
    inv_row0_from<S16>(lo, hi, y, k0, n, prev);
}
void inv_row1_from_16s_c(const int16_t* lo, const int16_t* hi, int16_t* y, int32_t k0, int32_t n,
                         int16_t prev) {
    inv_row1_from<S16>(lo, hi, y, k0, n, prev);
}
void fwd_row0_from_32s_c(const int32_t* x, int32_t* lo, int32_t* hi, int32_t k0, int32_t n,
                         int32_t prev) {
    fwd_row0_from<S32>(x, lo, hi, k0, n, prev);
}
void fwd_row1_from_32s_c(const int32_t* x, int32_t* lo, int32_t* hi, int32_t k0, int32_t n,
                         int32_t prev) {
    fwd_row1_from<S32>(x, lo, hi, k0, n, prev);
}
void inv_row0_from_32s_c(const int32_t* lo, const int32_t* hi, int32_t* y, int32_t k0, int32_t n,
                         int32_t prev) {
    inv_row0_from<S32>(lo, hi, y, k0, n, prev);
}
void inv_row1_from_32s_c(const int32_t* lo, const int32_t* hi, int32_t* y, int32_t k0, int32_t n,
                         int32_t prev) {
    inv_row1_from<S32>(lo, hi, y, k0, n, prev);
}

WaveletKernels select_wavelet(unsigned isa) {
    WaveletKernels k = {lift_kernels_16s_c(), lift_kernels_32s_c()};
#if VKT_X86
    // The levels build on each other: the first missing bit returns the best tables so far. An isa
    // with the AVX-512 bit but without the AVX2 bit therefore gets the SSE2 kernels, and one with
    // no bits the scalar ones.
    if (!(isa & kIsaSSE2)) return k;
    k.s16 = lift_kernels_16s_sse2();
    k.s32 = lift_kernels_32s_sse2();
    if (!(isa & kIsaAVX2)) return k;
    k.s16 = lift_kernels_16s_avx2();
    k.s32 = lift_kernels_32s_avx2();
    if (!(isa & kIsaAVX512)) return k;
    k.s16 = lift_kernels_16s_avx512();
    k.s32 = lift_kernels_32s_avx512();
#elif VKT_ARM64
    if (!(isa & kIsaNEON)) return k;
    k.s16 = lift_kernels_16s_neon();
    k.s32 = lift_kernels_32s_neon();
#else
    (void)isa;
#endif
    return k;
}

const WaveletKernels& wavelet_kernels() {
    // A function-local static is initialised once even when several threads make the first call,
    // so the CPU is queried a single time.
    static const WaveletKernels k = select_wavelet(cpu_isa());
    return k;
}

// A transform whose output (2 * width * height samples) exceeds this many
// bytes takes the streaming kernels: such a region does not stay in the
// caches anyway, and a plain store would first read each line it fills
// from memory. Smaller ones keep plain stores, so that the next pass finds
// its input in the cache.
constexpr int64_t kStreamBytes = int64_t{2} << 20;

template <typename T>
bool streams(int32_t width, int32_t height) {
    // width and height describe one band, hence the factor 2. Reaching the limit exactly is
    // enough: 1024 x 512 samples of 16 bits make 1024 * 512 * 2 * 2 = 2097152 bytes and stream.
    // The product starts in 64 bits because it can exceed 32.
    return int64_t{width} * height * 2 * static_cast<int64_t>(sizeof(T)) >= kStreamBytes;
}

template <typename T>
void fwd_rows(const LiftKernels<T>& k, const T* src, int32_t srcStep, T* dstLow, int32_t dstLowStep,
              T* dstHigh, int32_t dstHighStep, int32_t width, int32_t height, int phase) {
    const bool stream = streams<T>(width, height);
    // width counts the samples of one band, so each source row holds 2 * width. The kernels also
    // read beyond it: columns -2..2*width in phase 0 and -1..2*width+1 in phase 1.
    const auto row = stream ? (phase ? k.fwd_row1_stream : k.fwd_row0_stream) : (phase ? k.fwd_row1 : k.fwd_row0);
    for (int32_t r = 0; r < height; ++r)
        row(row_at(src, srcStep, r), row_at(dstLow, dstLowStep, r), row_at(dstHigh, dstHighStep, r),
            width);
    // One fence after the last row covers all rows, so the whole output is ordered before the
    // caller goes on.
    if (stream) store_fence();
}

template <typename T>
void inv_rows(const LiftKernels<T>& k, const T* srcLow, int32_t srcLowStep, const T* srcHigh,
              int32_t srcHighStep, T* dst, int32_t dstStep, int32_t width, int32_t height,
              int phase) {
    const bool stream = streams<T>(width, height);
    // Both sources address sample 0 of their bands, unlike in inv_cols. The kernels read high
    // samples -1..width, and low samples 0..width in phase 0 or -1..width-1 in phase 1.
    const auto row = stream ? (phase ? k.inv_row1_stream : k.inv_row0_stream) : (phase ? k.inv_row1 : k.inv_row0);
    for (int32_t r = 0; r < height; ++r)
        row(row_at(srcLow, srcLowStep, r), row_at(srcHigh, srcHighStep, r), row_at(dst, dstStep, r),
            width);
    if (stream) store_fence();
}

// Hints the rows a column transform reads a few band rows ahead into the
// cache. A call over one band of an image reads part of each row (half of
// it for the usual layout of both bands side by side), which the hardware's
// stream detection, bounded by pages, picks up late on every row.
constexpr int64_t kAheadRows = 2;

template <typename T>
void prefetch_row(const T* p, int32_t width) {
    const char* c = reinterpret_cast<const char*>(p);
    const int64_t bytes = int64_t{width} * static_cast<int64_t>(sizeof(T));
    // One hint per 64 bytes, for reading and with high locality: 100 samples of 16 bits are 200
    // bytes and give hints at offsets 0, 64, 128 and 192. Hints never change results.
    for (int64_t o = 0; o < bytes; o += 64) __builtin_prefetch(c + o, 0, 3);
}

// Forward columns, one band row at a time, top to bottom. A high band row,
// once written, is read back for the low band row after it.
template <typename T>
void fwd_cols(const LiftKernels<T>& k, const T* src, int32_t srcStep, T* dstLow, int32_t dstLowStep,
              T* dstHigh, int32_t dstHighStep, int32_t width, int32_t n, int phase) {
    // n counts the rows of one band. The source rows read are -2..2n in phase 0 and -1..2n+1 in
    // phase 1, so the rows around the region must exist.
    auto X = [&](int64_t j) { return row_at(src, srcStep, j); };
    auto L = [&](int64_t i) { return row_at(dstLow, dstLowStep, i); };
    auto H = [&](int64_t i) { return row_at(dstHigh, dstHighStep, i); };
    const bool stream = streams<T>(width, n);
    const auto pair = stream ? k.fwd_pair_stream : k.fwd_pair;
    if (phase == 0) {
        // H(0) must be written first, because the next call reads it back to form L(0). With n = 1
        // these two calls are the whole transform.
        k.predict(X(0), X(1), X(2), H(0), width);
        k.update_edge(X(0), H(0), X(-2), X(-1), X(0), L(0), width);  // h(-1) from rows -2, -1
        for (int64_t i = 1; i < n; ++i) {
            // Step i + 2 will need two rows that no earlier step reads; at i = 1 these are X(7)
            // and X(8). The bound keeps the hints within the rows the transform reads, X(2n) being
            // the last.
            if (stream && i + kAheadRows < n) {
                prefetch_row(X(2 * (i + kAheadRows) + 1), width);
                prefetch_row(X(2 * (i + kAheadRows) + 2), width);
            }
            pair(X(2 * i), X(2 * i + 1), X(2 * i + 2), H(i - 1), H(i), L(i), width);
        }
    } else {
        // In this phase H(0) lies above L(0), so it needs only X(-1) as an extension row. Each
        // step then produces L(i) and the high row below it, and the last low row is left to the
        // edge call, whose h(n) has no output row.
        k.predict(X(-1), X(0), X(1), H(0), width);
        for (int64_t i = 0; i + 1 < n; ++i) {
            if (stream && i + kAheadRows + 1 < n) {
                prefetch_row(X(2 * (i + kAheadRows) + 2), width);
                prefetch_row(X(2 * (i + kAheadRows) + 3), width);
            }
            pair(X(2 * i + 1), X(2 * i + 2), X(2 * i + 3), H(i), H(i + 1), L(i), width);
        }
        // h(n) from the extension rows 2n and 2n+1
        k.update_edge(X(2 * int64_t{n} - 1), H(n - 1), X(2 * int64_t{n} - 1), X(2 * int64_t{n}),
                      X(2 * int64_t{n} + 1), L(n - 1), width);
    }
    // The high and low rows of all steps are ordered by this one fence.
    if (stream) store_fence();
}

// Inverse columns, two output rows at a time, top to bottom. An even-position
// output row, once written, is read back for the odd-position row after it.
// srcHigh addresses the extension row H[-1]; with phase 1 srcLow addresses
// the extension row L[-1].
template <typename T>
void inv_cols(const LiftKernels<T>& k, const T* srcLow, int32_t srcLowStep, const T* srcHigh,
              int32_t srcHighStep, T* dst, int32_t dstStep, int32_t width, int32_t n, int phase) {
    // The row lambdas hide where the pointers start: L(0) is the row at srcLow in phase 0 but one
    // step below it in phase 1, and H(0) is one step below srcHigh in both.
    const int64_t lofs = phase ? 1 : 0;
    auto L = [&](int64_t i) { return row_at(srcLow, srcLowStep, i + lofs); };
    auto H = [&](int64_t i) { return row_at(srcHigh, srcHighStep, i + 1); };
    auto Y = [&](int64_t j) { return row_at(dst, dstStep, j); };
    // Plain stores here (the rows written are the next pass's input; measured,
    // streaming them gains nothing), but the same read-ahead for large regions.
    const bool stream = streams<T>(width, n);
    // With the plain kernel no fence is needed at the end; stream decides only about the hints.
    const auto pair = k.inv_pair;
    if (phase == 0) {
        // Y(0) is e(0), the upper neighbour the first pair needs to rebuild Y(1). Over the whole
        // call the rows read are L(0)..L(n) and H(-1)..H(n).
        k.inv_update(L(0), H(-1), H(0), Y(0), width);
        for (int64_t i = 1; i < n; ++i) {
            if (stream && i + kAheadRows < n) {
                prefetch_row(L(i + kAheadRows), width);
                prefetch_row(H(i + kAheadRows), width);
            }
            pair(L(i), H(i - 1), H(i), Y(2 * i - 2), Y(2 * i), Y(2 * i - 1), width);
        }
        // e(n) from L[n], H[n-1] and H[n]
        k.inv_predict_edge(H(n - 1), Y(2 * int64_t{n} - 2), L(n), H(n - 1), H(n),
                           Y(2 * int64_t{n} - 1), width);
    } else {
        // The low rows belong at Y(1), Y(3) and so on in this phase, so e(0) goes to Y(1). It must
        // be written before the edge call, which reads it back to rebuild Y(0).
        k.inv_update(L(0), H(0), H(1), Y(1), width);
        // e(-1) from L[-1], H[-1] and H[0]
        k.inv_predict_edge(H(0), Y(1), L(-1), H(-1), H(0), Y(0), width);
        // Step i reads H(i + 1), one high row further than in phase 0, so the hint for H is one
        // row further ahead too and the bound is tighter by one.
        for (int64_t i = 1; i < n; ++i) {
            if (stream && i + kAheadRows + 1 < n) {
                prefetch_row(L(i + kAheadRows), width);
                prefetch_row(H(i + kAheadRows + 1), width);
            }
            pair(L(i), H(i), H(i + 1), Y(2 * i - 1), Y(2 * i + 1), Y(2 * i), width);
        }
    }
}

// The driver templates are defined in this file, so other translation units can link to them only
// through these explicit instantiations for the two sample types.
template void fwd_rows<int16_t>(const LiftKernels<int16_t>&, const int16_t*, int32_t, int16_t*,
                                int32_t, int16_t*, int32_t, int32_t, int32_t, int);
template void fwd_rows<int32_t>(const LiftKernels<int32_t>&, const int32_t*, int32_t, int32_t*,
                                int32_t, int32_t*, int32_t, int32_t, int32_t, int);
template void inv_rows<int16_t>(const LiftKernels<int16_t>&, const int16_t*, int32_t,
                                const int16_t*, int32_t, int16_t*, int32_t, int32_t, int32_t, int);
template void inv_rows<int32_t>(const LiftKernels<int32_t>&, const int32_t*, int32_t,
                                const int32_t*, int32_t, int32_t*, int32_t, int32_t, int32_t, int);
template void fwd_cols<int16_t>(const LiftKernels<int16_t>&, const int16_t*, int32_t, int16_t*,
                                int32_t, int16_t*, int32_t, int32_t, int32_t, int);
template void fwd_cols<int32_t>(const LiftKernels<int32_t>&, const int32_t*, int32_t, int32_t*,
                                int32_t, int32_t*, int32_t, int32_t, int32_t, int);
template void inv_cols<int16_t>(const LiftKernels<int16_t>&, const int16_t*, int32_t,
                                const int16_t*, int32_t, int16_t*, int32_t, int32_t, int32_t, int);
template void inv_cols<int32_t>(const LiftKernels<int32_t>&, const int32_t*, int32_t,
                                const int32_t*, int32_t, int32_t*, int32_t, int32_t, int32_t, int);

}  // namespace vkt

namespace {

// The checks every wavelet function makes, in their order.
vktResult check(const void* p0, const void* p1, const void* p2, int32_t s0, int32_t s1, int32_t s2,
                vktiExtent roi) {
    // The first failing test decides the result: a null pointer together with a zero step returns
    // vktErrNullPtr. An empty region is an error too, and the drivers rely on this, since the
    // column forms process their first band row without testing n.
    if (!p0 || !p1 || !p2) return vktErrNullPtr;
    if (s0 < 1 || s1 < 1 || s2 < 1) return vktErrStep;
    if (roi.height < 1 || roi.width < 1) return vktErrSize;
    return vktOk;
}

}  // namespace

extern "C" {

// roi is the size of one band, so the source has twice its width for the row forms and twice its
// height for the column forms. A nonzero phase counts as 1, so 5 selects the same kernels as 1.
// Nothing is written when the check fails.
#define VKT_WT_FWD(NAME, T, FN, K)                                                              \
    VKT_API vktResult NAME(const T* src, int32_t srcStep, T* dstLow, int32_t dstLowStep,        \
                           T* dstHigh, int32_t dstHighStep, vktiExtent roi, int32_t phase) {    \
        const vktResult st = check(src, dstLow, dstHigh, srcStep, dstLowStep, dstHighStep, roi); \
        if (st != vktOk) return st;                                                             \
        vkt::FN<T>(vkt::wavelet_kernels().K, src, srcStep, dstLow, dstLowStep, dstHigh,         \
                   dstHighStep, roi.width, roi.height, phase != 0);                             \
        return vktOk;                                                                           \
    }

// Here roi comes before dst, unlike in the forward form. For the column functions srcHigh must
// address the extension row H[-1], and with a nonzero phase srcLow must address L[-1]; the row
// functions take sample 0 of both bands.
#define VKT_WT_INV(NAME, T, FN, K)                                                                 \
    VKT_API vktResult NAME(const T* srcLow, int32_t srcLowStep, const T* srcHigh,                  \
                           int32_t srcHighStep, vktiExtent roi, T* dst, int32_t dstStep,           \
                           int32_t phase) {                                                        \
        const vktResult st = check(srcLow, srcHigh, dst, srcLowStep, srcHighStep, dstStep, roi);   \
        if (st != vktOk) return st;                                                                \
        vkt::FN<T>(vkt::wavelet_kernels().K, srcLow, srcLowStep, srcHigh, srcHighStep, dst,        \
                   dstStep, roi.width, roi.height, phase != 0);                                    \
        return vktOk;                                                                              \
    }

// T and K must name the same sample type: the driver takes a LiftKernels<T>, so int16_t with s32
// would not compile.
VKT_WT_FWD(vktiWTFwdRow_B53_JPEG2K_16s_C1R, int16_t, fwd_rows, s16)
VKT_WT_INV(vktiWTInvRow_B53_JPEG2K_16s_C1R, int16_t, inv_rows, s16)
VKT_WT_FWD(vktiWTFwdRow_B53_JPEG2K_32s_C1R, int32_t, fwd_rows, s32)
VKT_WT_INV(vktiWTInvRow_B53_JPEG2K_32s_C1R, int32_t, inv_rows, s32)
VKT_WT_FWD(vktiWTFwdCol_B53_JPEG2K_16s_C1R, int16_t, fwd_cols, s16)
VKT_WT_INV(vktiWTInvCol_B53_JPEG2K_16s_C1R, int16_t, inv_cols, s16)
VKT_WT_FWD(vktiWTFwdCol_B53_JPEG2K_32s_C1R, int32_t, fwd_cols, s32)
VKT_WT_INV(vktiWTInvCol_B53_JPEG2K_32s_C1R, int32_t, inv_cols, s32)

}  // extern "C"
