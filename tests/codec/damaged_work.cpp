// Work and memory on damaged files: damaged variants of intact files (bytes
// changed, cut short, restart markers removed, swapped or added, a scan
// header or the EOI removed, stray bytes, a table removed) never crash, and
// never make the codec do more than it does for the intact file:
//   - block decodes: every call the codec makes to the core library's five
//     Huffman block decoders is counted (this program defines them and
//     passes each call on to the library; it is linked with the shared
//     libraries so that its definitions come first). An intact sequential
//     file decodes each block of the frame exactly once, so the count has a
//     meaning of its own, checked first; a damaged file decodes no block
//     twice and so never needs more calls than the intact file;
//   - memory: the peak of the bytes held through operator new (the codec's
//     buffers) is not above the intact file's, but for the warning message;
//   - output: the rows reach the callback once each, in order, the whole
//     image, or none at all for a header error.
// Measured for row-by-row decoding at one and at four threads, for reading
// the coefficients, and for a transcode. No timing is involved.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "counting_heap.h"
#include "vkt.h"
#include "vktcodec.h"

namespace {
std::atomic<long> g_blockCalls{0};

template <class F>
F next(const char* name) {
    void* p = dlsym(RTLD_NEXT, name);
    if (!p) std::abort();
    return reinterpret_cast<F>(p);
}
}  // namespace

// The block decoders, counted, then passed on to the library.
extern "C" {
vktResult vktiDecodeHuffman8x8_JPEG_1u16s_C1(const uint8_t* src, int32_t srcLen, int32_t* srcPos, int16_t* dst,
                                             int16_t* lastDC, int32_t* marker, const vktiDecodeHuffmanSpec* dcSpec,
                                             const vktiDecodeHuffmanSpec* acSpec, vktiDecodeHuffmanState* state) {
    static const auto f = next<decltype(&vktiDecodeHuffman8x8_JPEG_1u16s_C1)>("vktiDecodeHuffman8x8_JPEG_1u16s_C1");
    ++g_blockCalls;
    return f(src, srcLen, srcPos, dst, lastDC, marker, dcSpec, acSpec, state);
}
vktResult vktiDecodeHuffman8x8_DCFirst_JPEG_1u16s_C1(const uint8_t* src, int32_t srcLen, int32_t* srcPos,
                                                     int16_t* dst, int16_t* lastDC, int32_t* marker, int32_t Al,
                                                     const vktiDecodeHuffmanSpec* dcSpec,
                                                     vktiDecodeHuffmanState* state) {
    static const auto f =
        next<decltype(&vktiDecodeHuffman8x8_DCFirst_JPEG_1u16s_C1)>("vktiDecodeHuffman8x8_DCFirst_JPEG_1u16s_C1");
    ++g_blockCalls;
    return f(src, srcLen, srcPos, dst, lastDC, marker, Al, dcSpec, state);
}
vktResult vktiDecodeHuffman8x8_DCRefine_JPEG_1u16s_C1(const uint8_t* src, int32_t srcLen, int32_t* srcPos,
                                                      int16_t* dst, int32_t* marker, int32_t Al,
                                                      vktiDecodeHuffmanState* state) {
    static const auto f =
        next<decltype(&vktiDecodeHuffman8x8_DCRefine_JPEG_1u16s_C1)>("vktiDecodeHuffman8x8_DCRefine_JPEG_1u16s_C1");
    ++g_blockCalls;
    return f(src, srcLen, srcPos, dst, marker, Al, state);
}
vktResult vktiDecodeHuffman8x8_ACFirst_JPEG_1u16s_C1(const uint8_t* src, int32_t srcLen, int32_t* srcPos,
                                                     int16_t* dst, int32_t* marker, int32_t Ss, int32_t Se, int32_t Al,
                                                     const vktiDecodeHuffmanSpec* acSpec,
                                                     vktiDecodeHuffmanState* state) {
    static const auto f =
        next<decltype(&vktiDecodeHuffman8x8_ACFirst_JPEG_1u16s_C1)>("vktiDecodeHuffman8x8_ACFirst_JPEG_1u16s_C1");
    ++g_blockCalls;
    return f(src, srcLen, srcPos, dst, marker, Ss, Se, Al, acSpec, state);
}
vktResult vktiDecodeHuffman8x8_ACRefine_JPEG_1u16s_C1(const uint8_t* src, int32_t srcLen, int32_t* srcPos,
                                                      int16_t* dst, int32_t* marker, int32_t Ss, int32_t Se,
                                                      int32_t Al, const vktiDecodeHuffmanSpec* acSpec,
                                                      vktiDecodeHuffmanState* state) {
    static const auto f =
        next<decltype(&vktiDecodeHuffman8x8_ACRefine_JPEG_1u16s_C1)>("vktiDecodeHuffman8x8_ACRefine_JPEG_1u16s_C1");
    ++g_blockCalls;
    return f(src, srcLen, srcPos, dst, marker, Ss, Se, Al, acSpec, state);
}
}

