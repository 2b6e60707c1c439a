// Speculative entropy decoding of a scan without restart markers: workers
// decode chunks of the data from an arbitrary byte, and the calling thread
// takes their blocks once its own reader is in step with theirs. Forced on
// for small files here (no size threshold, chunks of a few dozen bytes, so
// that a file has many chunks and many sync points), the pixels, status
// and message at 2, 3, 4 and 7 threads must be those of one thread, on
// intact and damaged files; the counters show that chunks were decoded and
// taken, so that the comparisons are not vacuous. (Labelled tsan: run
// under ThreadSanitizer by scripts/tsan.sh.)
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "decode_speculate.h"
#include "decode_test_util.h"

namespace {

using dtest::cjpeg;
using dtest::decode;

class Speculation : public ::testing::Test {
protected:
    void SetUp() override {
        vktc::SpeculationSettings& s = vktc::speculation_settings();
        minBytes_ = s.minBytes.load();
        chunkBytes_ = s.chunkBytes.load();
        s.minBytes = 0;
        vktc::speculation_stats().reset();
    }
    void TearDown() override {
        vktc::speculation_settings().minBytes = minBytes_;
        vktc::speculation_settings().chunkBytes = chunkBytes_;
    }
    int64_t minBytes_ = 0, chunkBytes_ = 0;
};

void print_stats(const char* what) {
    const vktc::SpeculationStats& s = vktc::speculation_stats();
    std::printf("%s: %llu scans, %llu chunks, %llu taken, %llu MCUs copied, sync after %.1f bits on average, %llu at most\n",
                what, (unsigned long long)s.scans.load(), (unsigned long long)s.chunks.load(),
                (unsigned long long)s.synced.load(), (unsigned long long)s.mcusTaken.load(),
                s.synced.load() ? double(s.syncBits.load()) / double(s.synced.load()) : 0.0,
                (unsigned long long)s.syncBitsMax.load());
}

// One thread against 2, 3, 4 and 7 (whole image), and 3 by callback.
void expect_same(const std::vector<uint8_t>& jpg, int format) {
    dtest::expect_same_as_one_thread(decode(jpg, format, 1), jpg, format, {2, 3, 4, 7});
}

TEST_F(Speculation, SamePixelsForEveryThreadCountAndFileKind) {
    struct Size {
        int w, h;
    };
    const Size sizes[] = {{1, 1}, {17, 9}, {227, 149}, {613, 113}, {9, 301}};
    // Restart intervals: one per MCU row (decoded as tasks of their own),
    // and 30 MCUs (too few intervals to share out: speculation between the
    // markers).
    const char* kinds[] = {"-sample 1x1", "-sample 2x1", "-sample 2x2",  "-sample 1x2", "-sample 2x2,1x2,2x1",
                           "-restart 1",  "-restart 30B -sample 2x2", "-restart 30B -sample 1x1"};
    const char* qualities[] = {"-quality 1", "-quality 50", "-quality 100"};
    for (int64_t chunk : {150}) {
        vktc::speculation_settings().chunkBytes = chunk;
        for (const Size& z : sizes)
            for (const char* k : kinds)
                for (const char* q : qualities) {
                    const std::string args = std::string(k) + " " + q;
                    SCOPED_TRACE(args + " " + std::to_string(z.w) + "x" + std::to_string(z.h) + " chunk " +
                                 std::to_string(chunk));
                    expect_same(cjpeg(args, z.w, z.h), VKTC_PF_RGB);
                }
        for (const Size& z : sizes) {
            SCOPED_TRACE("gray " + std::to_string(z.w) + "x" + std::to_string(z.h));
            expect_same(cjpeg("-quality 75", z.w, z.h, 1), VKTC_PF_GRAY);
            expect_same(cjpeg("-quality 90 -sample 2x2", z.w, z.h, 1), VKTC_PF_GRAY);
        }
    }
    print_stats("small files");
    const vktc::SpeculationStats& s = vktc::speculation_stats();
    EXPECT_GT(s.scans.load(), 100u);
    EXPECT_GT(s.chunks.load(), 1000u);
    EXPECT_GT(s.synced.load(), 500u) << "the speculative chunks were never taken";
    EXPECT_GT(s.mcusTaken.load(), 2000u);
}

// A file large enough for the automatic chunk size (a few thousand blocks
// per chunk): most chunks are taken, and the sync comes within a few dozen
// bytes of a chunk's start.
TEST_F(Speculation, ChunksOfTheAutomaticSizeAreTaken) {
    for (const char* k : {"-quality 90 -sample 2x2", "-quality 90 -sample 2x2 -restart 20"}) {
        SCOPED_TRACE(k);
        vktc::speculation_stats().reset();
        const std::vector<uint8_t> jpg = cjpeg(k, 1200, 900);
        expect_same(jpg, VKTC_PF_RGB);
        print_stats(k);
        const vktc::SpeculationStats& s = vktc::speculation_stats();
        ASSERT_GT(s.chunks.load(), 4u);
        EXPECT_GE(s.synced.load() * 10, s.chunks.load() * 8 / 4) << "fewer chunks taken than expected";
        // 75 x 57 MCUs per decode: more than half of them copied.
        EXPECT_GT(s.mcusTaken.load() * 2, s.scans.load() * 75 * 57) << "less than half the MCUs copied";
        EXPECT_LT(s.syncBitsMax.load(), 8u * 4096);
    }
}

// The first byte of the (last) scan's entropy-coded data.
size_t data_start(const std::vector<uint8_t>& jpg) {
    size_t sos = 0;
    for (size_t i = 2; i + 3 < jpg.size(); ++i)
        if (jpg[i] == 0xFF && jpg[i + 1] == 0xDA) sos = i;
    return sos ? sos + 2 + (size_t(jpg[sos + 2]) << 8 | jpg[sos + 3]) : 0;
}

// Damaged data: everything the owner of the true stream decodes, warns
// about and fills must come out as at one thread, whatever the chunks met.
TEST_F(Speculation, DamagedFilesDecodeAlikeOnEveryThreadCount) {
    vktc::speculation_settings().chunkBytes = 300;
    vktc::Image px;
    px.width = 400;
    px.height = 300;
    px.channels = 3;
    px.pixels.assign(size_t(400) * 300 * 3, 0);
    for (size_t i = 0; i < px.pixels.size(); ++i) px.pixels[i] = uint8_t(100 + (i / 3 / 400) / 60 + (i % 3) * 20);
    const std::string flatPath = peer::temp_dir() + "/spec_flat.ppm";
    ASSERT_TRUE(peer::write_ppm(flatPath, px));
    const std::string flatJpg = peer::temp_dir() + "/spec_flat.jpg";
    ASSERT_EQ(peer::run("cjpeg -quality 75 -outfile '" + flatJpg + "' '" + flatPath + "'"), 0);
    const std::vector<uint8_t> flat = peer::slurp(flatJpg);
    const size_t flatData = data_start(flat), flatLen = flat.size() - 2 - flatData;
    for (const char* k : {"-sample 2x2 -quality 85", "-sample 1x1 -quality 95", "-sample 2x2 -quality 90 -restart 40B"}) {
        SCOPED_TRACE(k);
        const std::vector<uint8_t> jpg = cjpeg(k, 227, 149);
        const size_t data = data_start(jpg);
        ASSERT_GT(data, 0u);
        const size_t len = jpg.size() - 2 - data;
        std::vector<std::pair<std::string, std::vector<uint8_t>>> variants;
        for (int i = 1; i <= 5; ++i) {
            const size_t at = data + len * size_t(i) / 6;
            std::vector<uint8_t> v = jpg;
            v[at] = uint8_t(v[at] ^ 0x5A);
            if (v[at] == 0xFF || v[at - 1] == 0xFF) v[at] = 0x11;
            variants.emplace_back("byte changed at " + std::to_string(at), v);
            variants.emplace_back("cut at " + std::to_string(at), std::vector<uint8_t>(jpg.begin(), jpg.begin() + long(at)));
            v = jpg;
            v.insert(v.begin() + long(at), {0xFF, 0xD3});
            variants.emplace_back("restart marker inserted at " + std::to_string(at), v);
            v = jpg;
            v.insert(v.begin() + long(at), {0x12, 0x34, 0x56, 0xFF, 0x00, 0x78});
            variants.emplace_back("garbage inserted at " + std::to_string(at), v);
            v = jpg;
            v.erase(v.begin() + long(at), v.begin() + long(at + 7));
            variants.emplace_back("bytes removed at " + std::to_string(at), v);
        }
        // Markers in the data of a nearly flat picture, where an MCU takes a
        // few bits: the bits a reader holds when it meets the marker finish
        // several MCUs, which the decoder of the true stream must decode
        // itself to report the marker as the one-thread decoder does.
        for (int i = 1; i <= 7; ++i) {
            const size_t at = flatData + flatLen * size_t(i) / 8;
            std::vector<uint8_t> v = flat;
            v.insert(v.begin() + long(at), {0xFF, uint8_t(0xD0 + i)});
            variants.emplace_back("marker in a flat picture at " + std::to_string(at), v);
        }
        std::vector<uint8_t> noEoi(jpg.begin(), jpg.end() - 2);
        variants.emplace_back("EOI removed", noEoi);
        std::vector<uint8_t> zeros = jpg;
        for (size_t i = data + len / 3; i < data + len / 3 + 64; ++i) zeros[i] = 0;
        variants.emplace_back("zeroed run", zeros);
        for (const auto& v : variants) {
            SCOPED_TRACE(v.first);
            expect_same(v.second, VKTC_PF_RGB);
        }
    }
    print_stats("damaged files");
    EXPECT_GT(vktc::speculation_stats().synced.load(), 20u);
}

}  // namespace
