// The codec library's decoder through its C API over arbitrary files
// (seeded with intact and damaged files made by cjpeg). Every input that has
// a header is decoded once at one thread, the reference; then one of five
// further ways, chosen from a hash of the input's bytes, so that each way
// runs on a fifth of the inputs and a mutated input usually takes another:
//
//   0  the whole image again at 2..5 threads
//   1  rows through a callback at 2..5 threads
//   2  rows pulled a few at a time (one thread)
//   3  the quantized coefficients
//   4  a lossless transcode (progressive for odd sizes)
//
// and, for half of the inputs whose reference decode warned, strict mode at
// one or two threads. Besides crashes, stray accesses, hangs (-timeout) and
// unbounded memory (-rss_limit_mb, -malloc_limit_mb), the invariants are:
// a failure always has a message, a warning exactly when one was given; the
// same status, message and pixels at every thread count and through every
// way of taking the rows (rows reach a callback in order, each once); strict
// mode fails exactly where the default mode warns and then leaves the
// caller's buffer untouched; the coefficients match the header; a
// transcode's output starts with SOI.
//
// One decoder context serves all the decodes of an input (settings changed
// between them), as a program that decodes a file several ways would use it.
// Frames above 64K pixels (a few kilobytes may declare megapixels) are only
// decoded once: the comparisons would spend the run's time on them.
//
// The decoder splits a scan without restart markers between threads (3 and
// more) only when it has a lot of entropy-coded data; here every scan
// qualifies, and the chunk size, from the hash too, is a few dozen or a few
// hundred bytes (or the decoder's own choice), so that the small files of
// the corpus are decoded in many speculative chunks. With
// VKT_FUZZ_SPECULATION_STATS set in the environment the target prints, at
// exit, how many scans, chunks and MCUs went that way.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "decode_speculate.h"
#include "fuzz_common.h"
#include "vktcodec.h"

namespace {

using vkt_fuzz::Exact;

// FNV-1a over the input: which way and which thread count an input takes.
uint64_t hash_bytes(const uint8_t* d, size_t n) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < n; ++i) h = (h ^ d[i]) * 0x100000001b3ull;
    return h;
}

struct Result {
    int status = 0;
    std::string message;
    Exact pixels;
};

// The whole image into a block of exactly its size, filled beforehand with a
// value that the untouched parts keep.
void decode_image(vktcDecoder* dec, int format, int threads, bool strict, size_t bytes, Result& r) {
    FUZZ_CHECK(vktcDecoderSet(dec, VKTC_THREADS, threads) == VKTC_OK);
    FUZZ_CHECK(vktcDecoderSet(dec, VKTC_STRICT, strict ? 1 : 0) == VKTC_OK);
    r.pixels = Exact(bytes);
    std::memset(r.pixels.base(), 0xA5, bytes);
    r.status = vktcDecoderDecodeImage(dec, format, r.pixels.base(), 0);
    r.message = vktcDecoderMessage(dec);
}

struct Rows {
    uint8_t* image;
    size_t rowBytes;
    int height;
    int next;  // the first row not delivered yet
};

int take_rows(void* user, const uint8_t* rows, size_t pitch, int y0, int count) {
    Rows& s = *static_cast<Rows*>(user);
    FUZZ_CHECK(y0 == s.next && count > 0 && y0 + count <= s.height);
    FUZZ_CHECK(pitch >= s.rowBytes);
    for (int i = 0; i < count; ++i)
        std::memcpy(s.image + size_t(y0 + i) * s.rowBytes, rows + size_t(i) * pitch, s.rowBytes);
    s.next = y0 + count;
    return 0;
}

