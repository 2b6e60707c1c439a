// The fused 8x8 transforms in every form, over the blocks of a 64x64 test
// image (a smooth pattern with noise), with a quality-75 table; and, when the
// benchmark is linked with libjpeg-turbo's static library, its SIMD kernels
// on the same blocks for comparison (forward: sample conversion, islow DCT
// and quantization; inverse: islow IDCT with dequantization).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_common.h"
#include "common/standard_tables.h"
#include "dct/dct.h"
#include "vkt/quant.h"

#if defined(VKT_BENCH_LIBJPEG)
#include <jpeglib.h>
extern "C" {
// libjpeg-turbo's SIMD kernels (simd/jsimd.h, 8-bit samples, 16-bit DCTELEM).
void jsimd_convsamp_sse2(JSAMPARRAY sample_data, JDIMENSION start_col, short* workspace);
void jsimd_convsamp_avx2(JSAMPARRAY sample_data, JDIMENSION start_col, short* workspace);
// Transforms in place: the samples that convsamp left in the workspace become the coefficients
// that quantize reads.
void jsimd_fdct_islow_sse2(short* data);
void jsimd_fdct_islow_avx2(short* data);
void jsimd_quantize_sse2(JCOEFPTR coef_block, short* divisors, short* workspace);
void jsimd_quantize_avx2(JCOEFPTR coef_block, short* divisors, short* workspace);
void jsimd_idct_islow_sse2(void* dct_table, JCOEFPTR coef_block, JSAMPARRAY output_buf,
                           JDIMENSION output_col);
void jsimd_idct_islow_avx2(void* dct_table, JCOEFPTR coef_block, JSAMPARRAY output_buf,
                           JDIMENSION output_col);
}
#endif

namespace {

constexpr int kSide = 64;  // image side in samples
// 8 rows of 8 blocks, numbered row by row.
constexpr int kBlocks = (kSide / 8) * (kSide / 8);

// The standard luminance table, zigzag order.
constexpr auto& kLuma = vkt_test::kLumaQuant;

// Shared input for all benchmarks here: the image for the forward transforms, its quantized
// coefficients for the inverse ones, and both quantization tables. The tables are aligned for
// 32-byte vector loads.
struct Fixture {
    std::vector<uint8_t> image;
    std::vector<int16_t> coef;
    alignas(32) uint16_t fwd[64];
    alignas(32) uint16_t inv[64];
    Fixture() : image(kSide * kSide), coef(kBlocks * 64) {
        uint32_t seed = 12345;
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) {
                // The noise is an integer from -8 to 8, so the samples stay between 40 and 216 and
                // the clamp below acts only if the amplitudes are raised.
                seed = seed * 1664525u + 1013904223u;
                const double v =
                    128 + 80 * std::sin(x * 0.21) * std::cos(y * 0.13) + ((seed >> 24) % 17) - 8;
                image[static_cast<size_t>(y * kSide + x)] = static_cast<uint8_t>(v < 0     ? 0
                                                                                 : v > 255 ? 255
                                                                                           : v);
            }
        uint8_t raw[64];
        // A writable copy, because quality 75 is applied to raw itself. Both tables are then made
        // from the scaled values, so this order of calls matters.
        for (int k = 0; k < 64; ++k) raw[k] = kLuma[k];
        vktiQuantFwdRawTableInit_JPEG_8u(raw, 75);
        vktiQuantFwdTableInit_JPEG_8u16u(raw, fwd);
        vktiQuantInvTableInit_JPEG_8u16u(raw, inv);
        // The plain C transform makes the coefficients, so every inverse form gets the same input
        // whatever the CPU. It needs fwd to be filled first.
        for (int b = 0; b < kBlocks; ++b)
            vkt::dct_fwd_c(block(b), kSide, &coef[static_cast<size_t>(b) * 64], fwd);
    }
    const uint8_t* block(int b) const {
        // Top left sample of block b, for use with a row step of kSide. Block 9 is row 1, column
        // 1: 1 * 8 * 64 + 8 = 520.
        return &image[static_cast<size_t>((b / 8) * 8 * kSide + (b % 8) * 8)];
    }
};
const Fixture& fixture() {
    // Built by the first benchmark that asks for it, ahead of its timed loop.
    static const Fixture f;
    return f;
}