namespace {

using Bytes = std::vector<uint8_t>;

// An intact file from the codec's encoder: a picture with edges and texture,
// so that every block has coefficients to code.
Bytes encode(int w, int h, int format, int subsamp, bool progressive, int restartRows, int restartMcus) {
    const int ps = vktcPixelSize(format);
    Bytes px(size_t(w) * h * ps);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < ps; ++k)
                px[(size_t(y) * w + x) * ps + k] = uint8_t((x * (7 + k) + y * (3 + 5 * k) + ((x ^ y) & 8) * 13) & 255);
    vktcEncoder* e = vktcEncoderCreate();
    vktcEncoderSet(e, VKTC_QUALITY, 85);
    vktcEncoderSet(e, VKTC_SUBSAMP, subsamp);
    vktcEncoderSet(e, VKTC_PROGRESSIVE, progressive);
    vktcEncoderSet(e, VKTC_RESTART_ROWS, restartRows);
    vktcEncoderSet(e, VKTC_RESTART_MCUS, restartMcus);
    Bytes out;
    if (vktcEncoderEncodeImage(e, px.data(), w, 0, h, format) == VKTC_OK) {
        const uint8_t* d;
        size_t n;
        vktcEncoderGetOutput(e, &d, &n);
        out.assign(d, d + n);
    }
    vktcEncoderDestroy(e);
    return out;
}

std::vector<size_t> markers(const Bytes& d, int lo, int hi) {
    std::vector<size_t> at;
    for (size_t i = 2; i + 1 < d.size(); ++i)
        if (d[i] == 0xFF && d[i + 1] >= lo && d[i + 1] <= hi) at.push_back(i);
    return at;
}
size_t segment_end(const Bytes& d, size_t at) { return at + 2 + (size_t(d[at + 2]) << 8 | d[at + 3]); }

struct Variant {
    std::string name;
    Bytes data;
    bool headerError;  // damaged before the first scan: an error, nothing decoded
};

// Damaged copies of `jpg`: entropy-coded bytes changed (also into false
// markers), cut short (at restart markers and inside the data), restart
// markers removed, swapped and added, a scan header removed (its data then
// are stray bytes), the EOI removed, stray bytes before a marker, and a
// Huffman table removed (a header error).
// Where the entropy-coded bytes of the file are: the offsets of every scan's
// data (from the end of its header to the next marker other than RSTn).
std::vector<size_t> entropy_bytes(const Bytes& d) {
    std::vector<size_t> at;
    for (size_t s : markers(d, 0xDA, 0xDA)) {
        for (size_t i = segment_end(d, s); i + 1 < d.size(); ++i) {
            if (d[i] == 0xFF && d[i + 1] != 0 && (d[i + 1] < 0xD0 || d[i + 1] > 0xD7)) break;
            at.push_back(i);
        }
    }
    return at;
}

