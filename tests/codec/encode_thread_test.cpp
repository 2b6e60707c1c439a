// Threaded encoding: the pixel work of bands of MCU rows runs on worker
// threads (with restart intervals, their entropy coding too), and the file
// is byte-identical for every thread count, whole image or row by row, for
// every kind of file. (Labelled tsan: run under
// ThreadSanitizer by scripts/tsan.sh.)
#include <gtest/gtest.h>

#include <thread>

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