void BM_DctFwd(benchmark::State& state, unsigned isa) {
    const Fixture& f = fixture();
    const vkt::DctKernels k = vkt::select_dct(isa);
    alignas(32) int16_t out[kBlocks][64];
    for (auto _ : state) {
        for (int b = 0; b < kBlocks; ++b) k.fwd(f.block(b), kSide, out[b], f.fwd);
        benchmark::ClobberMemory();
    }
    // Items are 8x8 blocks, here and in the peer benchmarks, so the rates compare directly.
    state.SetItemsProcessed(state.iterations() * kBlocks);
}

void BM_DctInv(benchmark::State& state, unsigned isa) {
    const Fixture& f = fixture();
    const vkt::DctKernels k = vkt::select_dct(isa);
    // The blocks are written back to their places in a full image, so the stores have the same row
    // step as in BlockFwd's input.
    std::vector<uint8_t> out(kSide * kSide);
    for (auto _ : state) {
        for (int b = 0; b < kBlocks; ++b)
            k.inv(&f.coef[static_cast<size_t>(b) * 64],
                  &out[static_cast<size_t>((b / 8) * 8 * kSide + (b % 8) * 8)], kSide, f.inv);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlocks);
}

#if defined(VKT_BENCH_LIBJPEG)
// One instruction set of the peer. The forward path needs convsamp, fdct and quantize in that
// order to match the single fused kernel; idct dequantizes by itself.
struct Peer {
    void (*convsamp)(JSAMPARRAY, JDIMENSION, short*);
    void (*fdct)(short*);
    void (*quantize)(JCOEFPTR, short*, short*);
    void (*idct)(void*, JCOEFPTR, JSAMPARRAY, JDIMENSION);
};
const Peer kPeerSse2 = {jsimd_convsamp_sse2, jsimd_fdct_islow_sse2, jsimd_quantize_sse2,
                        jsimd_idct_islow_sse2};
const Peer kPeerAvx2 = {jsimd_convsamp_avx2, jsimd_fdct_islow_avx2, jsimd_quantize_avx2,
                        jsimd_idct_islow_avx2};

// The peer's quantizer layout: reciprocal, correction, scale and shift for
// each divisor 8 * Q (its forward DCT leaves a factor of 8 in the output).
void peer_divisors(const uint16_t* inv_natural, short* tbl) {
    for (int i = 0; i < 64; ++i) {
        // Entries must be nonzero: with d = 0 both the clz and the division are undefined.
        const uint32_t d = 8u * inv_natural[i];
        // r is 16 plus the position of the top bit of d, which makes the reciprocal 2^r / d fill
        // 16 bits. For Q = 10, d = 80 and r = 22.
        int r = 16 + (31 - __builtin_clz(d));
        uint32_t fq = (1u << r) / d, c = d / 2;
        const uint32_t fr = (1u << r) % d;
        // For a power of two the reciprocal is exactly 65536, one too many for 16 bits, so it is
        // halved along with its scale: d = 64 goes from r = 22 to 32768 with r = 21.
        if (fr == 0) {
            fq >>= 1;
            --r;
        } else if (fr <= d / 2) {
            // The reciprocal was rounded down, and the larger correction makes up for it: d = 56
            // gives 37449 remainder 8, and c goes from 28 to 29.
            ++c;
        } else {
            // Rounded up instead: d = 80 gives 52428 remainder 64, more than 40, so fq becomes
            // 52429.
            ++fq;
        }
        // Values above 32767 turn negative as short, but the 16 bits are kept.
        tbl[i] = static_cast<short>(fq);
        tbl[64 + i] = static_cast<short>(c);
        // A high-half multiplication by this drops the r - 16 bits left after the one by fq. With
        // r = 22 the scale is 1024, equal to a right shift by 6.
        tbl[128 + i] = static_cast<short>(1 << (32 - r));
        tbl[192 + i] = static_cast<short>(r - 16);
    }
}

