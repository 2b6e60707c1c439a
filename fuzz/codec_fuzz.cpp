// The codec library's decoder through its C API over arbitrary files
// (seeded with intact and damaged files made by cjpeg): header, streamed or
// buffered decoding at one and at three threads, strict mode, rows pulled a
// few at a time, coefficients, and a lossless transcode. Besides crashes,
// stray accesses, hangs (-timeout) and unbounded memory (-rss_limit_mb,
// -malloc_limit_mb), the invariants checked are: the same status, message
// and pixels for every thread count; strict mode fails exactly where the
// default mode warns and then delivers nothing; pulled rows equal the whole
// image; a failure always comes with a message.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "vktcodec.h"

namespace {

struct Result {
    int status = 0;
    std::string message;
    std::vector<uint8_t> pixels;
};

Result decode(const uint8_t* data, size_t size, int format, int threads, bool strict, size_t pixels) {
    Result r;
    vktcDecoder* dec = vktcDecoderCreate();
    FUZZ_CHECK(dec);
    vktcDecoderSet(dec, VKTC_THREADS, threads);
    vktcDecoderSet(dec, VKTC_STRICT, strict ? 1 : 0);
    // A modest limit: a fuzzed progressive header may still ask for a lot.
    vktcDecoderSet(dec, VKTC_MAX_MEMORY, 64 << 20);
    vktcDecoderSetSource(dec, data, size);
    r.pixels.assign(pixels, 0xA5);
    r.status = vktcDecoderDecodeImage(dec, format, r.pixels.data(), 0);
    r.message = vktcDecoderMessage(dec);
    vktcDecoderDestroy(dec);
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The file in a block of exactly its size.
    vkt_fuzz::Exact file(size);
    if (size) std::memcpy(file.base(), data, size);
    const uint8_t* d = file.base();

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
    const size_t pixels = size_t(info.width) * info.height * vktcPixelSize(format);

    const Result one = decode(d, size, format, 1, false, pixels);
    // Large frames (a few kilobytes may declare megapixels) are decoded
    // once: the comparisons below would spend the run's time on them.
    if (size_t(info.width) * info.height > (size_t(1) << 18)) {
        FUZZ_CHECK(one.status >= 0 || !one.message.empty());
        vktcDecoderDestroy(dec);
        return 0;
    }
    if (one.status < 0) {
        FUZZ_CHECK(!one.message.empty());
    } else {
        FUZZ_CHECK(one.status == VKTC_OK || one.status == VKTC_WARNING);
        FUZZ_CHECK((one.status == VKTC_WARNING) == !one.message.empty());
    }
    const Result three = decode(d, size, format, 3, false, pixels);
    FUZZ_CHECK(three.status == one.status);
    FUZZ_CHECK(three.message == one.message);
    if (one.status >= 0) FUZZ_CHECK(three.pixels == one.pixels);

    if (one.status == VKTC_WARNING) {
        const Result strict = decode(d, size, format, (size & 1) ? 2 : 1, true, pixels);
        FUZZ_CHECK(strict.status == VKTC_ERR_DATA);
        for (uint8_t v : strict.pixels) FUZZ_CHECK(v == 0xA5);
    }

    // Rows pulled a few at a time give the whole image.
    if (one.status >= 0) {
        const size_t rowBytes = size_t(info.width) * vktcPixelSize(format);
        const int chunk = 1 + int(size % 5);
        std::vector<uint8_t> got, buf(rowBytes * size_t(chunk));
        int st = vktcDecoderStart(dec, format);
        FUZZ_CHECK(st >= 0);
        for (;;) {
            int rows = -1;
            st = vktcDecoderReadRows(dec, buf.data(), 0, chunk, &rows);
            FUZZ_CHECK(st >= 0 && rows >= 0 && rows <= chunk);
            if (rows == 0) break;
            got.insert(got.end(), buf.begin(), buf.begin() + long(rowBytes * size_t(rows)));
        }
        FUZZ_CHECK(st == one.status);
        FUZZ_CHECK(got == one.pixels);
    }

    vktcCoefficients* c = nullptr;
    const int cs = vktcDecoderReadCoefficients(dec, &c);
    if (cs >= 0) {
        FUZZ_CHECK(c && c->width == info.width && c->height == info.height);
        for (int i = 0; i < c->components; ++i) FUZZ_CHECK(c->comp[i].coef && c->comp[i].blocksWide > 0);
        vktcCoefficientsFree(c);
    } else {
        FUZZ_CHECK(std::strlen(vktcDecoderMessage(dec)) > 0);
    }
    vktcDecoderDestroy(dec);

    // A lossless transcode with jpegtran's defaults.
    vktcTranscodeOptions opt;
    vktcTranscodeDefaults(&opt);
    opt.progressive = int(size & 1);
    uint8_t* out = nullptr;
    size_t outSize = 0;
    char message[256];
    const int ts = vktcTranscode(d, size, &opt, nullptr, nullptr, &out, &outSize, message, sizeof message);
    if (ts >= 0) FUZZ_CHECK(out && outSize > 4 && out[0] == 0xFF && out[1] == 0xD8);
    vktcFree(out);
    return 0;
}