std::vector<Variant> variants(const Bytes& jpg) {
    std::vector<Variant> v;
    const std::vector<size_t> sos = markers(jpg, 0xDA, 0xDA), rst = markers(jpg, 0xD0, 0xD7);
    const std::vector<size_t> coded = entropy_bytes(jpg);
    const size_t n = jpg.size();
    for (size_t f : {1, 3, 5, 7}) {
        Bytes d = jpg;
        // Inside the entropy-coded data (changes in a table or scan header
        // between progressive scans are header errors).
        const size_t at = coded[coded.size() * f / 8];
        for (size_t i = at; i < at + 4 && i < n - 2; ++i)
            if (d[i] != 0xFF && d[i - 1] != 0xFF) d[i] = uint8_t(d[i] ^ 0x5A);
        v.push_back({"bytes changed at " + std::to_string(f) + "/8", d, false});
        Bytes z = jpg;
        for (size_t i = at; i < at + 40 && i < n - 2 && (z[i] != 0xFF || z[i + 1] == 0); ++i) z[i] = 0;
        v.push_back({"zeros written at " + std::to_string(f) + "/8", z, false});
        Bytes m = jpg;
        if (m[at - 1] != 0xFF && m[at] != 0xFF && m[at + 1] != 0xFF) {
            m[at] = 0xFF;
            m[at + 1] = uint8_t(0xD0 + f % 8);
            v.push_back({"false restart marker at " + std::to_string(f) + "/8", m, false});
        }
        v.push_back({"cut at " + std::to_string(f) + "/8", Bytes(jpg.begin(), jpg.begin() + long(at)), false});
    }
    const size_t step = rst.size() > 8 ? rst.size() / 8 : 1;
    for (size_t i = 0; i < rst.size(); i += step) {
        const std::string k = std::to_string(i);
        v.push_back({"cut at restart marker " + k, Bytes(jpg.begin(), jpg.begin() + long(rst[i])), false});
        Bytes d = jpg;
        d.erase(d.begin() + long(rst[i]), d.begin() + long(rst[i] + 2));
        v.push_back({"restart marker " + k + " removed", d, false});
        if (i + 1 < rst.size()) {
            Bytes s = jpg;
            std::swap(s[rst[i] + 1], s[rst[i + 1] + 1]);
            v.push_back({"restart markers " + k + " and the next swapped", s, false});
        }
    }
    if (!rst.empty()) {
        Bytes d = jpg;
        for (size_t i = rst.size(); i-- > 0;) d.erase(d.begin() + long(rst[i]), d.begin() + long(rst[i] + 2));
        v.push_back({"every restart marker removed", d, false});
    }
    for (size_t i = 1; i < sos.size(); i += 2) {
        Bytes d = jpg;
        d.erase(d.begin() + long(sos[i]), d.begin() + long(segment_end(jpg, sos[i])));
        v.push_back({"scan header " + std::to_string(i) + " removed", d, false});
    }
    v.push_back({"EOI removed", Bytes(jpg.begin(), jpg.end() - 2), false});
    {
        Bytes d = jpg;
        const Bytes junk = {0x00, 0x12, 0xFF, 0x00, 0x34};
        d.insert(d.begin() + long(sos[0]), junk.begin(), junk.end());
        v.push_back({"stray bytes before the first scan", d, false});
    }
    {
        Bytes d = jpg;
        const size_t dht = markers(d, 0xC4, 0xC4)[0];
        d.erase(d.begin() + long(dht), d.begin() + long(segment_end(d, dht)));
        v.push_back({"first Huffman table removed", d, true});
    }
    return v;
}

struct Work {
    int status = 0;
    long blockCalls = 0;
    size_t peak = 0;
    int rows = 0;
    bool rowsInOrder = true;
};

Work measure(const std::function<int(std::function<void(int, int)>)>& run) {
    Work w;
    int nextRow = 0;
    const size_t before = counting_heap::reset_peak();
    g_blockCalls.store(0);
    w.status = run([&](int y, int count) {
        w.rowsInOrder &= y == nextRow && count > 0;
        nextRow = y + count;
        w.rows += count;
    });
    w.blockCalls = g_blockCalls.load();
    w.peak = counting_heap::peak() - before;
    return w;
}

struct RowSink {
    std::function<void(int, int)> f;
};
int on_rows(void* user, const uint8_t*, size_t, int y, int count) {
    static_cast<RowSink*>(user)->f(y, count);
    return 0;
}

