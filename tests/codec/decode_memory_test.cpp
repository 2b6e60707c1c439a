// Memory of a streamed decode: the library's peak heap use (every
// allocation through operator new, counted by this program) stays the same
// as the image grows taller, for a sequential file at one and at four
// threads; a progressive file, which must hold its coefficients, grows with
// the area (which shows that the count sees the library's buffers).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "decode_test_util.h"

namespace {
std::atomic<size_t> g_live{0}, g_peak{0};
}

void* operator new(size_t n) {
    // A 16-byte header keeps the size (and the alignment of the block).
    void* p = std::malloc(n + 16);
    if (!p) throw std::bad_alloc();
    *static_cast<size_t*>(p) = n;
    const size_t live = g_live.fetch_add(n) + n;
    size_t peak = g_peak.load();
    while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
    }
    return static_cast<char*>(p) + 16;
}
void operator delete(void* p) noexcept {
    if (!p) return;
    char* b = static_cast<char*>(p) - 16;
    g_live.fetch_sub(*reinterpret_cast<size_t*>(b));
    std::free(b);
}
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    try {
        return operator new(n);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }
void* operator new[](size_t n) { return operator new(n); }
void* operator new[](size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { operator delete(p); }
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }

namespace {

int discard(void*, const uint8_t*, size_t, int, int) { return 0; }

// Peak bytes the library holds while decoding `jpg` row by row.
size_t peak_of(const std::vector<uint8_t>& jpg, int threads) {
    vktcDecoder* dec = vktcDecoderCreate();
    vktcDecoderSet(dec, VKTC_THREADS, threads);
    vktcDecoderSetSource(dec, jpg.data(), jpg.size());
    const size_t before = g_live.load();
    g_peak.store(before);
    EXPECT_EQ(vktcDecoderDecodeRows(dec, VKTC_PF_RGB, discard, nullptr), VKTC_OK);
    const size_t peak = g_peak.load() - before;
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
