// Threaded encoding: the pixel work of bands of MCU rows runs on worker
// threads (with restart intervals, their entropy coding too), and the file
// is byte-identical for every thread count, whole image or row by row, for
// every kind of file. (Labelled tsan: run under
// ThreadSanitizer by scripts/tsan.sh.)
#include <gtest/gtest.h>

#include <thread>

#include "encode_internal.h"
#include "encode_util.h"

namespace {

using enc::Settings;

TEST(EncodeThreads, SameBytesForEveryThreadCount) {
    const vktc::Image rgb = enc::picture(301, 157, 3, 12);
    const vktc::Image cmyk = enc::picture(90, 70, 4, 13);
    std::vector<Settings> settings;
    for (int prog = 0; prog < 2; ++prog)
        for (int opt = 0; opt < 2; ++opt)
            for (int rst : {0, 3, -2}) {  // none, 3 MCUs, 2 rows
                Settings s;
                s.progressive = prog;
                s.optimize = opt;
                s.restartMcus = rst > 0 ? rst : 0;
                s.restartRows = rst < 0 ? -rst : 0;
                s.subsamp = (prog + opt + rst + 3) % 3;
                settings.push_back(s);
            }
    for (const Settings& base : settings)
        for (const vktc::Image* img : {&rgb, &cmyk}) {
            const std::vector<uint8_t> ref = enc::encode(*img, base);
            ASSERT_FALSE(ref.empty());
            for (int threads : {2, 3, 4, 8, 0}) {
                Settings s = base;
                s.threads = threads;
                SCOPED_TRACE(enc::describe(s) + " channels " + std::to_string(img->channels));
                EXPECT_TRUE(enc::encode(*img, s) == ref);
                // Row by row in uneven counts.
                enc::EncoderPtr e;
                enc::apply(e, s);
                const int format = img->channels == 3 ? VKTC_PF_RGB : VKTC_PF_CMYK;
                ASSERT_EQ(vktcEncoderStart(e, img->width, img->height, format), VKTC_OK);
                const size_t row = size_t(img->width) * img->channels;
                for (int y = 0, k = 1; y < img->height; y += k, k = k * 2 % 23 + 1)
                    ASSERT_EQ(vktcEncoderWriteRows(e, &img->pixels[y * row], row, std::min(k, img->height - y)),
                              VKTC_OK);
                ASSERT_EQ(vktcEncoderFinish(e), VKTC_OK) << vktcEncoderMessage(e);
                const uint8_t* d;
                size_t n;
                ASSERT_EQ(vktcEncoderGetOutput(e, &d, &n), VKTC_OK);
                EXPECT_TRUE(std::vector<uint8_t>(d, d + n) == ref);
            }
        }
}

// The splice of separately coded pieces against a plain bit writer: random
// pieces of 0 to 300 bits (many of them all ones, so that 0xFF bytes and
// their stuffing fall at every offset), pieces of whole bytes, of no bits.
// Each piece is given as the writer state leaves it: its whole bytes
// stuffed, the rest as pending bits.
TEST(EncodeThreads, SpliceEqualsOneBitStream) {
    struct Writer {  // one bit at a time, stuffing after every 0xFF
        std::vector<uint8_t> bytes;
        uint32_t cur = 0;
        int n = 0;
        void bit(int b) {
            cur = cur << 1 | uint32_t(b);
            if (++n == 8) {
                bytes.push_back(uint8_t(cur));
                if (cur == 0xFF) bytes.push_back(0);
                cur = 0;
                n = 0;
            }
        }
        void pad() {
            while (n) bit(1);
        }
    };
    uint32_t seed = 99;
    auto rnd = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (int trial = 0; trial < 300; ++trial) {
        Writer whole;
        std::vector<uint8_t> joined;
        vktc::Output out([&joined](const uint8_t* d, size_t n) {
            joined.insert(joined.end(), d, d + n);
            return 0;
        });
        vktc::BitSplicer sp;
        const int pieces = int(rnd() % 6) + 1;
        for (int k = 0; k < pieces; ++k) {
            const int kind = int(rnd() % 5);
            const int len = kind == 0 ? 0 : kind == 1 ? int(rnd() % 5) * 8 : int(rnd() % 300);
            const bool ones = kind == 3;
            Writer piece;
            for (int i = 0; i < len; ++i) {
                const int b = ones ? (rnd() % 16 != 0) : int(rnd() & 1);
                piece.bit(b);
                whole.bit(b);
            }
            vktc::PendingBits tail;
            tail.bits = piece.cur;
            tail.n = piece.n;
            ASSERT_TRUE(sp.append(out, piece.bytes.data(), piece.bytes.size(), tail));
        }
        ASSERT_TRUE(sp.finish(out));
        ASSERT_TRUE(out.flush());
        whole.pad();
        ASSERT_EQ(joined, whole.bytes) << "trial " << trial;
    }
}

// Files of every kind, byte for byte the same at 2, 3, 4 and 7 threads as at
// one: one to many bands (down to one MCU row each), edge MCUs with dummy
// blocks, qualities whose codes are dense with 0xFF bytes (100) or almost
// empty (1), with and without restart markers, optimised and progressive.
TEST(EncodeThreads, SameBytesOverATableOfFiles) {
    struct Case {
        int w, h, channels, subsamp, quality, restartRows, restartMcus, optimize, progressive;
    };
    const Case cases[] = {
        {1, 1, 3, VKTC_SAMP_420, 50, 0, 0, 0, 0},
        {1, 1, 1, VKTC_SAMP_444, 100, 0, 0, 1, 0},
        {17, 9, 3, VKTC_SAMP_422, 100, 0, 0, 0, 0},
        {17, 9, 4, VKTC_SAMP_444, 50, 0, 1, 0, 0},
        {227, 149, 3, VKTC_SAMP_420, 100, 0, 0, 0, 0},
        {227, 149, 3, VKTC_SAMP_444, 1, 0, 0, 0, 0},
        {227, 149, 3, VKTC_SAMP_422, 50, 1, 0, 0, 0},
        {227, 149, 1, VKTC_SAMP_444, 100, 0, 0, 0, 0},
        {227, 149, 4, VKTC_SAMP_420, 100, 0, 0, 0, 0},
        {227, 149, 3, VKTC_SAMP_420, 100, 0, 0, 1, 0},
        {227, 149, 1, VKTC_SAMP_444, 50, 0, 7, 1, 0},
        {227, 149, 3, VKTC_SAMP_444, 100, 2, 0, 1, 0},
        {227, 149, 3, VKTC_SAMP_420, 100, 0, 0, 0, 1},
        {227, 149, 4, VKTC_SAMP_444, 50, 0, 0, 0, 1},
        {3000, 17, 3, VKTC_SAMP_420, 100, 0, 0, 0, 0},
        {3000, 17, 1, VKTC_SAMP_444, 1, 0, 0, 0, 0},
        {3000, 17, 3, VKTC_SAMP_444, 50, 0, 0, 1, 0},
        {3000, 17, 3, VKTC_SAMP_422, 100, 0, 1000, 0, 0},
        // Intervals that end within bands, not on their edges (no whole
        // number of rows, or many rows): up to several markers per band,
        // intervals over many bands.
        {227, 149, 3, VKTC_SAMP_420, 100, 0, 37, 0, 0},
        {24, 700, 1, VKTC_SAMP_444, 100, 0, 40, 0, 0},
        {3000, 17, 3, VKTC_SAMP_444, 100, 0, 97, 0, 0},
        {3000, 17, 4, VKTC_SAMP_420, 50, 0, 1001, 0, 0},
        {24, 700, 3, VKTC_SAMP_420, 100, 0, 0, 0, 0},
        {24, 700, 1, VKTC_SAMP_444, 100, 0, 0, 1, 0},
        {24, 700, 3, VKTC_SAMP_444, 50, 0, 0, 0, 1},
    };
    for (const Case& c : cases) {
        const vktc::Image img = enc::picture(c.w, c.h, c.channels, uint32_t(c.w + c.h));
        Settings s;
        s.quality = c.quality;
        s.subsamp = c.subsamp;
        s.restartRows = c.restartRows;
        s.restartMcus = c.restartMcus;
        s.optimize = c.optimize;
        s.progressive = c.progressive;
        const std::vector<uint8_t> ref = enc::encode(img, s);
        ASSERT_FALSE(ref.empty());
        for (int threads : {2, 3, 4, 7}) {
            s.threads = threads;
            SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " channels " +
                         std::to_string(c.channels) + " " + enc::describe(s));
            EXPECT_TRUE(enc::encode(img, s) == ref);
        }
    }
}

