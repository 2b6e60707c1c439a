// AVX-512 (F, BW, VL) level-shift rows: 32 samples per step in 16-bit lanes,
// and the last 1..31 samples of a row in one more step under a lane mask
// (masked-off lanes are neither read nor written, so nothing outside the
// row is touched).
#include "core/avx512_prologue.h"

#include "quant/level_shift.h"

namespace vkt {
namespace {

inline __mmask32 first_n(int32_t n) { return static_cast<__mmask32>((uint64_t{1} << n) - 1); }

inline __m512i sub128_32(__m256i b) {
    return _mm512_sub_epi16(_mm512_cvtepu8_epi16(b), _mm512_set1_epi16(128));
}

// Adds 128 with signed saturation, then clamps to 0..255: negative lanes to
// 0 by the maximum, lanes above 255 by the unsigned-saturating narrowing.
inline __m512i add128_32(__m512i a) {
    return _mm512_max_epi16(_mm512_adds_epi16(a, _mm512_set1_epi16(128)), _mm512_setzero_si512());
}

}  // namespace

void sub128_row_avx512(const uint8_t* src, int16_t* dst, int32_t width) {
    int32_t c = 0;
    for (; c + 32 <= width; c += 32)
        _mm512_storeu_si512(dst + c, sub128_32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + c))));
    if (c < width) {
        const __mmask32 m = first_n(width - c);
        _mm512_mask_storeu_epi16(dst + c, m, sub128_32(_mm256_maskz_loadu_epi8(m, src + c)));
    }
}

void add128_row_avx512(const int16_t* src, uint8_t* dst, int32_t width) {
    int32_t c = 0;
    for (; c + 32 <= width; c += 32)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + c),
                            _mm512_cvtusepi16_epi8(add128_32(_mm512_loadu_si512(src + c))));
    if (c < width) {
        const __mmask32 m = first_n(width - c);
        _mm512_mask_cvtusepi16_storeu_epi8(dst + c, m, add128_32(_mm512_maskz_loadu_epi16(m, src + c)));
    }
}

}  // namespace vkt
