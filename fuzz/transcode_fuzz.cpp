// The transcoder over arbitrary files (seeded with the codec target's JPEG
// files): the first byte chooses the options, the rest is the file. Any
// input must end in an error with a message, or in a file that the codec's
// decoder reads back with exactly the coefficients it reads from the input
// (the transcode is lossless, damaged input included: what the decoder
// filled in is what gets written). Crashes, stray accesses, hangs and
// unbounded memory are what libFuzzer reports.
#include <cstring>
#include <vector>

#include "fuzz_common.h"
#include "vktcodec.h"

namespace {

struct Coefs {
    vktcCoefficients* c = nullptr;
    int status = 0;
    ~Coefs() { vktcCoefficientsFree(c); }
};

void read(const uint8_t* data, size_t size, Coefs& out) {
    vktcDecoder* dec = vktcDecoderCreate();
    vktcDecoderSet(dec, VKTC_MAX_MEMORY, 64 << 20);
    out.status = vktcDecoderSetSource(dec, data, size);
    if (out.status == VKTC_OK) out.status = vktcDecoderReadCoefficients(dec, &out.c);
    vktcDecoderDestroy(dec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t sel = data[0];
    vkt_fuzz::Exact file(size - 1);
    if (size > 1) std::memcpy(file.base(), data + 1, size - 1);
    vktcTranscodeOptions o;
    vktcTranscodeDefaults(&o);
    o.progressive = sel & 1;
    o.baseline = !o.progressive && (sel & 2);
    o.optimize = (sel >> 2) & 1;
    o.copy = (sel >> 3) % 3;
    o.grayscale = (sel >> 5) & 1;
    if (sel & 64) (sel & 128 ? o.restartMcus : o.restartRows) = 1 + (sel & 3);

    // The input's coefficients, as the decoder reads them (an input the
    // decoder refuses must be refused by the transcoder too).
    Coefs in;
    read(file.base(), size - 1, in);
    uint8_t* out = nullptr;
    size_t outSize = 0;
    char msg[256] = {};
    const int st =
        vktcTranscode(file.base(), size - 1, &o, nullptr, nullptr, &out, &outSize, msg, sizeof msg);
    if (st < 0) {
        FUZZ_CHECK(msg[0] != 0);
        FUZZ_CHECK(out == nullptr);
        return 0;
    }
    FUZZ_CHECK(in.status >= 0 && in.c);
    FUZZ_CHECK(out != nullptr && outSize > 0);
    Coefs back;
    read(out, outSize, back);
    vktcFree(out);
    FUZZ_CHECK(back.status == VKTC_OK && back.c);
    const int nc = o.grayscale ? 1 : in.c->components;
    FUZZ_CHECK(back.c->components == nc);
    FUZZ_CHECK(back.c->width == in.c->width && back.c->height == in.c->height);
    for (int i = 0; i < nc; ++i) {
        const vktcComponent& a = in.c->comp[i];
        const vktcComponent& b = back.c->comp[i];
        FUZZ_CHECK(a.blocksWide == b.blocksWide && a.blocksHigh == b.blocksHigh);
        FUZZ_CHECK(std::memcmp(a.coef, b.coef, size_t(a.blocksWide) * a.blocksHigh * 64 * sizeof(int16_t)) == 0);
        FUZZ_CHECK(std::memcmp(in.c->quant[a.quantTable], back.c->quant[b.quantTable], sizeof in.c->quant[0]) == 0);
    }
    return 0;
}
