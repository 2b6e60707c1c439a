// The codec tool's decoder over arbitrary files (seeded with real JPEG files
// from cjpeg): parsing, every scan's entropy decoding, then the inverse DCT,
// up-sampling and colour conversion. Any input must end in a clear error (a
// false result with a message) or a picture of the size the frame declares;
// crashes, stray accesses, hangs (-timeout) and unbounded memory
// (-rss_limit_mb, -malloc_limit_mb) are what libFuzzer reports.
#include <string>

#include "codec.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The file in a block of exactly its size.
    vkt_fuzz::Exact file(size);
    if (size) std::memcpy(file.base(), data, size);
    vktc::Frame frame;
    std::string err;
    if (!vktc::read_jpeg(file.base(), size, frame, err)) {
        FUZZ_CHECK(!err.empty());
        return 0;
    }
    FUZZ_CHECK(frame.width > 0 && frame.height > 0 && !frame.comps.empty());
    vktc::Image img;
    err.clear();
    if (!vktc::frame_to_image(frame, img, err)) {
        FUZZ_CHECK(!err.empty());
        return 0;
    }
    FUZZ_CHECK(img.width == frame.width && img.height == frame.height);
    FUZZ_CHECK(img.channels >= 1 && img.channels <= 4);
    FUZZ_CHECK(img.pixels.size() == static_cast<size_t>(img.width) * img.height * img.channels);
    return 0;
}
