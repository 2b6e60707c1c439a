// The lossless transcoder (vktcTranscode) over arbitrary files, intact and
// damaged (seeded with the codec target's files and with cjpeg and jpegtran
// files). The first byte chooses the options, the rest is the file:
//
//   bit 0 progressive, bit 1 baseline (unless progressive), bit 2 optimal
//   tables, (byte >> 3) % 3 copy (none, comments, all), bit 5 grayscale,
//   bit 6 a restart interval of 1 + (byte & 3) MCU rows, or MCUs with bit 7.
//
// The file's size picks the output path: through a callback for a third of
// the sizes (half of those with a callback that stops after 64 * (1 + size
// % 40) bytes), into memory otherwise.
//
// Besides crashes, stray accesses, hangs and unbounded memory, the checks are
// the meaning of a lossless transcode, seen through the decoder on its own:
//   - the transcoder fails exactly where reading the coefficients fails (with
//     the same status), or for a reason of its own with a message (grayscale
//     from a colour space without luminance, coefficients 8-bit JPEG cannot
//     code, a component in no scan whose table is not defined, a callback
//     that stopped it), and then gives no output; it warns exactly where the
//     reading warns, with the same message: damaged data is filled in, then
//     written;
//   - every file it writes is intact: the decoder in strict mode reads it
//     without a warning, progressive exactly when asked, with restart
//     markers exactly when asked;
//   - the written file holds the same frame and the same quantized
//     coefficients, quantization tables, component identifiers and sampling
//     as the source read by the decoder (its luminance only for grayscale);
//     the colour space is kept, and the saved segments are the source's as
//     the copy option says;
//   - transcoding the written file again with the same options gives the
//     same bytes (for a quarter of the sizes: it doubles the work);
//   - a stopping callback gets no byte after it asked to stop and the call
//     fails with VKTC_ERR_STOPPED.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "vktcodec.h"