void BM_PeerFwd(benchmark::State& state, const Peer* p) {
    const Fixture& f = fixture();
    alignas(32) short divisors[256];
    peer_divisors(f.inv, divisors);
    // libjpeg addresses samples by row pointers. Its row type is not const, hence the cast;
    // convsamp only reads the image.
    JSAMPROW rows[kSide];
    for (int y = 0; y < kSide; ++y)
        rows[y] = const_cast<JSAMPLE*>(&f.image[static_cast<size_t>(y * kSide)]);
    alignas(32) short ws[64];
    alignas(32) JCOEF out[kBlocks][64];
    for (auto _ : state) {
        for (int b = 0; b < kBlocks; ++b) {
            // Block position as a row-pointer offset and a start column: block 9 is rows + 8,
            // column 8.
            p->convsamp(rows + (b / 8) * 8, static_cast<JDIMENSION>((b % 8) * 8), ws);
            p->fdct(ws);
            p->quantize(out[b], divisors, ws);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlocks);
}

void BM_PeerInv(benchmark::State& state, const Peer* p) {
    const Fixture& f = fixture();
    alignas(32) short table[64];
    for (int i = 0; i < 64; ++i) table[i] = static_cast<short>(f.inv[i]);
    // The peer dequantizes by its table, so it gets the quantized values.
    alignas(32) JCOEF coef[kBlocks][64];
    // Copied to an aligned array, as the vector's storage does not promise 32-byte alignment.
    for (int b = 0; b < kBlocks; ++b)
        for (int i = 0; i < 64; ++i) coef[b][i] = f.coef[static_cast<size_t>(b) * 64 + i];
    std::vector<uint8_t> out(kSide * kSide);
    JSAMPROW rows[kSide];
    for (int y = 0; y < kSide; ++y) rows[y] = &out[static_cast<size_t>(y * kSide)];
    for (auto _ : state) {
        for (int b = 0; b < kBlocks; ++b)
            p->idct(table, coef[b], rows + (b / 8) * 8, static_cast<JDIMENSION>((b % 8) * 8));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlocks);
}
#endif

const bool registered = [] {
    for (const auto& l : vkt_bench::levels()) {
        benchmark::RegisterBenchmark((std::string("DctFwd8x8/") + l.name).c_str(), BM_DctFwd,
                                     l.isa);
        benchmark::RegisterBenchmark((std::string("DctInv8x8/") + l.name).c_str(), BM_DctInv,
                                     l.isa);
    }
#if defined(VKT_BENCH_LIBJPEG)
    // The peer kernels are called without a check of their own, so the CPU is tested here. The
    // registrations keep pointers to the static Peer tables.
    const unsigned have = vkt::cpu_isa();
    if (have & vkt::kIsaSSE2) {
        benchmark::RegisterBenchmark("DctFwd8x8/libjpeg-turbo-sse2", BM_PeerFwd, &kPeerSse2);
        benchmark::RegisterBenchmark("DctInv8x8/libjpeg-turbo-sse2", BM_PeerInv, &kPeerSse2);
    }
    if (have & vkt::kIsaAVX2) {
        benchmark::RegisterBenchmark("DctFwd8x8/libjpeg-turbo-avx2", BM_PeerFwd, &kPeerAvx2);
        benchmark::RegisterBenchmark("DctInv8x8/libjpeg-turbo-avx2", BM_PeerInv, &kPeerAvx2);
    }
#endif
    return true;
}();

}  // namespace
