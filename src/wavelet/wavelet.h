// Reversible 5/3 lifting kernels: the scalar reference forms and the table
// through which the exported functions reach the fastest form this CPU runs.
//
// Two kinds of kernel per sample type:
// - row kernels transform one whole row (interleaved signal <-> two bands),
//   one per direction and phase;
// - column kernels apply one lifting step across the columns of whole rows;
//   the column transforms are built from them, one band row at a time.
//
// Lifting steps, with wrap-around of the sample type after each formula:
//   predict:      out = a1 - ((a0 + a2) >> 1)
//   update:       out = x + ((h0 + h1 + 2) >> 2)
//   inv_update:   out = l - ((h0 + h1 + 2) >> 2)
//   inv_predict:  out = h + ((e0 + e1) >> 1)
// The *_edge forms compute one operand on the fly from three rows instead of
// reading it: update_edge takes h0 = predict(p0, p1, p2), inv_predict_edge
// takes e1 = inv_update(l, q0, q1). The *_pair forms run two steps in one
// sweep over the columns:
//   fwd_pair:  h = predict(x0, x1, x2) -> hOut;  update(x0, hPrev, h) -> lOut
//   inv_pair:  e = inv_update(l, h0, h1) -> eOut;  inv_predict(h0, ePrev, e) -> oOut
#ifndef VKT_SRC_WAVELET_WAVELET_H
#define VKT_SRC_WAVELET_WAVELET_H

#include <cstdint>

