// Baseline Huffman block decoding: blocks per second over a whole scan that
// libjpeg-turbo wrote (a 1024x768 4:2:0 photo-like picture at two
// qualities), in the fast and the careful form, and libjpeg-turbo's own
// jpeg_read_coefficients on the same file as the peer (it also parses the
// headers and allocates its coefficient arrays, a small share at this size).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_common.h"
#include "huffman/decode.h"
#include "vkt/huffman_decode.h"

#if defined(VKT_BENCH_LIBJPEG)
#include <cstdio>
#include <jpeglib.h>

namespace {

constexpr int kW = 1024, kH = 768;

struct Stream {
    std::vector<uint8_t> file;
    size_t scanStart = 0;
    uint8_t bits[4][16];  // DC0, AC0, DC1, AC1
    std::vector<uint8_t> vals[4];
    long blocks = 0;
};

// A picture with smooth areas, edges and texture, as YCbCr 4:2:0 at the
// given quality with libjpeg's standard tables.
Stream make_stream(int quality) {
    std::vector<uint8_t> rgb(static_cast<size_t>(kW) * kH * 3);
    std::mt19937 rng(7);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            for (int c = 0; c < 3; ++c) {
                int v = 128 + static_cast<int>(90.0 * __builtin_sin((x * (c + 1)) / 97.0 + y / 61.0));
                if (((x / 37) ^ (y / 29)) & 1) v = (v + 96) & 255;
                if ((x / 64 + y / 48) % 3 == 0) v += static_cast<int>(rng() % 41) - 20;
                rgb[(static_cast<size_t>(y) * kW + static_cast<size_t>(x)) * 3 + static_cast<size_t>(c)] =
                    static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
            }
    jpeg_compress_struct ci;
    jpeg_error_mgr err;
    ci.err = jpeg_std_error(&err);
    jpeg_create_compress(&ci);
    unsigned char* out = nullptr;
    unsigned long outLen = 0;
    jpeg_mem_dest(&ci, &out, &outLen);
    ci.image_width = kW;
    ci.image_height = kH;
    ci.input_components = 3;
    ci.in_color_space = JCS_RGB;
    jpeg_set_defaults(&ci);
    jpeg_set_quality(&ci, quality, TRUE);
    jpeg_start_compress(&ci, TRUE);
    while (ci.next_scanline < ci.image_height) {
        JSAMPROW row = &rgb[static_cast<size_t>(ci.next_scanline) * kW * 3];
        jpeg_write_scanlines(&ci, &row, 1);
    }
    jpeg_finish_compress(&ci);
    Stream s;
    for (int t = 0; t < 2; ++t) {
        JHUFF_TBL* tabs[2] = {ci.dc_huff_tbl_ptrs[t], ci.ac_huff_tbl_ptrs[t]};
        for (int k = 0; k < 2; ++k) {
            int total = 0;
            for (int l = 0; l < 16; ++l) total += s.bits[2 * t + k][l] = tabs[k]->bits[l + 1];
            s.vals[2 * t + k].assign(tabs[k]->huffval, tabs[k]->huffval + total);
        }
    }
    jpeg_destroy_compress(&ci);
    s.file.assign(out, out + outLen);
    std::free(out);
    for (size_t p = 2; p + 3 < s.file.size(); ++p)
        if (s.file[p] == 0xFF && s.file[p + 1] == 0xDA) {
            s.scanStart = p + 2 + ((s.file[p + 2] << 8) | s.file[p + 3]);
            break;
        }
    s.blocks = (kW / 16) * (kH / 16) * 6L;
    return s;
}

const Stream& stream(int quality) {
    static const Stream q75 = make_stream(75), q95 = make_stream(95);
    return quality == 75 ? q75 : q95;
}

void BM_DecodeBaseline(benchmark::State& state, int quality, bool fastForm) {
    const Stream& s = stream(quality);
    alignas(32) uint8_t specMem[4][1644];
    vktiDecodeHuffmanSpec* spec[4];
    for (int i = 0; i < 4; ++i) {
        spec[i] = reinterpret_cast<vktiDecodeHuffmanSpec*>(specMem[i]);
        vktiDecodeHuffmanSpecInit_JPEG_8u(s.bits[i], s.vals[i].data(), spec[i]);
    }
    const vkt::HuffDecodeKernels& k = fastForm ? vkt::huff_decode_fast() : vkt::huff_decode_careful();
    std::vector<int16_t> coefs(static_cast<size_t>(s.blocks) * 64);
    alignas(4) uint8_t stMem[12];
    auto* st = reinterpret_cast<vktiDecodeHuffmanState*>(stMem);
    const int32_t len = static_cast<int32_t>(s.file.size());
    for (auto _ : state) {
        vktiDecodeHuffmanStateInit_JPEG_8u(st);
        int32_t pos = static_cast<int32_t>(s.scanStart), marker = 0;
        int16_t pred[3] = {0, 0, 0};
        int16_t* blk = coefs.data();
        bool ok = true;
        for (long m = 0; m < s.blocks / 6; ++m)
            for (int b = 0; b < 6; ++b, blk += 64) {
                const int c = b < 4 ? 0 : b - 3;
                const int t = c == 0 ? 0 : 2;
                ok &= k.baseline(s.file.data(), len, &pos, blk, &pred[c], &marker, spec[t], spec[t + 1], st) >= 0;
            }
        if (!ok) state.SkipWithError("decoding failed");
        benchmark::DoNotOptimize(coefs.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * s.blocks);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s.file.size() - s.scanStart));
}

void BM_LibjpegReadCoefficients(benchmark::State& state, int quality) {
    const Stream& s = stream(quality);
    for (auto _ : state) {
        jpeg_decompress_struct ci;
        jpeg_error_mgr err;
        ci.err = jpeg_std_error(&err);
        jpeg_create_decompress(&ci);
        jpeg_mem_src(&ci, s.file.data(), static_cast<unsigned long>(s.file.size()));
        jpeg_read_header(&ci, TRUE);
        jvirt_barray_ptr* arrays = jpeg_read_coefficients(&ci);
        benchmark::DoNotOptimize(arrays);
        jpeg_finish_decompress(&ci);
        jpeg_destroy_decompress(&ci);
    }
    state.SetItemsProcessed(state.iterations() * s.blocks);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s.file.size() - s.scanStart));
}

const bool registered = [] {
    for (int q : {75, 95}) {
        const std::string tag = "/q" + std::to_string(q);
        benchmark::RegisterBenchmark(("HuffDecodeBaseline/fast" + tag).c_str(), BM_DecodeBaseline, q, true);
        benchmark::RegisterBenchmark(("HuffDecodeBaseline/careful" + tag).c_str(), BM_DecodeBaseline, q, false);
        benchmark::RegisterBenchmark(("HuffDecodeBaseline/libjpeg_read_coefficients" + tag).c_str(),
                                     BM_LibjpegReadCoefficients, q);
    }
    return true;
}();

}  // namespace

#endif  // VKT_BENCH_LIBJPEG
