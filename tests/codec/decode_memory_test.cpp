// Memory of a streamed decode: the library's peak heap use (every
// allocation through operator new, counted by this program) stays the same
// as the image grows taller, for a sequential file at one and at four
// threads; a progressive file, which must hold its coefficients, grows with
// the area (which shows that the count sees the library's buffers).
#include <gtest/gtest.h>

#include "counting_heap.h"
#include "decode_test_util.h"

namespace {

int discard(void*, const uint8_t*, size_t, int, int) { return 0; }

// Peak bytes the library holds while decoding `jpg` row by row.
size_t peak_of(const std::vector<uint8_t>& jpg, int threads) {
    vktcDecoder* dec = vktcDecoderCreate();
    vktcDecoderSet(dec, VKTC_THREADS, threads);
    vktcDecoderSetSource(dec, jpg.data(), jpg.size());
    const size_t before = counting_heap::reset_peak();
    EXPECT_EQ(vktcDecoderDecodeRows(dec, VKTC_PF_RGB, discard, nullptr), VKTC_OK);
    const size_t peak = counting_heap::peak() - before;
    vktcDecoderDestroy(dec);
    return peak;
}

TEST(DecodeMemory, StreamedDecodeStaysFlatAsTheImageGrowsTaller) {
    // Both taller than the rows a decode keeps in flight (which a small
    // image may not even fill).
    const std::vector<uint8_t> shortFile = dtest::cjpeg("-quality 90", 640, 1024);
    const std::vector<uint8_t> tallFile = dtest::cjpeg("-quality 90", 640, 4096);
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        const size_t a = peak_of(shortFile, threads), b = peak_of(tallFile, threads);
        std::printf("threads %d: peak %zu bytes for 640x1024, %zu for 640x4096 (image %zu bytes)\n", threads, a, b,
                    size_t(640) * 4096 * 3);
        EXPECT_LE(b, a + a / 8 + 4096) << "memory grew with the height";
        // Rows of the width only: at one thread a few MCU rows, at more the
        // ring of coefficient rows for the groups in flight.
        EXPECT_LT(b, size_t(640) * 1536 * threads);
    }
    const std::vector<uint8_t> progShort = dtest::cjpeg("-progressive", 640, 256);
    const std::vector<uint8_t> progTall = dtest::cjpeg("-progressive", 640, 4096);
    const size_t pa = peak_of(progShort, 1), pb = peak_of(progTall, 1);
    // The coefficients: 4:2:0 holds 6 blocks of 128 bytes per 16x16 pixels.
    EXPECT_GE(pb, size_t(640) * 4096 / 256 * 6 * 128);
    EXPECT_GT(pb, 8 * pa);
}

}  // namespace