namespace vkt {

template <typename T>
struct LiftKernels {
    // Row kernels over n band samples. Forward rows read x[-2..2n] (phase 0)
    // or x[-1..2n+1] (phase 1); inverse rows read lo[0..n] and hi[-1..n]
    // (phase 0) or lo[-1..n-1] and hi[-1..n] (phase 1).
    void (*fwd_row0)(const T* x, T* lo, T* hi, int32_t n);
    void (*fwd_row1)(const T* x, T* lo, T* hi, int32_t n);
    void (*inv_row0)(const T* lo, const T* hi, T* y, int32_t n);
    void (*inv_row1)(const T* lo, const T* hi, T* y, int32_t n);
    // Column kernels over w samples of whole rows.
    void (*predict)(const T* a0, const T* a1, const T* a2, T* out, int32_t w);
    void (*update)(const T* x, const T* h0, const T* h1, T* out, int32_t w);
    void (*update_edge)(const T* x, const T* h1, const T* p0, const T* p1, const T* p2, T* out,
                        int32_t w);
    void (*inv_update)(const T* l, const T* h0, const T* h1, T* out, int32_t w);
    void (*inv_predict)(const T* h, const T* e0, const T* e1, T* out, int32_t w);
    void (*inv_predict_edge)(const T* h, const T* e0, const T* l, const T* q0, const T* q1, T* out,
                             int32_t w);
    void (*fwd_pair)(const T* x0, const T* x1, const T* x2, const T* hPrev, T* hOut, T* lOut,
                     int32_t w);
    void (*inv_pair)(const T* l, const T* h0, const T* h1, const T* ePrev, T* eOut, T* oOut,
                     int32_t w);
    // Streaming forms, for regions larger than the caches: the same results,
    // with the outputs that no later step of the same call reads written by
    // non-temporal stores where the form has them (a plain store would first
    // read every line it fills from memory). Rows: both bands or the whole
    // output row; the forward pair: lOut (hOut is read back by the next band
    // row). The caller fences once after its last row (store_fence). The
    // scalar, SSE2 and AVX2 forms are the plain ones.
    void (*fwd_row0_stream)(const T* x, T* lo, T* hi, int32_t n);
    void (*fwd_row1_stream)(const T* x, T* lo, T* hi, int32_t n);
    void (*inv_row0_stream)(const T* lo, const T* hi, T* y, int32_t n);
    void (*inv_row1_stream)(const T* lo, const T* hi, T* y, int32_t n);
    void (*fwd_pair_stream)(const T* x0, const T* x1, const T* x2, const T* hPrev, T* hOut,
                            T* lOut, int32_t w);
};

struct WaveletKernels {
    LiftKernels<int16_t> s16;
    LiftKernels<int32_t> s32;
};

// Orders the non-temporal stores of the streaming kernels before any later
// store (an sfence on x86; nothing elsewhere).
void store_fence();

// Scalar reference forms.
LiftKernels<int16_t> lift_kernels_16s_c();
LiftKernels<int32_t> lift_kernels_32s_c();

// The same, built once, for the SIMD forms' leftover columns.
const LiftKernels<int16_t>& lift_ref_16s();
const LiftKernels<int32_t>& lift_ref_32s();

// Single-sample predict and inv_update, for the first step of a row.
int16_t lift_predict_16s(int16_t a0, int16_t a1, int16_t a2);
int16_t lift_inv_update_16s(int16_t l, int16_t h0, int16_t h1);
int32_t lift_predict_32s(int32_t a0, int32_t a1, int32_t a2);
int32_t lift_inv_update_32s(int32_t l, int32_t h0, int32_t h1);

// Scalar continuations of the row kernels, for the SIMD forms' row ends.
// Each carries on from band index k0 with the previous lifting value carried
// in `prev` (h(k0-1) forward, e(k0-1) inverse) exactly as the scalar row
// kernel would have, and writes everything the scalar kernel writes from k0
// on. fwd1 and inv0 need k0 >= 1.
void fwd_row0_from_16s_c(const int16_t* x, int16_t* lo, int16_t* hi, int32_t k0, int32_t n,
                         int16_t prev);
void fwd_row1_from_16s_c(const int16_t* x, int16_t* lo, int16_t* hi, int32_t k0, int32_t n,
                         int16_t prev);
void inv_row0_from_16s_c(const int16_t* lo, const int16_t* hi, int16_t* y, int32_t k0, int32_t n,
                         int16_t prev);
void inv_row1_from_16s_c(const int16_t* lo, const int16_t* hi, int16_t* y, int32_t k0, int32_t n,
                         int16_t prev);
void fwd_row0_from_32s_c(const int32_t* x, int32_t* lo, int32_t* hi, int32_t k0, int32_t n,
                         int32_t prev);
void fwd_row1_from_32s_c(const int32_t* x, int32_t* lo, int32_t* hi, int32_t k0, int32_t n,
                         int32_t prev);
void inv_row0_from_32s_c(const int32_t* lo, const int32_t* hi, int32_t* y, int32_t k0, int32_t n,
                         int32_t prev);
void inv_row1_from_32s_c(const int32_t* lo, const int32_t* hi, int32_t* y, int32_t k0, int32_t n,
                         int32_t prev);

LiftKernels<int16_t> lift_kernels_16s_sse2();
LiftKernels<int32_t> lift_kernels_32s_sse2();
LiftKernels<int16_t> lift_kernels_16s_avx2();
LiftKernels<int32_t> lift_kernels_32s_avx2();
LiftKernels<int16_t> lift_kernels_16s_avx512();
LiftKernels<int32_t> lift_kernels_32s_avx512();
LiftKernels<int16_t> lift_kernels_16s_neon();
LiftKernels<int32_t> lift_kernels_32s_neon();

// The kernels for the instruction sets in isa (kIsa* bits).
WaveletKernels select_wavelet(unsigned isa);
// The kernels for this CPU, chosen once.
const WaveletKernels& wavelet_kernels();

// The region transforms behind the exported functions, over a given kernel
// table (tests run them at every instruction-set level). Arguments are
// already checked; roi is the band extent; phase is 0 or 1.
template <typename T>
void fwd_rows(const LiftKernels<T>& k, const T* src, int32_t srcStep, T* dstLow, int32_t dstLowStep,
              T* dstHigh, int32_t dstHighStep, int32_t width, int32_t height, int phase);
template <typename T>
void inv_rows(const LiftKernels<T>& k, const T* srcLow, int32_t srcLowStep, const T* srcHigh,
              int32_t srcHighStep, T* dst, int32_t dstStep, int32_t width, int32_t height,
              int phase);
template <typename T>
void fwd_cols(const LiftKernels<T>& k, const T* src, int32_t srcStep, T* dstLow, int32_t dstLowStep,
              T* dstHigh, int32_t dstHighStep, int32_t width, int32_t height, int phase);
template <typename T>
void inv_cols(const LiftKernels<T>& k, const T* srcLow, int32_t srcLowStep, const T* srcHigh,
              int32_t srcHighStep, T* dst, int32_t dstStep, int32_t width, int32_t height,
              int phase);

extern template void fwd_rows<int16_t>(const LiftKernels<int16_t>&, const int16_t*, int32_t,
                                       int16_t*, int32_t, int16_t*, int32_t, int32_t, int32_t, int);
extern template void fwd_rows<int32_t>(const LiftKernels<int32_t>&, const int32_t*, int32_t,
                                       int32_t*, int32_t, int32_t*, int32_t, int32_t, int32_t, int);
extern template void inv_rows<int16_t>(const LiftKernels<int16_t>&, const int16_t*, int32_t,
                                       const int16_t*, int32_t, int16_t*, int32_t, int32_t, int32_t,
                                       int);
extern template void inv_rows<int32_t>(const LiftKernels<int32_t>&, const int32_t*, int32_t,
                                       const int32_t*, int32_t, int32_t*, int32_t, int32_t, int32_t,
                                       int);
extern template void fwd_cols<int16_t>(const LiftKernels<int16_t>&, const int16_t*, int32_t,
                                       int16_t*, int32_t, int16_t*, int32_t, int32_t, int32_t, int);
extern template void fwd_cols<int32_t>(const LiftKernels<int32_t>&, const int32_t*, int32_t,
                                       int32_t*, int32_t, int32_t*, int32_t, int32_t, int32_t, int);
extern template void inv_cols<int16_t>(const LiftKernels<int16_t>&, const int16_t*, int32_t,
                                       const int16_t*, int32_t, int16_t*, int32_t, int32_t, int32_t,
                                       int);
extern template void inv_cols<int32_t>(const LiftKernels<int32_t>&, const int32_t*, int32_t,
                                       const int32_t*, int32_t, int32_t*, int32_t, int32_t, int32_t,
                                       int);

}  // namespace vkt

#endif
