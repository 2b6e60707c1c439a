// Baseline Huffman block decoding: blocks per second over a whole scan that
// libjpeg-turbo wrote (a 1024x768 4:2:0 photo-like picture at two
// qualities), in the fast and the careful form, and libjpeg-turbo's own
// jpeg_read_coefficients on the same file as the peer (it also parses the
// headers and allocates its coefficient arrays, a small share at this size).
// Then every scan of the same picture written progressive, the same three
// ways.
#include <benchmark/benchmark.h>

#include <algorithm>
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

// A picture with smooth areas, edges and texture, compressed by libjpeg as
// YCbCr 4:2:0 at the given quality with its standard tables, sequential or
// progressive. The caller reads what it needs from ci, destroys it and
// frees *out.
void compress_picture(jpeg_compress_struct& ci, jpeg_error_mgr& err, int quality, bool progressive,
                      unsigned char** out, unsigned long* outLen) {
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
    ci.err = jpeg_std_error(&err);
    jpeg_create_compress(&ci);
    *out = nullptr;
    *outLen = 0;
    jpeg_mem_dest(&ci, out, outLen);
    ci.image_width = kW;
    ci.image_height = kH;
    ci.input_components = 3;
    ci.in_color_space = JCS_RGB;
    jpeg_set_defaults(&ci);
    jpeg_set_quality(&ci, quality, TRUE);
    if (progressive) jpeg_simple_progression(&ci);
    jpeg_start_compress(&ci, TRUE);
    while (ci.next_scanline < ci.image_height) {
        JSAMPROW row = &rgb[static_cast<size_t>(ci.next_scanline) * kW * 3];
        jpeg_write_scanlines(&ci, &row, 1);
    }
    jpeg_finish_compress(&ci);
}