Work decode_rows(const Bytes& jpg, int threads) {
    return measure([&](std::function<void(int, int)> rows) {
        RowSink sink{std::move(rows)};
        vktcDecoder* dec = vktcDecoderCreate();
        vktcDecoderSet(dec, VKTC_THREADS, threads);
        vktcDecoderSetSource(dec, jpg.data(), jpg.size());
        const int st = vktcDecoderDecodeRows(dec, VKTC_PF_RGB, on_rows, &sink);
        vktcDecoderDestroy(dec);
        return st;
    });
}

Work read_coefficients(const Bytes& jpg) {
    return measure([&](std::function<void(int, int)>) {
        vktcDecoder* dec = vktcDecoderCreate();
        vktcDecoderSetSource(dec, jpg.data(), jpg.size());
        vktcCoefficients* c = nullptr;
        const int st = vktcDecoderReadCoefficients(dec, &c);
        vktcCoefficientsFree(c);
        vktcDecoderDestroy(dec);
        return st;
    });
}

int discard(void*, const void*, size_t) { return 0; }

Work transcode(const Bytes& jpg) {
    return measure([&](std::function<void(int, int)>) {
        vktcTranscodeOptions o;
        vktcTranscodeDefaults(&o);
        return vktcTranscode(jpg.data(), jpg.size(), &o, discard, nullptr, nullptr, nullptr, nullptr, 0);
    });
}

// Blocks of a frame: every component's blocks over whole MCUs (for one
// component, its own blocks only, as a non-interleaved scan codes them).
long frame_blocks(const Bytes& jpg) {
    vktcDecoder* dec = vktcDecoderCreate();
    vktcDecoderSetSource(dec, jpg.data(), jpg.size());
    vktcInfo in;
    long blocks = 0;
    if (vktcDecoderReadHeader(dec, &in) >= 0) {
        int hmax = 1, vmax = 1;
        for (int i = 0; i < in.components; ++i) {
            hmax = std::max(hmax, in.h[i]);
            vmax = std::max(vmax, in.v[i]);
        }
        if (in.components == 1) {
            blocks = long((in.width + 7) / 8) * ((in.height + 7) / 8);
        } else {
            const long mcus = long((in.width + 8 * hmax - 1) / (8 * hmax)) * ((in.height + 8 * vmax - 1) / (8 * vmax));
            for (int i = 0; i < in.components; ++i) blocks += mcus * in.h[i] * in.v[i];
        }
    }
    vktcDecoderDestroy(dec);
    return blocks;
}

struct Source {
    const char* name;
    Bytes jpg;
    bool progressive;
};

std::vector<Source> sources() {
    return {
        {"4:2:0, a restart interval every MCU row", encode(160, 96, VKTC_PF_RGB, VKTC_SAMP_420, false, 1, 0), false},
        {"4:4:4, restart every 7 MCUs", encode(97, 61, VKTC_PF_RGB, VKTC_SAMP_444, false, 0, 7), false},
        {"4:2:2, no restart markers", encode(75, 40, VKTC_PF_RGB, VKTC_SAMP_422, false, 0, 0), false},
        {"gray, restart every 2 MCUs", encode(67, 45, VKTC_PF_GRAY, VKTC_SAMP_444, false, 0, 2), false},
        {"progressive 4:2:0, restart every MCU row", encode(120, 72, VKTC_PF_RGB, VKTC_SAMP_420, true, 1, 0), true},
        {"progressive 4:4:4, no restart markers", encode(51, 37, VKTC_PF_RGB, VKTC_SAMP_444, true, 0, 0), true},
    };
}

// The bytes a warning may add to the peak: its sentence (under 100
// characters) in a string of its own, and a copy of it.
constexpr size_t kMessageBytes = 256;

void expect_bounded(const Work& got, const Work& intact, bool headerError, bool rowsMode, int height,
                    size_t messages = 1) {
    if (headerError) {
        EXPECT_LT(got.status, 0);
        EXPECT_EQ(got.blockCalls, 0);
        EXPECT_EQ(got.rows, 0);
        return;
    }
    EXPECT_GE(got.status, 0) << "a damaged scan should give a warning, not an error";
    EXPECT_LE(got.blockCalls, intact.blockCalls) << "more blocks decoded than in the intact file";
    EXPECT_LE(got.peak, intact.peak + messages * kMessageBytes) << "more memory than for the intact file";
    if (rowsMode) {
        EXPECT_TRUE(got.rowsInOrder);
        EXPECT_EQ(got.rows, height) << "the whole image, each row once";
    }
}

