// Huffman encoding: the baseline block encoder (fast form through the
// exported function, and the careful form alone), the progressive AC
// encoders and the statistics, on the blocks of a synthetic 512x512 image
// transformed and quantized at quality 75; libjpeg-turbo's own encoder on
// the same coefficients and tables, when its static library is there.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bench_common.h"
#include "common/standard_tables.h"
#include "huffman/encode.h"
#include "vkt/dct.h"
#include "vkt/huffman_encode.h"
#include "vkt/quant.h"

#if defined(VKT_BENCH_LIBJPEG)
#include <jpeglib.h>

#include <cstdio>
#endif

namespace {

constexpr int kW = 512, kH = 512;
// 64 * 64 = 4096 blocks. Both sides have to stay multiples of 8, because the loops in blocks()
// transform whole blocks only.
constexpr int kBlocks = (kW / 8) * (kH / 8);

constexpr auto& kLumaQ = vkt_test::kLumaQuant;
constexpr auto& kDcBits = vkt_test::kDcLumaBits;
constexpr auto& kDcVals = vkt_test::kDcLumaVals;
constexpr auto& kAcBits = vkt_test::kAcLumaBits;
constexpr auto& kAcVals = vkt_test::kAcLumaVals;

// Quantized blocks of a synthetic photo-like image: smooth shading, edges,
// fine texture and noise, in raster block order.
const std::vector<int16_t>& blocks() {
    // Built on the first call and shared by reference afterwards. The benchmarks call blocks()
    // ahead of their timed loops, so making the image and transforming it is not measured.
    static const std::vector<int16_t> b = [] {
        std::vector<uint8_t> img(static_cast<size_t>(kW) * kH);
        uint32_t seed = 12345;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                // The fixed seed and the wrapping 32-bit arithmetic give the same image on every
                // run, so results stay comparable. The grain below takes the bits from 16 upwards,
                // as the low bits of such a generator repeat after short periods.
                seed = seed * 1103515245u + 12345u;
                double v = 128 + 60 * std::sin(x * 0.013) * std::cos(y * 0.021);
                // Checkerboard of 96x80 tiles: at x = 100, y = 10 the sum is 1 + 0, odd, so the
                // tile is raised by 30; at x = 100, y = 90 it is 2 and stays.
                if ((x / 96 + y / 80) % 2) v += 30;                  // edges
                if (y > 192) v += 24 * std::sin(x * 0.9 + y * 0.4);  // texture
                v += static_cast<double>((seed >> 16) % 25) - 12.0;  // grain
                // With these amplitudes v stays between 128 - 60 - 24 - 12 = 32 and 128 + 60 + 30
                // + 24 + 12 = 254. The clamp starts to matter once one of them is raised, since
                // converting an out-of-range double to uint8_t is undefined.
                img[static_cast<size_t>(y) * kW + static_cast<size_t>(x)] =
                    static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
            }
        uint8_t raw[64];
        // The scaling to quality 75 is written into the table it is given, so it works on a copy
        // of the constant. It has to come before the forward table is derived from raw.
        std::memcpy(raw, kLumaQ, 64);
        vktiQuantFwdRawTableInit_JPEG_8u(raw, 75);
        uint16_t fwd[64];
        vktiQuantFwdTableInit_JPEG_8u16u(raw, fwd);
        std::vector<int16_t> out(static_cast<size_t>(kBlocks) * 64);
        int i = 0;
        // i runs in step with by and bx. For by = 1, bx = 2 it is 66: the pixels start at 8 * 512
        // + 16 = 4112 and the coefficients at 66 * 64 = 4224.
        for (int by = 0; by < kH / 8; ++by)
            for (int bx = 0; bx < kW / 8; ++bx, ++i)
                vktiDCTQuantFwd8x8LS_JPEG_8u16s_C1R(
                    &img[static_cast<size_t>(by) * 8 * kW + static_cast<size_t>(bx) * 8], kW,
                    &out[static_cast<size_t>(i) * 64], fwd);
        return out;
    }();
    return b;
}

// Raw storage for the DC and AC encoder tables, filled on construction. The exported functions
// take it cast to vktiEncodeHuffmanSpec, the internal block encoders take the bytes directly, so
// both run on identical tables.
struct Tables {
    alignas(32) uint8_t dc[1024];
    alignas(32) uint8_t ac[1024];
    Tables() {
        vktiEncodeHuffmanSpecInit_JPEG_8u(kDcBits, kDcVals,
                                          reinterpret_cast<vktiEncodeHuffmanSpec*>(dc));
        vktiEncodeHuffmanSpecInit_JPEG_8u(kAcBits, kAcVals,
                                          reinterpret_cast<vktiEncodeHuffmanSpec*>(ac));
    }
};