namespace {

struct Coefs {
    int status = 0;
    std::string message;
    vktcInfo info{};
    vktcCoefficients* c = nullptr;
    std::vector<std::pair<int, std::vector<uint8_t>>> markers;
    ~Coefs() { vktcCoefficientsFree(c); }
};

void read(const uint8_t* d, size_t n, bool strict, Coefs& r) {
    vktcDecoder* dec = vktcDecoderCreate();
    FUZZ_CHECK(dec);
    vktcDecoderSet(dec, VKTC_SAVE_MARKERS, VKTC_COPY_ALL);
    vktcDecoderSet(dec, VKTC_STRICT, strict ? 1 : 0);
    vktcDecoderSetSource(dec, d, n);
    r.status = vktcDecoderReadHeader(dec, &r.info);
    if (r.status >= 0) r.status = vktcDecoderReadCoefficients(dec, &r.c);
    r.message = vktcDecoderMessage(dec);
    for (int i = 0; i < vktcDecoderMarkerCount(dec); ++i) {
        int code = 0;
        const uint8_t* p = nullptr;
        size_t len = 0;
        FUZZ_CHECK(vktcDecoderGetMarker(dec, i, &code, &p, &len) == VKTC_OK);
        r.markers.emplace_back(code, std::vector<uint8_t>(p, p + len));
    }
    vktcDecoderDestroy(dec);
}

struct Sink {
    std::vector<uint8_t> bytes;
    size_t stopAt = 0;  // 0: never stop
    bool stopped = false;
    bool calledAfterStop = false;
};

int collect(void* user, const void* data, size_t size) {
    Sink& s = *static_cast<Sink*>(user);
    if (s.stopped) s.calledAfterStop = true;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    s.bytes.insert(s.bytes.end(), p, p + size);
    if (s.stopAt && s.bytes.size() >= s.stopAt) s.stopped = true;
    return s.stopped ? 1 : 0;
}

struct Run {
    int status = 0;
    std::string message;
    std::vector<uint8_t> out;
    bool stopped = false;
};

Run transcode(const uint8_t* d, size_t n, const vktcTranscodeOptions& o, bool callback, size_t stopAt) {
    Run r;
    char message[512];
    message[0] = 0;
    if (callback) {
        Sink s;
        s.stopAt = stopAt;
        r.status = vktcTranscode(d, n, &o, collect, &s, nullptr, nullptr, message, sizeof message);
        FUZZ_CHECK(!s.calledAfterStop);
        r.stopped = s.stopped;
        r.out = std::move(s.bytes);
    } else {
        uint8_t* out = nullptr;
        size_t outSize = 0;
        r.status = vktcTranscode(d, n, &o, nullptr, nullptr, &out, &outSize, message, sizeof message);
        if (r.status < 0) FUZZ_CHECK(out == nullptr);
        if (r.status >= 0) {
            FUZZ_CHECK(out);
            r.out.assign(out, out + outSize);
        }
        vktcFree(out);
    }
    r.message = message;
    return r;
}

bool is_jfif(const std::pair<int, std::vector<uint8_t>>& m) {
    return m.first == 0xE0 && m.second.size() >= 5 && std::memcmp(m.second.data(), "JFIF\0", 5) == 0;
}
bool is_adobe(const std::pair<int, std::vector<uint8_t>>& m) {
    return m.first == 0xEE && m.second.size() >= 5 && std::memcmp(m.second.data(), "Adobe", 5) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t sel = data[0];
    vktcTranscodeOptions opt;
    vktcTranscodeDefaults(&opt);
    opt.progressive = sel & 1;
    opt.baseline = !opt.progressive && (sel & 2);
    opt.optimize = (sel >> 2) & 1;
    opt.copy = (sel >> 3) % 3;
    opt.grayscale = (sel >> 5) & 1;
    if (sel & 64) (sel & 128 ? opt.restartMcus : opt.restartRows) = 1 + (sel & 3);

    // The file in a block of exactly its size.
    const size_t n = size - 1;
    vkt_fuzz::Exact file(n);
    std::memcpy(file.base(), data + 1, n);
    const uint8_t* d = file.base();
    const bool callback = n % 3 == 1;
    const size_t stopAt = (callback && n % 2) ? size_t(64) * (1 + n % 40) : 0;

    Coefs src;
    read(d, n, false, src);
    const Run t = transcode(d, n, opt, callback, stopAt);

    if (t.status < 0) FUZZ_CHECK(!t.message.empty());
    if (src.status < 0) {
        FUZZ_CHECK(t.status == src.status);
        return 0;
    }
    FUZZ_CHECK(src.c);
    if (t.status < 0) {
        // Failures of the transcoder's own.
        const bool stopped = t.status == VKTC_ERR_STOPPED && t.stopped;
        const bool noLuma = t.status == VKTC_ERR_UNSUPPORTED && opt.grayscale;
        // A component that is in no scan, whose table the file never defines.
        bool undefinedTable = false;
        for (int i = 0; i < src.c->components; ++i)
            undefinedTable |= !src.c->quantDefined[src.c->comp[i].quantTable];
        undefinedTable &= t.status == VKTC_ERR_FORMAT;
        // A coefficient beyond what 8-bit JPEG codes (a DC that drifted out
        // of range in the source): jpegtran refuses it too.
        const bool unencodable =
            t.status == VKTC_ERR_DATA && t.message.find("out of range for 8-bit JPEG") != std::string::npos;
        if (!(stopped || noLuma || unencodable || undefinedTable))
            std::fprintf(stderr, "source read with status %d; transcode: %d, %s\n", src.status, t.status,
                         t.message.c_str());
        FUZZ_CHECK(stopped || noLuma || unencodable || undefinedTable);
        return 0;
    }
    FUZZ_CHECK(!t.stopped);
    FUZZ_CHECK(t.status == src.status);
    if (t.status == VKTC_WARNING) FUZZ_CHECK(t.message == src.message);
    if (t.status == VKTC_OK) FUZZ_CHECK(t.message.empty());

    // Replaying one input, VKT_FUZZ_DUMP=path keeps the written file.
    if (const char* dump = std::getenv("VKT_FUZZ_DUMP")) {
        if (FILE* f = std::fopen(dump, "wb")) {
            std::fwrite(t.out.data(), 1, t.out.size(), f);
            std::fclose(f);
        }
    }
    // The written file, read on its own, strictly.
    Coefs dst;
    read(t.out.data(), t.out.size(), true, dst);
    if (dst.status != VKTC_OK) std::fprintf(stderr, "written file: %d, %s\n", dst.status, dst.message.c_str());
    FUZZ_CHECK(dst.status == VKTC_OK);
    FUZZ_CHECK(dst.message.empty());
    const vktcCoefficients& a = *src.c;
    const vktcCoefficients& b = *dst.c;
    const bool toGray = opt.grayscale && a.components != 1;
    FUZZ_CHECK(dst.info.progressive == (opt.progressive && !opt.baseline ? 1 : 0));
    FUZZ_CHECK((dst.info.restartInterval > 0) == (opt.restartRows > 0 || opt.restartMcus > 0));
    if (opt.restartMcus > 0 && !dst.info.progressive) FUZZ_CHECK(dst.info.restartInterval == opt.restartMcus);
    FUZZ_CHECK(b.width == a.width && b.height == a.height);
    FUZZ_CHECK(b.components == (toGray ? 1 : a.components));
    if (b.colorSpace != (toGray ? VKTC_CS_GRAY : a.colorSpace))
        std::fprintf(stderr, "colour space %d read from the source, %d from the written file\n", a.colorSpace,
                     b.colorSpace);
    FUZZ_CHECK(b.colorSpace == (toGray ? VKTC_CS_GRAY : a.colorSpace));
    for (int i = 0; i < b.components; ++i) {
        const vktcComponent& x = a.comp[i];
        const vktcComponent& y = b.comp[i];
        if (!toGray) FUZZ_CHECK(y.id == x.id && y.h == x.h && y.v == x.v);
        FUZZ_CHECK(y.blocksWide == x.blocksWide && y.blocksHigh == x.blocksHigh);
        FUZZ_CHECK(std::memcmp(a.quant[x.quantTable], b.quant[y.quantTable], sizeof a.quant[0]) == 0);
        FUZZ_CHECK(std::memcmp(x.coef, y.coef, size_t(x.blocksWide) * size_t(x.blocksHigh) * 64 * sizeof(int16_t)) ==
                   0);
    }
    // Saved segments: those the copy option keeps, in order, besides the
    // JFIF or Adobe marker the writer makes itself.
    std::vector<std::pair<int, std::vector<uint8_t>>> want, got;
    for (const auto& m : src.markers) {
        if (opt.copy == VKTC_COPY_NONE || (opt.copy == VKTC_COPY_COMMENTS && m.first != 0xFE)) continue;
        if (is_jfif(m) || is_adobe(m)) continue;
        want.push_back(m);
    }
    for (const auto& m : dst.markers)
        if (!is_jfif(m) && !is_adobe(m)) got.push_back(m);
    FUZZ_CHECK(got == want);

    // The same options over the written file give the same bytes.
    if ((n & 3) == 0) {
        const Run again = transcode(t.out.data(), t.out.size(), opt, false, 0);
        FUZZ_CHECK(again.status == VKTC_OK);
        FUZZ_CHECK(again.out == t.out);
    }
    return 0;
}