TEST(DamagedWork, IntactFilesDecodeEachBlockOnce) {
    for (const Source& s : sources()) {
        SCOPED_TRACE(s.name);
        ASSERT_FALSE(s.jpg.empty());
        const long blocks = frame_blocks(s.jpg);
        ASSERT_GT(blocks, 0);
        const Work one = decode_rows(s.jpg, 1), four = decode_rows(s.jpg, 4), coef = read_coefficients(s.jpg);
        EXPECT_EQ(one.status, VKTC_OK);
        if (!s.progressive) {
            // Sequential: one call per block of the frame, at any thread count.
            EXPECT_EQ(one.blockCalls, blocks);
            EXPECT_EQ(four.blockCalls, blocks);
            EXPECT_EQ(coef.blockCalls, blocks);
        } else {
            // Progressive: each scan decodes its blocks once; the encoder's
            // script codes every coefficient of every block in some scan.
            EXPECT_GT(one.blockCalls, 2 * blocks);
            EXPECT_EQ(four.blockCalls, one.blockCalls);
            EXPECT_EQ(coef.blockCalls, one.blockCalls);
        }
    }
}

TEST(DamagedWork, DamagedFilesNeverTakeMoreThanTheIntactFile) {
    size_t cases = 0;
    for (const Source& s : sources()) {
        SCOPED_TRACE(s.name);
        ASSERT_FALSE(s.jpg.empty());
        vktcDecoder* dec = vktcDecoderCreate();
        vktcDecoderSetSource(dec, s.jpg.data(), s.jpg.size());
        vktcInfo info;
        ASSERT_EQ(vktcDecoderReadHeader(dec, &info), VKTC_OK);
        vktcDecoderDestroy(dec);
        // Restart intervals decoded at once by the threads each keep the
        // sentence of their own problem until the group is done.
        const long mcus = info.components == 1
                              ? long((info.width + 7) / 8) * ((info.height + 7) / 8)
                              : long((info.width + 8 * info.h[0] - 1) / (8 * info.h[0])) *
                                    ((info.height + 8 * info.v[0] - 1) / (8 * info.v[0]));
        const size_t intervals = info.restartInterval ? size_t((mcus + info.restartInterval - 1) / info.restartInterval) : 1;
        const Work rows1 = decode_rows(s.jpg, 1), rows4 = decode_rows(s.jpg, 4);
        const Work coef = read_coefficients(s.jpg), trans = transcode(s.jpg);
        ASSERT_EQ(rows1.rows, info.height);
        ASSERT_EQ(trans.status, VKTC_OK);
        for (const Variant& v : variants(s.jpg)) {
            SCOPED_TRACE(v.name);
            {
                SCOPED_TRACE("rows, one thread");
                expect_bounded(decode_rows(v.data, 1), rows1, v.headerError, true, info.height);
            }
            {
                SCOPED_TRACE("rows, four threads");
                expect_bounded(decode_rows(v.data, 4), rows4, v.headerError, true, info.height, intervals);
            }
            {
                SCOPED_TRACE("coefficients");
                expect_bounded(read_coefficients(v.data), coef, v.headerError, false, 0);
            }
            const Work t = transcode(v.data);
            if (v.headerError) {
                EXPECT_LT(t.status, 0);
                EXPECT_EQ(t.blockCalls, 0);
            } else {
                EXPECT_LE(t.blockCalls, trans.blockCalls);
                // The written file may hold more entropy-coded bytes than
                // the damaged one (the filled-in blocks), never more blocks.
                EXPECT_LE(t.peak, trans.peak + kMessageBytes);
            }
            ++cases;
        }
    }
    std::printf("%zu damaged variants of %zu files\n", cases, sources().size());
    EXPECT_GT(cases, 100u);
}

}  // namespace
