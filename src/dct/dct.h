// Fused 8x8 transforms: the constant tables, the scalar reference forms, and
// the table through which the exported functions reach the fastest form this
// CPU runs.
#ifndef VKT_SRC_DCT_DCT_H
#define VKT_SRC_DCT_DCT_H

#include <cstdint>

namespace vkt {

// Tangent and cosine multipliers of the 16-bit column passes. kT3 and kK4
// stand for 43790 and 46341, stored minus 65536: MulHi(a, k) + a is then
// floor(a * (k + 65536) / 65536).
constexpr int16_t kT1 = 13036;   // tan(pi/16) * 2^16
constexpr int16_t kT2 = 27146;   // tan(2pi/16) * 2^16
constexpr int16_t kT3 = -21746;  // tan(3pi/16) * 2^16 - 65536
constexpr int16_t kC4 = 23170;   // cos(4pi/16) * 2^15
constexpr int16_t kK4 = -19195;  // cos(4pi/16) * 2^16 - 65536

// Cosine magnitudes c1..c7 (index 0 holds c1) of the 32-bit row passes, in
// four sets: set 0 serves rows 0 and 4, set 1 rows 1 and 7, set 2 rows 2 and
// 6, set 3 rows 3 and 5. Shared by both directions.
constexpr int16_t kDctCos[4][7] = {
    {22725, 21407, 19266, 16384, 12873, 8867, 4520},
    {31521, 29692, 26722, 22725, 17855, 12299, 6270},
    {29692, 27969, 25172, 21407, 16819, 11585, 5906},
    {26722, 25172, 22654, 19266, 15137, 10426, 5315},
};
constexpr int kDctRowSet[8] = {0, 1, 2, 3, 0, 3, 2, 1};

// Rounding constants of the inverse row pass, one per row.
constexpr int32_t kIdctRowRound[8] = {65536, 5802, 4520, 3408, 2048, 910, 1024, 746};

// Workers: arguments already checked. fwd writes 64 natural-order
// coefficients to dst (also its work area); inv writes 8 rows of 8 samples.
using DctFwdFn = void (*)(const uint8_t* src, int32_t srcStep, int16_t* dst,
                          const uint16_t* fwdTable);
using DctInvFn = void (*)(const int16_t* src, uint8_t* dst, int32_t dstStep,
                          const uint16_t* invTable);

struct DctKernels {
    DctFwdFn fwd;
    DctInvFn inv;
};

// Scalar reference forms: the arithmetic applied literally, column by column
// and row by row.
void dct_fwd_c(const uint8_t* src, int32_t srcStep, int16_t* dst, const uint16_t* fwdTable);
void dct_inv_c(const int16_t* src, uint8_t* dst, int32_t dstStep, const uint16_t* invTable);

void dct_fwd_sse2(const uint8_t* src, int32_t srcStep, int16_t* dst, const uint16_t* fwdTable);
void dct_inv_sse2(const int16_t* src, uint8_t* dst, int32_t dstStep, const uint16_t* invTable);
void dct_fwd_avx2(const uint8_t* src, int32_t srcStep, int16_t* dst, const uint16_t* fwdTable);
void dct_inv_avx2(const int16_t* src, uint8_t* dst, int32_t dstStep, const uint16_t* invTable);
void dct_fwd_avx512(const uint8_t* src, int32_t srcStep, int16_t* dst, const uint16_t* fwdTable);
void dct_inv_avx512(const int16_t* src, uint8_t* dst, int32_t dstStep, const uint16_t* invTable);
void dct_fwd_neon(const uint8_t* src, int32_t srcStep, int16_t* dst, const uint16_t* fwdTable);
void dct_inv_neon(const int16_t* src, uint8_t* dst, int32_t dstStep, const uint16_t* invTable);

// The kernels for the instruction sets in isa (kIsa* bits).
DctKernels select_dct(unsigned isa);
// The kernels for this CPU, chosen once.
const DctKernels& dct_kernels();

}  // namespace vkt

#endif