// Flat gray pictures 8 pixels wide: every block codes in 6 bits, so that
// bands of one MCU row hold no whole byte and bands of four end exactly on a
// byte boundary.
TEST(EncodeThreads, SameBytesForBandsOfNoByteAndWholeBytes) {
    for (int h : {64, 1024}) {
        vktc::Image img;
        img.width = 8;
        img.height = h;
        img.channels = 1;
        img.pixels.assign(size_t(8) * h, 100);
        Settings s;
        s.quality = 1;
        const std::vector<uint8_t> ref = enc::encode(img, s);
        ASSERT_FALSE(ref.empty());
        for (int threads : {2, 3, 4, 7}) {
            s.threads = threads;
            SCOPED_TRACE("height " + std::to_string(h) + " threads " + std::to_string(threads));
            EXPECT_TRUE(enc::encode(img, s) == ref);
        }
    }
}

// One encoder keeps its workers between images: encodes after a change of
// thread count and after an abandoned encode give the same bytes.
TEST(EncodeThreads, WorkersKeptBetweenImages) {
    const vktc::Image img = enc::picture(230, 170, 3, 15);
    Settings s;
    s.optimize = 1;
    const std::vector<uint8_t> ref = enc::encode(img, s);
    enc::EncoderPtr e;
    ASSERT_EQ(vktcEncoderSet(e, VKTC_OPTIMIZE, 1), VKTC_OK);
    for (int threads : {3, 3, 2, 3, 1, 4}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        ASSERT_EQ(vktcEncoderSet(e, VKTC_THREADS, threads), VKTC_OK);
        // Half an image, then given up.
        ASSERT_EQ(vktcEncoderStart(e, img.width, img.height, VKTC_PF_RGB), VKTC_OK);
        ASSERT_EQ(vktcEncoderWriteRows(e, img.pixels.data(), size_t(img.width) * 3, img.height / 2), VKTC_OK);
        EXPECT_EQ(vktcEncoderFinish(e), VKTC_ERR_STATE);
        ASSERT_EQ(vktcEncoderEncodeImage(e, img.pixels.data(), img.width, 0, img.height, VKTC_PF_RGB), VKTC_OK);
        const uint8_t* d;
        size_t n;
        ASSERT_EQ(vktcEncoderGetOutput(e, &d, &n), VKTC_OK);
        EXPECT_TRUE(std::vector<uint8_t>(d, d + n) == ref);
    }
}

// Many encoders at once, each with its own workers.
TEST(EncodeThreads, ConcurrentEncodersWithWorkers) {
    const vktc::Image img = enc::picture(200, 120, 3, 14);
    Settings s;
    s.threads = 3;
    const std::vector<uint8_t> ref = enc::encode(img, s);
    std::vector<std::vector<uint8_t>> out(4);
    std::vector<std::thread> t;
    for (int i = 0; i < 4; ++i) t.emplace_back([&, i] { out[size_t(i)] = enc::encode(img, s); });
    for (auto& x : t) x.join();
    for (const auto& o : out) EXPECT_TRUE(o == ref);
}

}  // namespace