void print_speculation_stats() {
    const vktc::SpeculationStats& s = vktc::speculation_stats();
    std::fprintf(stderr, "speculation: %llu scans, %llu chunks, %llu taken, %llu MCUs copied\n",
                 (unsigned long long)s.scans.load(), (unsigned long long)s.chunks.load(),
                 (unsigned long long)s.synced.load(), (unsigned long long)s.mcusTaken.load());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vktc::speculation_settings().minBytes = 0;
    if (std::getenv("VKT_FUZZ_SPECULATION_STATS")) std::atexit(print_speculation_stats);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The file in a block of exactly its size.
    Exact file(size);
    if (size) std::memcpy(file.base(), data, size);
    const uint8_t* d = file.base();
    const uint64_t h = hash_bytes(d, size);

    vktcDecoder* dec = vktcDecoderCreate();
    FUZZ_CHECK(dec);
    vktcDecoderSet(dec, VKTC_MAX_MEMORY, 64 << 20);
    vktcDecoderSet(dec, VKTC_SAVE_MARKERS, VKTC_COPY_ALL);
    vktcDecoderSetSource(dec, d, size);
    vktcInfo info;
    const int hs = vktcDecoderReadHeader(dec, &info);
    if (hs < 0) {
        FUZZ_CHECK(std::strlen(vktcDecoderMessage(dec)) > 0);
        vktcDecoderDestroy(dec);
        return 0;
    }
    FUZZ_CHECK(info.width > 0 && info.height > 0);
    FUZZ_CHECK(info.components == 1 || info.components == 3 || info.components == 4);
    for (int i = 0; i < vktcDecoderMarkerCount(dec); ++i) {
        int code = 0;
        const uint8_t* p = nullptr;
        size_t n = 0;
        FUZZ_CHECK(vktcDecoderGetMarker(dec, i, &code, &p, &n) == VKTC_OK);
        FUZZ_CHECK((code >= 0xE0 && code <= 0xEF) || code == 0xFE);
    }
    // The format follows from the file's own bytes, so that every format
    // gets its share without changing the file.
    const int format = int((size * 7 + info.width) % 8);
    const size_t rowBytes = size_t(info.width) * vktcPixelSize(format);
    const size_t bytes = rowBytes * size_t(info.height);

    Result one;
    decode_image(dec, format, 1, false, bytes, one);
    if (one.status < 0) {
        FUZZ_CHECK(!one.message.empty());
    } else {
        FUZZ_CHECK(one.status == VKTC_OK || one.status == VKTC_WARNING);
        FUZZ_CHECK((one.status == VKTC_WARNING) == !one.message.empty());
    }
    if (size_t(info.width) * info.height > (size_t(1) << 16)) {
        vktcDecoderDestroy(dec);
        return 0;
    }

    const int way = int(h % 5);
    const int threads = 2 + int((h >> 8) % 4);
    static const int64_t kChunkBytes[4] = {0, 24, 96, 400};
    vktc::speculation_settings().chunkBytes = kChunkBytes[(h >> 32) & 3];
    if (way == 0) {
        Result more;
        decode_image(dec, format, threads, false, bytes, more);
        FUZZ_CHECK(more.status == one.status);
        FUZZ_CHECK(more.message == one.message);
        if (one.status >= 0) FUZZ_CHECK(std::memcmp(more.pixels.base(), one.pixels.base(), bytes) == 0);
    } else if (way == 1) {
        FUZZ_CHECK(vktcDecoderSet(dec, VKTC_THREADS, threads) == VKTC_OK);
        Exact image(bytes);
        std::memset(image.base(), 0xA5, bytes);
        Rows s{image.base(), rowBytes, info.height, 0};
        const int st = vktcDecoderDecodeRows(dec, format, take_rows, &s);
        FUZZ_CHECK(st == one.status);
        FUZZ_CHECK(vktcDecoderMessage(dec) == one.message);
        if (st >= 0) {
            FUZZ_CHECK(s.next == info.height);
            FUZZ_CHECK(std::memcmp(image.base(), one.pixels.base(), bytes) == 0);
        }
    } else if (way == 2 && one.status >= 0) {
        // Rows pulled a few at a time give the whole image.
        FUZZ_CHECK(vktcDecoderSet(dec, VKTC_THREADS, 1) == VKTC_OK);
        const int chunk = 1 + int((h >> 16) % 5);
        Exact got(bytes);
        Exact buf(rowBytes * size_t(chunk));
        int st = vktcDecoderStart(dec, format);
        FUZZ_CHECK(st >= 0);
        int y = 0;
        for (;;) {
            int rows = -1;
            st = vktcDecoderReadRows(dec, buf.base(), 0, chunk, &rows);
            FUZZ_CHECK(st >= 0 && rows >= 0 && rows <= chunk && y + rows <= info.height);
            if (rows == 0) break;
            std::memcpy(got.base() + size_t(y) * rowBytes, buf.base(), rowBytes * size_t(rows));
            y += rows;
        }
        FUZZ_CHECK(st == one.status);
        FUZZ_CHECK(y == info.height);
        FUZZ_CHECK(std::memcmp(got.base(), one.pixels.base(), bytes) == 0);
    } else if (way == 3) {
        vktcCoefficients* c = nullptr;
        const int cs = vktcDecoderReadCoefficients(dec, &c);
        if (cs >= 0) {
            FUZZ_CHECK(c && c->width == info.width && c->height == info.height);
            FUZZ_CHECK(c->components == info.components);
            for (int i = 0; i < c->components; ++i) FUZZ_CHECK(c->comp[i].coef && c->comp[i].blocksWide > 0);
            vktcCoefficientsFree(c);
        } else {
            FUZZ_CHECK(std::strlen(vktcDecoderMessage(dec)) > 0);
        }
    } else if (way == 4) {
        // A lossless transcode with jpegtran's defaults.
        vktcTranscodeOptions opt;
        vktcTranscodeDefaults(&opt);
        opt.progressive = int(size & 1);
        uint8_t* out = nullptr;
        size_t outSize = 0;
        char message[256];
        const int ts = vktcTranscode(d, size, &opt, nullptr, nullptr, &out, &outSize, message, sizeof message);
        if (ts >= 0) FUZZ_CHECK(out && outSize > 4 && out[0] == 0xFF && out[1] == 0xD8);
        else FUZZ_CHECK(std::strlen(message) > 0);
        vktcFree(out);
    }

    if (one.status == VKTC_WARNING && ((h >> 24) & 1)) {
        Result strict;
        decode_image(dec, format, (h >> 25) & 1 ? 2 : 1, true, bytes, strict);
        FUZZ_CHECK(strict.status == VKTC_ERR_DATA);
        for (size_t i = 0; i < bytes; ++i) FUZZ_CHECK(strict.pixels.base()[i] == 0xA5);
    }
    vktcDecoderDestroy(dec);
    return 0;
}