// The sequential file of the picture and its tables.
Stream make_stream(int quality) {
    jpeg_compress_struct ci;
    jpeg_error_mgr err;
    unsigned char* out = nullptr;
    unsigned long outLen = 0;
    compress_picture(ci, err, quality, false, &out, &outLen);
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

// libjpeg's jpeg_read_coefficients of the whole file in every iteration,
// counted as `blocks` blocks and `bytes` bytes of entropy-coded data.
void read_coefficients(benchmark::State& state, const std::vector<uint8_t>& file, long blocks, int64_t bytes) {
    for (auto _ : state) {
        jpeg_decompress_struct ci;
        jpeg_error_mgr err;
        ci.err = jpeg_std_error(&err);
        jpeg_create_decompress(&ci);
        jpeg_mem_src(&ci, file.data(), static_cast<unsigned long>(file.size()));
        jpeg_read_header(&ci, TRUE);
        jvirt_barray_ptr* arrays = jpeg_read_coefficients(&ci);
        benchmark::DoNotOptimize(arrays);
        jpeg_finish_decompress(&ci);
        jpeg_destroy_decompress(&ci);
    }
    state.SetItemsProcessed(state.iterations() * blocks);
    state.SetBytesProcessed(state.iterations() * bytes);
}

void BM_LibjpegReadCoefficients(benchmark::State& state, int quality) {
    const Stream& s = stream(quality);
    read_coefficients(state, s.file, s.blocks, static_cast<int64_t>(s.file.size() - s.scanStart));
}

// The same picture as a progressive file (libjpeg's usual ten-scan
// progression with optimal tables, 4:2:0 at quality 90): every scan
// decoded in file order with the block decoder of its kind, in the fast or
// the careful form, against jpeg_read_coefficients on the same file.
struct ProgScan {
    int ncomp = 0;
    int comp[3] = {0, 0, 0};
    int td[3] = {0, 0, 0}, ta[3] = {0, 0, 0};
    int Ss = 0, Se = 0, Ah = 0, Al = 0;
    size_t start = 0;  // entropy-coded data
    int spec[6] = {};  // index into ProgFile::specs, per component: DC, AC
};

struct ProgFile {
    std::vector<uint8_t> file;
    std::vector<std::vector<uint8_t>> specs;  // decoder table objects, as the scans saw them
    std::vector<ProgScan> scans;
};

ProgFile make_progressive() {
    jpeg_compress_struct ci;
    jpeg_error_mgr err;
    unsigned char* out = nullptr;
    unsigned long outLen = 0;
    compress_picture(ci, err, 90, true, &out, &outLen);
    jpeg_destroy_compress(&ci);
    ProgFile f;
    f.file.assign(out, out + outLen);
    std::free(out);
    // The marker walk: tables as they are defined, and each scan's header.
    int current[2][4] = {{-1, -1, -1, -1}, {-1, -1, -1, -1}};
    const std::vector<uint8_t>& d = f.file;
    size_t p = 2;
    while (p + 4 <= d.size()) {
        if (d[p] != 0xFF) {
            ++p;
            continue;
        }
        const int m = d[p + 1];
        if (m == 0xD9) break;
        const size_t len = static_cast<size_t>((d[p + 2] << 8) | d[p + 3]);
        const size_t body = p + 4, end = p + 2 + len;
        if (m == 0xC4) {
            for (size_t q = body; q + 17 <= end;) {
                const int cls = d[q] >> 4, id = d[q] & 15;
                int total = 0;
                for (int l = 0; l < 16; ++l) total += d[q + 1 + static_cast<size_t>(l)];
                std::vector<uint8_t> obj(1644);
                vktiDecodeHuffmanSpecInit_JPEG_8u(&d[q + 1], &d[q + 17], reinterpret_cast<vktiDecodeHuffmanSpec*>(obj.data()));
                current[cls][id] = static_cast<int>(f.specs.size());
                f.specs.push_back(std::move(obj));
                q += 17 + static_cast<size_t>(total);
            }
        } else if (m == 0xDA) {
            ProgScan sc;
            sc.ncomp = d[body];
            for (int i = 0; i < sc.ncomp; ++i) {
                sc.comp[i] = d[body + 1 + 2 * static_cast<size_t>(i)] - 1;  // libjpeg numbers components from 1
                const int t = d[body + 2 + 2 * static_cast<size_t>(i)];
                sc.spec[2 * i] = current[0][t >> 4];
                sc.spec[2 * i + 1] = current[1][t & 15];
            }
            const size_t q = body + 1 + 2 * static_cast<size_t>(sc.ncomp);
            sc.Ss = d[q];
            sc.Se = d[q + 1];
            sc.Ah = d[q + 2] >> 4;
            sc.Al = d[q + 2] & 15;
            sc.start = end;
            f.scans.push_back(sc);
            // Skip the entropy-coded data to the next marker.
            p = end;
            while (p + 1 < d.size() && !(d[p] == 0xFF && d[p + 1] != 0 && (d[p + 1] < 0xD0 || d[p + 1] > 0xD7))) ++p;
            continue;
        }
        p = end;
    }
    return f;
}

const ProgFile& progressive_file() {
    static const ProgFile f = make_progressive();
    return f;
}

void BM_DecodeProgressive(benchmark::State& state, bool fastForm) {
    const ProgFile& f = progressive_file();
    const vkt::HuffDecodeKernels& k = fastForm ? vkt::huff_decode_fast() : vkt::huff_decode_careful();
    // Blocks per row and rows of each component (4:2:0, sizes multiples of 16).
    const int bw[3] = {kW / 8, kW / 16, kW / 16}, bh[3] = {kH / 8, kH / 16, kH / 16};
    std::vector<int16_t> coefs[3];
    for (int c = 0; c < 3; ++c) coefs[c].assign(static_cast<size_t>(bw[c]) * bh[c] * 64, 0);
    auto spec = [&](int i) { return reinterpret_cast<const vktiDecodeHuffmanSpec*>(f.specs[static_cast<size_t>(i)].data()); };
    alignas(4) uint8_t stMem[12];
    auto* st = reinterpret_cast<vktiDecodeHuffmanState*>(stMem);
    const int32_t len = static_cast<int32_t>(f.file.size());
    long blocks = 0;
    for (auto _ : state) {
        // The first scans leave zero coefficients as they find them: every
        // decode starts from a cleared buffer (as libjpeg's does).
        for (auto& c : coefs) std::fill(c.begin(), c.end(), int16_t{0});
        bool ok = true;
        blocks = 0;
        for (const ProgScan& sc : f.scans) {
            vktiDecodeHuffmanStateInit_JPEG_8u(st);
            int32_t pos = static_cast<int32_t>(sc.start), marker = 0;
            int16_t pred[3] = {0, 0, 0};
            auto one = [&](int i, int16_t* blk) {
                const int c = sc.comp[i];
                vktResult r;
                if (sc.Ss == 0)
                    r = sc.Ah == 0 ? k.dcFirst(f.file.data(), len, &pos, blk, &pred[c], &marker, sc.Al, spec(sc.spec[2 * i]), st)
                                   : k.dcRefine(f.file.data(), len, &pos, blk, &marker, sc.Al, st);
                else
                    r = sc.Ah == 0 ? k.acFirst(f.file.data(), len, &pos, blk, &marker, sc.Ss, sc.Se, sc.Al, spec(sc.spec[2 * i + 1]), st)
                                   : k.acRefine(f.file.data(), len, &pos, blk, &marker, sc.Ss, sc.Se, sc.Al, spec(sc.spec[2 * i + 1]), st);
                ok &= r >= 0;
                ++blocks;
            };
            if (sc.ncomp == 1) {
                const int c = sc.comp[0];
                for (int by = 0; by < bh[c]; ++by)
                    for (int bx = 0; bx < bw[c]; ++bx) one(0, &coefs[c][(static_cast<size_t>(by) * bw[c] + bx) * 64]);
            } else {
                for (int my = 0; my < kH / 16; ++my)
                    for (int mx = 0; mx < kW / 16; ++mx)
                        for (int i = 0; i < sc.ncomp; ++i) {
                            const int c = sc.comp[i];
                            const int n = c == 0 ? 2 : 1;
                            for (int v = 0; v < n; ++v)
                                for (int h = 0; h < n; ++h)
                                    one(i, &coefs[c][(static_cast<size_t>(my * n + v) * bw[c] + mx * n + h) * 64]);
                        }
            }
        }
        if (!ok) state.SkipWithError("decoding failed");
        benchmark::DoNotOptimize(coefs[0].data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * blocks);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.file.size()));
}

void BM_LibjpegReadProgressive(benchmark::State& state) {
    const ProgFile& f = progressive_file();
    long blocks = 0;
    for (const ProgScan& sc : f.scans) blocks += sc.ncomp == 1 ? (sc.comp[0] == 0 ? 4 : 1) * (kW / 16) * (kH / 16) : 6 * (kW / 16) * (kH / 16);
    read_coefficients(state, f.file, blocks, static_cast<int64_t>(f.file.size()));
}

const bool registered = [] {
    benchmark::RegisterBenchmark("HuffDecodeProgressive/fast/q90", BM_DecodeProgressive, true);
    benchmark::RegisterBenchmark("HuffDecodeProgressive/careful/q90", BM_DecodeProgressive, false);
    benchmark::RegisterBenchmark("HuffDecodeProgressive/libjpeg_read_coefficients/q90", BM_LibjpegReadProgressive);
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
