// Scalar forms of the colour conversion kernels and the selection of the
// fastest forms for this CPU.
#include "color/color.h"

#include <cstddef>

#include "core/cpu.h"
#include "core/unaligned.h"

namespace vkt {

namespace {

inline uint8_t clamp255(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }
inline int32_t sat16(int32_t v) { return v < -32768 ? -32768 : (v > 32767 ? 32767 : v); }
inline int32_t wrap16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

// ---------------------------------------------------------------------------
// Inverse (YCbCr -> RGB) pixel forms. Both take 8-bit samples and give the
// clamped R, G, B.

// Four-pixel form: 14-bit coefficients, offsets folded into one constant per
// term. The green term is shifted, then subtracted.
inline void inv14(int32_t y, int32_t cb, int32_t cr, uint8_t* rgb) {
    rgb[0] = clamp255(y + ((22970 * cr - 2932015) >> 14));
    rgb[1] = clamp255(y - ((5638 * cb + 11700 * cr - 2211182) >> 14));
    rgb[2] = clamp255(y + ((29032 * cb - 3708561) >> 14));
}

// Table form for the last width mod 4 columns: 16-bit coefficients on the
// centred chroma, rounded half up.
inline void inv16(int32_t y, int32_t cb, int32_t cr, uint8_t* rgb) {
    rgb[0] = clamp255(y + ((91881 * (cr - 128) + 32768) >> 16));
    rgb[1] = clamp255(y + ((-22554 * (cb - 128) - 46802 * (cr - 128) + 32768) >> 16));
    rgb[2] = clamp255(y + ((116130 * (cb - 128) + 32768) >> 16));
}

// One row: planar or interleaved destination, RGB or complemented CMYK with
// the source K copied.
template <bool Cmyk, bool Interleaved>
void inv_row(const uint8_t* const* src, uint8_t* const* dst, int32_t width) {
    const int32_t n = width & ~3;
    constexpr int kCh = Cmyk ? 4 : 3;
    for (std::ptrdiff_t x = 0; x < width; ++x) {  // byte offsets of wide rows need more than 32 bits
        uint8_t p[3];
        if (x < n)
            inv14(src[0][x], src[1][x], src[2][x], p);
        else
            inv16(src[0][x], src[1][x], src[2][x], p);
        if (Cmyk)
            for (uint8_t& v : p) v = static_cast<uint8_t>(255 - v);
        for (int c = 0; c < 3; ++c) {
            if (Interleaved)
                dst[0][kCh * x + c] = p[c];
            else
                dst[c][x] = p[c];
        }
        if (Cmyk) {
            if (Interleaved)
                dst[0][kCh * x + 3] = src[3][x];
            else
                dst[3][x] = src[3][x];
        }
    }
}

// ---------------------------------------------------------------------------
// Forward (RGB -> YCbCr) pixel forms.

// Table form (last width mod 4 columns of planar sources): 16-bit
// coefficients, results within 0..255 without clamping.
inline int32_t y16(int32_t r, int32_t g, int32_t b) { return (19595 * r + 38470 * g + 7471 * b + 32768) >> 16; }
inline void fwd16(int32_t r, int32_t g, int32_t b, uint8_t* ycc) {
    ycc[0] = static_cast<uint8_t>(y16(r, g, b));
    ycc[1] = static_cast<uint8_t>((-11059 * r - 21709 * g + 32768 * b + 8421375) >> 16);
    ycc[2] = static_cast<uint8_t>((32768 * r - 27439 * g - 5329 * b + 8421375) >> 16);
}

// Four-pixel form of planar sources: 15-bit luminance (coefficients summing
// to 32769), chroma from the differences to that rounded luminance.
inline int32_t y15(int32_t r, int32_t g, int32_t b) { return (9798 * r + 19235 * g + 3736 * b + 16384) >> 15; }
inline void fwd15(int32_t r, int32_t g, int32_t b, uint8_t* ycc) {
    const int32_t y = y15(r, g, b);
    ycc[0] = static_cast<uint8_t>(y);
    ycc[1] = clamp255(((b - y) * 18491 + 4210688) >> 15);
    ycc[2] = clamp255(((r - y) * 23373 + 4210688) >> 15);
}

// Form of interleaved sources, every column: 14-bit coefficients.
inline int32_t y14(int32_t r, int32_t g, int32_t b) { return (4899 * r + 9617 * g + 1868 * b + 8192) >> 14; }
inline void fwd14(int32_t r, int32_t g, int32_t b, uint8_t* ycc) {
    ycc[0] = static_cast<uint8_t>(y14(r, g, b));
    ycc[1] = clamp255((-2764 * r - 5428 * g + 8192 * b + 2105344) >> 14);
    ycc[2] = clamp255((8192 * r - 6860 * g - 1332 * b + 2105344) >> 14);
}

enum FwdKind { kLumaOnly, kYCbCr, kYCCK };

template <FwdKind Kind, bool Interleaved>
void fwd_row(const uint8_t* const* src, uint8_t* const* dst, int32_t width) {
    constexpr int kCh = Kind == kYCCK ? 4 : 3;
    const int32_t n = width & ~3;
    for (std::ptrdiff_t x = 0; x < width; ++x) {  // byte offsets of wide rows need more than 32 bits
        int32_t r, g, b;
        if (Interleaved) {
            r = src[0][kCh * x];
            g = src[0][kCh * x + 1];
            b = src[0][kCh * x + 2];
        } else {
            r = src[0][x];
            g = src[1][x];
            b = src[2][x];
        }
        if (Kind == kYCCK) {
            r = 255 - r;
            g = 255 - g;
            b = 255 - b;
        }
        if (Kind == kLumaOnly) {
            dst[0][x] = static_cast<uint8_t>(Interleaved ? y14(r, g, b) : (x < n ? y15(r, g, b) : y16(r, g, b)));
            continue;
        }
        uint8_t p[3];
        if (Interleaved)
            fwd14(r, g, b, p);
        else if (x < n)
            fwd15(r, g, b, p);
        else
            fwd16(r, g, b, p);
        dst[0][x] = p[0];
        dst[1][x] = p[1];
        dst[2][x] = p[2];
        if (Kind == kYCCK) dst[3][x] = Interleaved ? src[0][kCh * x + 3] : src[3][x];
    }
}

// ---------------------------------------------------------------------------
// MCU geometry: columns, rows, and where pixel (i, j) finds its luminance
// (or K) sample and its chroma sample.
template <int Layout>
struct Mcu {
    static constexpr int kW = Layout == kMcu444 ? 8 : 16;
    static constexpr int kH = Layout == kMcu411 ? 16 : 8;
    static int luma(int i, int j) { return 64 * (2 * (i / 8) + j / 8) + 8 * (i % 8) + (j % 8); }
    static int chroma(int i, int j) {
        if (Layout == kMcu444) return 8 * i + j;
        if (Layout == kMcu422) return 8 * i + j / 2;
        return 8 * (i / 2) + j / 2;
    }
};

// Inverse MCU: 16-bit lanes with 32-bit products. The terms saturate to 16
// bits, the sums with the luminance wrap modulo 2^16, the output clamps.
template <bool Cmyk, int Layout>
void mcu_inv(const int16_t* const* src, uint8_t* dst, int32_t dstStep) {
    using M = Mcu<Layout>;
    constexpr int kCh = Cmyk ? 4 : 3;
    const i16u* ys = reinterpret_cast<const i16u*>(src[0]);
    const i16u* cbs = reinterpret_cast<const i16u*>(src[1]);
    const i16u* crs = reinterpret_cast<const i16u*>(src[2]);
    const i16u* ks = Cmyk ? reinterpret_cast<const i16u*>(src[3]) : nullptr;
    for (int i = 0; i < M::kH; ++i) {
        uint8_t* row = dst + static_cast<std::ptrdiff_t>(i) * dstStep;
        for (int j = 0; j < M::kW; ++j) {
            const int32_t y = ys[M::luma(i, j)];
            const int32_t cb = cbs[M::chroma(i, j)];
            const int32_t cr = crs[M::chroma(i, j)];
            const int32_t rt = sat16((11485 * cr + 1052672) >> 13);
            const int32_t bt = sat16((14516 * cb + 1052672) >> 13);
            const int32_t gt = sat16((5638 * cb + 11700 * cr - 2088960) >> 14);
            const int32_t r16 = wrap16(y + rt), g16 = wrap16(y - gt), b16 = wrap16(y + bt);
            uint8_t* p = row + kCh * j;
            if (Cmyk) {
                p[0] = clamp255(wrap16(255 - r16));
                p[1] = clamp255(wrap16(255 - g16));
                p[2] = clamp255(wrap16(255 - b16));
                p[3] = clamp255(wrap16(ks[M::luma(i, j)] + 128));
            } else {
                p[0] = clamp255(r16);
                p[1] = clamp255(g16);
                p[2] = clamp255(b16);
            }
        }
    }
}

// Forward MCU: scale-14 luminance minus 128 per pixel; chroma of the summed
// r, g, b of the 1, 2 or 4 pixels behind each chroma sample, shifted by 14,
// 15 or 16 so that the sum is averaged in the same step.
template <bool Cmyk, int Layout>
void mcu_fwd(const uint8_t* src, int32_t srcStep, int16_t* const* dst) {
    using M = Mcu<Layout>;
    constexpr int kCh = Cmyk ? 4 : 3;
    constexpr int kShift = 14 + Layout;  // 444: 14, 422: 15, 411: 16
    i16u* yd = reinterpret_cast<i16u*>(dst[0]);
    i16u* cbd = reinterpret_cast<i16u*>(dst[1]);
    i16u* crd = reinterpret_cast<i16u*>(dst[2]);
    i16u* kd = Cmyk ? reinterpret_cast<i16u*>(dst[3]) : nullptr;
    int32_t sr[64] = {}, sg[64] = {}, sb[64] = {};
    for (int i = 0; i < M::kH; ++i) {
        const uint8_t* row = src + static_cast<std::ptrdiff_t>(i) * srcStep;
        for (int j = 0; j < M::kW; ++j) {
            const uint8_t* p = row + kCh * j;
            int32_t r = p[0], g = p[1], b = p[2];
            if (Cmyk) {
                r = 255 - r;
                g = 255 - g;
                b = 255 - b;
                kd[M::luma(i, j)] = static_cast<int16_t>(p[3] - 128);
            }
            yd[M::luma(i, j)] = static_cast<int16_t>((4899 * r + 9617 * g + 1868 * b - 2088960) >> 14);
            const int c = M::chroma(i, j);
            sr[c] += r;
            sg[c] += g;
            sb[c] += b;
        }
    }
    constexpr int32_t kBias = 1 << (kShift - 1);
    for (int c = 0; c < 64; ++c) {
        cbd[c] = static_cast<int16_t>((-2764 * sr[c] - 5428 * sg[c] + 8192 * sb[c] + kBias) >> kShift);
        crd[c] = static_cast<int16_t>((8192 * sr[c] - 6860 * sg[c] - 1332 * sb[c] + kBias) >> kShift);
    }
}

}  // namespace

void ycc_rgb_p3_c(const uint8_t* const* s, uint8_t* const* d, int32_t w) { inv_row<false, false>(s, d, w); }
void ycc_rgb_p3c3_c(const uint8_t* const* s, uint8_t* const* d, int32_t w) { inv_row<false, true>(s, d, w); }
void ycck_cmyk_p4_c(const uint8_t* const* s, uint8_t* const* d, int32_t w) { inv_row<true, false>(s, d, w); }
void ycck_cmyk_p4c4_c(const uint8_t* const* s, uint8_t* const* d, int32_t w) { inv_row<true, true>(s, d, w); }
void rgb_y_p3c1_c(const uint8_t* const* s, uint8_t* const* d, int32_t w) { fwd_row<kLumaOnly, false>(s, d, w); }
void rgb_y_c3c1_c(const uint8_t* const* s, uint8_t* const* d, int32_t w) { fwd_row<kLumaOnly, true>(s, d, w); }
void rgb_ycc_p3_c(const uint8_t* const* s, uint8_t* const* d, int32_t w) { fwd_row<kYCbCr, false>(s, d, w); }
void rgb_ycc_c3p3_c(const uint8_t* const* s, uint8_t* const* d, int32_t w) { fwd_row<kYCbCr, true>(s, d, w); }
void cmyk_ycck_p4_c(const uint8_t* const* s, uint8_t* const* d, int32_t w) { fwd_row<kYCCK, false>(s, d, w); }
void cmyk_ycck_c4p4_c(const uint8_t* const* s, uint8_t* const* d, int32_t w) { fwd_row<kYCCK, true>(s, d, w); }

void mcu_inv_444_c(const int16_t* const* s, uint8_t* d, int32_t st) { mcu_inv<false, kMcu444>(s, d, st); }
void mcu_inv_422_c(const int16_t* const* s, uint8_t* d, int32_t st) { mcu_inv<false, kMcu422>(s, d, st); }
void mcu_inv_411_c(const int16_t* const* s, uint8_t* d, int32_t st) { mcu_inv<false, kMcu411>(s, d, st); }
void mcu_inv_ycck_444_c(const int16_t* const* s, uint8_t* d, int32_t st) { mcu_inv<true, kMcu444>(s, d, st); }
void mcu_inv_ycck_422_c(const int16_t* const* s, uint8_t* d, int32_t st) { mcu_inv<true, kMcu422>(s, d, st); }
void mcu_inv_ycck_411_c(const int16_t* const* s, uint8_t* d, int32_t st) { mcu_inv<true, kMcu411>(s, d, st); }
void mcu_fwd_444_c(const uint8_t* s, int32_t st, int16_t* const* d) { mcu_fwd<false, kMcu444>(s, st, d); }
void mcu_fwd_422_c(const uint8_t* s, int32_t st, int16_t* const* d) { mcu_fwd<false, kMcu422>(s, st, d); }
void mcu_fwd_411_c(const uint8_t* s, int32_t st, int16_t* const* d) { mcu_fwd<false, kMcu411>(s, st, d); }
void mcu_fwd_ycck_444_c(const uint8_t* s, int32_t st, int16_t* const* d) { mcu_fwd<true, kMcu444>(s, st, d); }
void mcu_fwd_ycck_422_c(const uint8_t* s, int32_t st, int16_t* const* d) { mcu_fwd<true, kMcu422>(s, st, d); }
void mcu_fwd_ycck_411_c(const uint8_t* s, int32_t st, int16_t* const* d) { mcu_fwd<true, kMcu411>(s, st, d); }

#define VKT_COLOR_SET(field, stem, isa) k.field = stem##_##isa;
#define VKT_COLOR_SET_LEVEL(isa)                      \
    VKT_COLOR_ROW_KERNELS(VKT_COLOR_SET, isa)         \
    VKT_COLOR_MCU_INV_KERNELS(VKT_COLOR_SET, isa)     \
    VKT_COLOR_MCU_FWD_KERNELS(VKT_COLOR_SET, isa)

ColorKernels select_color(unsigned isa) {
    ColorKernels k{};
    VKT_COLOR_SET_LEVEL(c)
#if VKT_X86
    if (!(isa & kIsaSSE2)) return k;
    VKT_COLOR_SET_LEVEL(sse2)
    if (!(isa & kIsaAVX2)) return k;
    VKT_COLOR_SET_LEVEL(avx2)
    // AVX-512 rows for every whole-image conversion; the MCU kernels keep
    // their AVX2 forms.
    if (!(isa & kIsaAVX512)) return k;
    VKT_COLOR_ROW_KERNELS(VKT_COLOR_SET, avx512)
#elif VKT_ARM64
    if (!(isa & kIsaNEON)) return k;
    VKT_COLOR_SET_LEVEL(neon)
#else
    (void)isa;
#endif
    return k;
}

#undef VKT_COLOR_SET_LEVEL
#undef VKT_COLOR_SET

const ColorKernels& color_kernels() {
    static const ColorKernels k = select_color(cpu_isa());
    return k;
}

}  // namespace vkt