// Encodes all blocks as one scan through the exported function, which keeps its pending bits in st
// between calls.
void BM_EncodeBaseline(benchmark::State& state) {
    const std::vector<int16_t>& b = blocks();
    Tables t;
    // 256 bytes for each block, 1 MiB in total and twice the 128 bytes its coefficients occupy, so
    // that lack of space does not push the exported function off its fast form.
    std::vector<uint8_t> out(static_cast<size_t>(kBlocks) * 256);
    alignas(32) uint8_t st[1040];
    for (auto _ : state) {
        // State, position and predictor all start afresh, so every iteration writes the same
        // stream over the previous one.
        vktiEncodeHuffmanStateInit_JPEG_8u(reinterpret_cast<vktiEncodeHuffmanState*>(st));
        int32_t pos = 0;
        int16_t pred = 0;
        for (int i = 0; i < kBlocks; ++i)
            vktiEncodeHuffman8x8_JPEG_16s1u_C1(&b[static_cast<size_t>(i) * 64], out.data(),
                                               static_cast<int32_t>(out.size()), &pos, &pred,
                                               reinterpret_cast<vktiEncodeHuffmanSpec*>(t.dc),
                                               reinterpret_cast<vktiEncodeHuffmanSpec*>(t.ac),
                                               reinterpret_cast<vktiEncodeHuffmanState*>(st), 0);
        // The closing call carries no block: its last argument of 1 asks for the bits still held
        // in st to be written out. Only after it does pos cover the whole scan.
        vktiEncodeHuffman8x8_JPEG_16s1u_C1(nullptr, out.data(), static_cast<int32_t>(out.size()),
                                           &pos, nullptr, nullptr, nullptr,
                                           reinterpret_cast<vktiEncodeHuffmanState*>(st), 1);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        // Entropy-coded bytes of one scan. The counter of the same name in BM_LibjpegBaseline also
        // includes the file's headers, so that one is somewhat larger.
        state.counters["bytes"] = pos;
    }
    state.SetItemsProcessed(state.iterations() * kBlocks);
}

void BM_EncodeBaselineCareful(benchmark::State& state) {
    const std::vector<int16_t>& b = blocks();
    Tables t;
    std::vector<uint8_t> out(static_cast<size_t>(kBlocks) * 256);
    for (auto _ : state) {
        // The writer begins with the buffer, its size and zeros for the rest. It takes the place
        // of the exported function's state object and position, so nothing carries over between
        // iterations.
        vkt::BitWriter w = {out.data(), static_cast<int32_t>(out.size()), 0, 0, 0};
        int32_t pred = 0;
        for (int i = 0; i < kBlocks; ++i) {
            const int16_t* blk = &b[static_cast<size_t>(i) * 64];
            vkt::encode_block_careful(blk, pred, t.dc, t.ac, w);
            // Here the caller keeps the DC prediction, which the exported function does through
            // &pred. DC values of 10 and then 13 are coded as differences 10 and 3; without this
            // line the second would be coded as 13.
            pred = blk[0];
        }
        vkt::flush_bits(w);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlocks);
}

// The fast form alone with the kernels of one instruction-set level.
void BM_EncodeBaselineFastIsa(benchmark::State& state, unsigned isa) {
    const std::vector<int16_t>& b = blocks();
    Tables t;
    // Both function pointers are fetched before the loop, so selecting the kernels is not timed.
    // The mask kernel is handed to the block encoder as an argument and therefore has to come from
    // the same isa value.
    const vkt::NonzeroMaskFn mask = vkt::select_huffman_encode(isa).nonzeroMask;
    const vkt::BlockFastFn fast = vkt::select_huffman_encode(isa).blockFast;
    // Nothing here switches to the careful form when space runs short, so the buffer must be large
    // enough for the fast form through the last block.
    std::vector<uint8_t> out(static_cast<size_t>(kBlocks) * 256);
    for (auto _ : state) {
        vkt::BitWriter w = {out.data(), static_cast<int32_t>(out.size()), 0, 0, 0};
        int32_t pred = 0;
        for (int i = 0; i < kBlocks; ++i) {
            const int16_t* blk = &b[static_cast<size_t>(i) * 64];
            fast(blk, pred, t.dc, t.ac, w, mask);
            pred = blk[0];
        }
        vkt::flush_bits(w);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlocks);
}

void BM_StatisticsBaseline(benchmark::State& state) {
    const std::vector<int16_t>& b = blocks();
    std::vector<int32_t> dc(256), ac(256);
    for (auto _ : state) {
        // The DC statistics depend on differences between neighbouring blocks, so the predictor
        // restarts with each pass. Baseline blocks have no end-of-band runs reaching across them,
        // which is why no state object is needed.
        int16_t pred = 0;
        for (int i = 0; i < kBlocks; ++i)
            vktiGetHuffmanStatistics8x8_JPEG_16s_C1(&b[static_cast<size_t>(i) * 64], dc.data(),
                                                    ac.data(), &pred);
        benchmark::DoNotOptimize(ac.data());
    }
    state.SetItemsProcessed(state.iterations() * kBlocks);
}

// AC first over the full band at Al = 1, then AC refinement at Al = 0.
void BM_EncodeProgressiveAc(benchmark::State& state) {
    const std::vector<int16_t>& b = blocks();
    alignas(32) uint8_t full[1024];
    // Counts of codes by length: 255 codes of 8 bits and one of 9. The 8-bit codes are 0x00 to
    // 0xFE and the last one is 0x1FE, which leaves the all-ones code unused, as JPEG requires.
    uint8_t bits[16] = {0, 0, 0, 0, 0, 0, 0, 255, 1};
    uint8_t vals[256];
    // Every byte value is a symbol, so whatever run, size or end-of-band symbol the scans produce
    // has a code. Symbols 0 to 254 are their own 8-bit codes.
    for (int i = 0; i < 256; ++i) vals[i] = static_cast<uint8_t>(i);
    vktiEncodeHuffmanSpecInit_JPEG_8u(bits, vals, reinterpret_cast<vktiEncodeHuffmanSpec*>(full));
    auto* spec = reinterpret_cast<vktiEncodeHuffmanSpec*>(full);
    std::vector<uint8_t> out(static_cast<size_t>(kBlocks) * 512);
    alignas(32) uint8_t st[1040];
    auto* s = reinterpret_cast<vktiEncodeHuffmanState*>(st);
    const int32_t len = static_cast<int32_t>(out.size());
    for (auto _ : state) {
        // Set once for both scans: the refinement scan is appended behind the first one, and the
        // buffer with its 512 bytes per block has to hold the two together.
        int32_t pos = 0;
        vktiEncodeHuffmanStateInit_JPEG_8u(s);
        for (int i = 0; i < kBlocks; ++i)
            vktiEncodeHuffman8x8_ACFirst_JPEG_16s1u_C1(&b[static_cast<size_t>(i) * 64], out.data(),
                                                       len, &pos, 1, 63, 1, spec, s, 0);
        // Unlike the baseline closing call, this one still gets the table: an end-of-band run left
        // open by the last blocks has to be coded as a symbol before the final bits go out.
        vktiEncodeHuffman8x8_ACFirst_JPEG_16s1u_C1(nullptr, out.data(), len, &pos, 0, 0, 0, spec, s,
                                                   1);
        // The second scan must not inherit a run or bits from the first, so the state is set up
        // again while pos moves on.
        vktiEncodeHuffmanStateInit_JPEG_8u(s);
        // A coefficient of 5 went out as 2 in the first scan, and its low bit 1 follows here as a
        // correction bit. A coefficient of 1 was 0 at Al = 1 and becomes nonzero only in this
        // scan.
        for (int i = 0; i < kBlocks; ++i)
            vktiEncodeHuffman8x8_ACRefine_JPEG_16s1u_C1(&b[static_cast<size_t>(i) * 64], out.data(),
                                                        len, &pos, 1, 63, 0, spec, s, 0);
        vktiEncodeHuffman8x8_ACRefine_JPEG_16s1u_C1(nullptr, out.data(), len, &pos, 0, 0, 0, spec,
                                                    s, 1);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // Each block counts once although two scans pass over it, so one item here is about the work
    // of one in each of the two BM_EncodeAcScan variants.
    state.SetItemsProcessed(state.iterations() * kBlocks);
}

// One progressive AC scan over the full band: a first scan at Al = 1, or the
// refinement at Al = 0 (the blocks' lowest bit) that follows it; the
// exported function (fast form when the space allows it) against the
// careful form on the same blocks.
void BM_EncodeAcScan(benchmark::State& state, bool refine, bool careful) {
    const std::vector<int16_t>& b = blocks();
    alignas(32) uint8_t full[1024];
    // The same complete 256-symbol table as in BM_EncodeProgressiveAc.
    uint8_t bits[16] = {0, 0, 0, 0, 0, 0, 0, 255, 1};
    uint8_t vals[256];
    for (int i = 0; i < 256; ++i) vals[i] = static_cast<uint8_t>(i);
    vktiEncodeHuffmanSpecInit_JPEG_8u(bits, vals, reinterpret_cast<vktiEncodeHuffmanSpec*>(full));
    auto* spec = reinterpret_cast<vktiEncodeHuffmanSpec*>(full);
    std::vector<uint8_t> out(static_cast<size_t>(kBlocks) * 512);
    alignas(32) uint8_t st[1040];
    auto* s = reinterpret_cast<vktiEncodeHuffmanState*>(st);
    const int32_t len = static_cast<int32_t>(out.size());
    for (auto _ : state) {
        int32_t pos = 0;
        vktiEncodeHuffmanStateInit_JPEG_8u(s);
        // The variant is chosen outside the block loops, so the choice costs nothing per block.
        // The careful calls take full and st as plain bytes, the same memory that spec and s point
        // to.
        if (careful && refine) {
            for (int i = 0; i < kBlocks; ++i)
                vkt::ac_refine_careful_call(&b[static_cast<size_t>(i) * 64], out.data(), len, &pos,
                                            1, 63, 0, full, st);
        } else if (careful) {
            for (int i = 0; i < kBlocks; ++i)
                vkt::ac_first_careful_call(&b[static_cast<size_t>(i) * 64], out.data(), len, &pos,
                                           1, 63, 1, full, st);
        } else if (!refine) {
            for (int i = 0; i < kBlocks; ++i)
                vktiEncodeHuffman8x8_ACFirst_JPEG_16s1u_C1(&b[static_cast<size_t>(i) * 64],
                                                           out.data(), len, &pos, 1, 63, 1, spec,
                                                           s, 0);
        } else {
            for (int i = 0; i < kBlocks; ++i)
                vktiEncodeHuffman8x8_ACRefine_JPEG_16s1u_C1(&b[static_cast<size_t>(i) * 64],
                                                            out.data(), len, &pos, 1, 63, 0, spec,
                                                            s, 0);
        }
        // One closing call serves all four loops, because each leaves its open run and leftover
        // bits in the same state object.
        vktiEncodeHuffman8x8_ACRefine_JPEG_16s1u_C1(nullptr, out.data(), len, &pos, 0, 0, 0, spec,
                                                    s, 1);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlocks);
}

// The statistics of the same two scans, exported function against careful
// form.
void BM_StatsAcScan(benchmark::State& state, bool refine, bool careful) {
    const std::vector<int16_t>& b = blocks();
    std::vector<int32_t> ac(256);
    alignas(32) uint8_t st[1040];
    auto* s = reinterpret_cast<vktiEncodeHuffmanState*>(st);
    const int Al = refine ? 0 : 1;
    for (auto _ : state) {
        // End-of-band runs span blocks, so counting their symbols needs the state that the encoder
        // uses too, started afresh for each pass.
        vktiEncodeHuffmanStateInit_JPEG_8u(s);
        for (int i = 0; i < kBlocks; ++i) {
            const int16_t* blk = &b[static_cast<size_t>(i) * 64];
            // One careful function covers both scans by its refine argument, while the exported
            // interface has a function for each. All variants pass through this test for every
            // block.
            if (careful)
                vkt::stats_ac_careful_call(blk, ac.data(), 1, 63, Al, st, refine);
            else if (refine)
                vktiGetHuffmanStatistics8x8_ACRefine_JPEG_16s_C1(blk, ac.data(), 1, 63, Al, s, 0);
            else
                vktiGetHuffmanStatistics8x8_ACFirst_JPEG_16s_C1(blk, ac.data(), 1, 63, Al, s, 0);
        }
        benchmark::DoNotOptimize(ac.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlocks);
}

#if defined(VKT_BENCH_LIBJPEG)
// libjpeg-turbo writes the same coefficients as a baseline grey JPEG with the
// same (Annex K) tables through jpeg_write_coefficients: its Huffman encoder
// (SIMD where it has one) plus its per-image setup, headers and the copy of
// the coefficients into its arrays.
void BM_LibjpegBaseline(benchmark::State& state) {
    const std::vector<int16_t>& b = blocks();
    std::vector<unsigned char> store(static_cast<size_t>(kBlocks) * 256);
    for (auto _ : state) {
        jpeg_compress_struct c;
        jpeg_error_mgr e;
        c.err = jpeg_std_error(&e);
        jpeg_create_compress(&c);
        unsigned char* buf = store.data();
        unsigned long size = store.size();
        // Both arguments work in two directions: libjpeg writes into the given buffer while it is
        // large enough, and finishing stores the byte count in size. Hence buf and size are set
        // again in every iteration.
        jpeg_mem_dest(&c, &buf, &size);
        c.image_width = kW;
        c.image_height = kH;
        c.input_components = 1;
        c.in_color_space = JCS_GRAYSCALE;
        // Has to follow in_color_space, from which the defaults derive the file's colour space and
        // components. It also installs the standard Huffman tables.
        jpeg_set_defaults(&c);
        jvirt_barray_ptr arrays[1];
        // The array must be requested before jpeg_write_coefficients, which allocates the storage,
        // and can be accessed only after it. The final 1 is the number of block rows accessed at a
        // time.
        arrays[0] = (*c.mem->request_virt_barray)(reinterpret_cast<j_common_ptr>(&c), JPOOL_IMAGE,
                                                  TRUE, kW / 8, kH / 8, 1);
        // This only starts the file. The coefficients are read and encoded in
        // jpeg_finish_compress, so the array can still be filled in between.
        jpeg_write_coefficients(&c, arrays);
        for (int by = 0; by < kH / 8; ++by) {
            JBLOCKARRAY row =
                (*c.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&c), arrays[0],
                                             static_cast<JDIMENSION>(by), 1, TRUE);
            // One row of 64 blocks, 64 coefficients of 2 bytes each: 64 * 128 = 8192 bytes.
            std::memcpy(row[0], &b[static_cast<size_t>(by) * (kW / 8) * 64], (kW / 8) * 128);
        }
        jpeg_finish_compress(&c);
        benchmark::DoNotOptimize(buf);
        state.counters["bytes"] = static_cast<double>(size);
        jpeg_destroy_compress(&c);
    }
    state.SetItemsProcessed(state.iterations() * kBlocks);
}
#endif

// Initializing this constant runs the registrations before main, so the benchmarks are known by
// the time the library looks for them.
const bool registered = [] {
    benchmark::RegisterBenchmark("HuffEncBaseline/vkt-fast", BM_EncodeBaseline);
    benchmark::RegisterBenchmark("HuffEncBaseline/vkt-careful", BM_EncodeBaselineCareful);
    for (const auto& l : vkt_bench::levels())
        benchmark::RegisterBenchmark((std::string("HuffEncBaselineFastForm/") + l.name).c_str(),
                                     BM_EncodeBaselineFastIsa, l.isa);
    {
        // The forms gated on BMI2 and LZCNT, over the AVX2 and AVX-512 levels.
        const unsigned bits = vkt::cpu_isa() & (vkt::kIsaBMI2 | vkt::kIsaLZCNT);
        // Both features are required; a CPU with just one of them gets no +bmi2 entries.
        if (bits == (vkt::kIsaBMI2 | vkt::kIsaLZCNT)) {
            for (const auto& l : vkt_bench::levels()) {
                if (!(l.isa & vkt::kIsaAVX2)) continue;
                benchmark::RegisterBenchmark(
                    (std::string("HuffEncBaselineFastForm/") + l.name + "+bmi2").c_str(),
                    BM_EncodeBaselineFastIsa, l.isa | bits);
            }
        }
    }
#if defined(VKT_BENCH_LIBJPEG)
    benchmark::RegisterBenchmark("HuffEncBaseline/libjpeg-turbo", BM_LibjpegBaseline);
#endif
    benchmark::RegisterBenchmark("HuffStatsBaseline/vkt", BM_StatisticsBaseline);
    benchmark::RegisterBenchmark("HuffEncProgressiveAC/vkt", BM_EncodeProgressiveAc);
    // The two flags are refine, then careful, here and for BM_StatsAcScan below; swapping them
    // would time another variant under this name.
    benchmark::RegisterBenchmark("HuffEncAcFirst/vkt-fast", BM_EncodeAcScan, false, false);
    benchmark::RegisterBenchmark("HuffEncAcFirst/vkt-careful", BM_EncodeAcScan, false, true);
    benchmark::RegisterBenchmark("HuffEncAcRefine/vkt-fast", BM_EncodeAcScan, true, false);
    benchmark::RegisterBenchmark("HuffEncAcRefine/vkt-careful", BM_EncodeAcScan, true, true);
    benchmark::RegisterBenchmark("HuffStatsAcFirst/vkt-fast", BM_StatsAcScan, false, false);
    benchmark::RegisterBenchmark("HuffStatsAcFirst/vkt-careful", BM_StatsAcScan, false, true);
    benchmark::RegisterBenchmark("HuffStatsAcRefine/vkt-fast", BM_StatsAcScan, true, false);
    benchmark::RegisterBenchmark("HuffStatsAcRefine/vkt-careful", BM_StatsAcScan, true, true);
    return true;
}();

}  // namespace
