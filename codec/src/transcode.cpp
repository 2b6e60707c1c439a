// Lossless transcoding: the quantized coefficients of a file written again
// with other scans, tables or restart intervals, as jpegtran does for the
// same options -- the same markers in the same order, the same frame and
// scan headers, the same progression and the same tables, so that the bytes
// are the same.
#include <cstdlib>
#include <cstring>

#include "encode_coefficients.h"
#include "vktcodec.h"

namespace vktc {
namespace {

// What the transcoder needs from the markers before the first scan.
struct SourceMarkers {
    bool jfif = false;
    int jfifMajor = 1, jfifMinor = 1, densityUnit = 0, xDensity = 1, yDensity = 1;
    std::vector<HeaderParams::Segment> saved;  // APPn and COM, in file order
};

// The JFIF fields libjpeg takes from the first such segment.
void read_markers(const vktcDecoder* dec, SourceMarkers& m) {
    const int n = vktcDecoderMarkerCount(dec);
    for (int i = 0; i < n; ++i) {
        int code;
        const uint8_t* s;
        size_t sl;
        if (vktcDecoderGetMarker(dec, i, &code, &s, &sl) != VKTC_OK) continue;
        HeaderParams::Segment seg;
        seg.code = code;
        seg.data.assign(s, s + sl);
        m.saved.push_back(std::move(seg));
        if (code == 0xE0 && sl >= 14 && std::memcmp(s, "JFIF\0", 5) == 0 && !m.jfif) {
            m.jfif = true;
            m.jfifMajor = s[5];
            m.jfifMinor = s[6];
            m.densityUnit = s[7];
            m.xDensity = s[8] << 8 | s[9];
            m.yDensity = s[10] << 8 | s[11];
        }
    }
}

struct DecoderPtr {
    vktcDecoder* p = vktcDecoderCreate();
    ~DecoderPtr() { vktcDecoderDestroy(p); }
};
struct CoefPtr {
    vktcCoefficients* p = nullptr;
    ~CoefPtr() { vktcCoefficientsFree(p); }
};

}  // namespace

int transcode(const uint8_t* data, size_t size, const vktcTranscodeOptions& o, Output& out, std::string& err) {
    DecoderPtr dec;
    if (!dec.p) {
        err = "out of memory";
        return VKTC_ERR_NOMEM;
    }
    vktcDecoderSet(dec.p, VKTC_SAVE_MARKERS, VKTC_COPY_ALL);
    CoefPtr coef;
    int st = vktcDecoderSetSource(dec.p, data, size);
    if (st == VKTC_OK) st = vktcDecoderReadCoefficients(dec.p, &coef.p);
    if (st < 0) {
        err = vktcDecoderMessage(dec.p);
        return st;
    }
    const int readStatus = st;
    const std::string warning = vktcDecoderMessage(dec.p);
    SourceMarkers m;
    read_markers(dec.p, m);
    vktcCoefficients& c = *coef.p;
    // The colour space is the one the decoder gave the frame from the
    // markers before it (as libjpeg decides it when it reads the header);
    // JFIF or Adobe segments later in the file do not change how the
    // coefficients are seen, and so do not change what is written.

    // A component that no scan carries never needed its quantization table
    // to be read; written again, it does. jpegtran refuses such a file
    // (even for grayscale output), and so does the transcoder.
    for (int i = 0; i < c.components; ++i) {
        if (!c.quantDefined[c.comp[i].quantTable]) {
            err = "quantization table " + std::to_string(c.comp[i].quantTable) + " is not defined";
            return VKTC_ERR_FORMAT;
        }
    }
    if (o.grayscale && c.colorSpace != VKTC_CS_YCBCR && c.colorSpace != VKTC_CS_GRAY) {
        err = "grayscale output is made from YCbCr or gray files only";
        return VKTC_ERR_UNSUPPORTED;
    }
    const int outCs = o.grayscale ? VKTC_CS_GRAY : c.colorSpace;
    const bool writesJfif = outCs == VKTC_CS_GRAY || outCs == VKTC_CS_YCBCR;
    HeaderParams hp;
    if (m.jfif) {
        // The source's density, and its version when it is a 1.x one.
        if (m.jfifMajor == 1) {
            hp.jfifMajor = m.jfifMajor;
            hp.jfifMinor = m.jfifMinor;
        }
        hp.densityUnit = m.densityUnit;
        hp.xDensity = m.xDensity;
        hp.yDensity = m.yDensity;
    }
    for (auto& s : m.saved) {
        if (o.copy == VKTC_COPY_NONE) break;
        if (o.copy == VKTC_COPY_COMMENTS && s.code != 0xFE) continue;
        // The markers the output writes itself are not copied twice. A JFIF
        // segment is not copied into an RGB, CMYK or YCCK file either: an RGB
        // source can only have one after its frame header, where it did not
        // count, but readers would take the copy, before the frame, for a
        // YCbCr file's (and change the colours).
        if (s.code == 0xE0 && s.data.size() >= 5 && std::memcmp(s.data.data(), "JFIF\0", 5) == 0) continue;
        if (!writesJfif && s.code == 0xEE && s.data.size() >= 5 && std::memcmp(s.data.data(), "Adobe", 5) == 0)
            continue;
        hp.segments.push_back(std::move(s));
    }
    CoefWriteOptions w;
    w.progressive = o.progressive && !o.baseline;
    w.optimize = o.optimize != 0;
    w.grayscale = o.grayscale != 0;
    w.restartRows = o.restartRows;
    w.restartMcus = o.restartMcus;
    st = write_coefficients(out, &c, w, hp, err);
    if (st != VKTC_OK) return st;
    // Damaged data the decoder filled in: the file is written, with its warning.
    if (readStatus == VKTC_WARNING) err = warning;
    return readStatus;
}

}  // namespace vktc

extern "C" {

void vktcTranscodeDefaults(vktcTranscodeOptions* options) {
    if (!options) return;
    std::memset(options, 0, sizeof *options);
    options->copy = VKTC_COPY_COMMENTS;
}

int vktcTranscode(const void* data, size_t size, const vktcTranscodeOptions* options, vktcWriteFn write,
                  void* user, uint8_t** out, size_t* outSize, char* message, size_t messageSize) {
    auto say = [&](const std::string& s) {
        if (message && messageSize > 0) {
            const size_t k = std::min(s.size(), messageSize - 1);
            std::memcpy(message, s.data(), k);
            message[k] = 0;
        }
    };
    if (!data || size == 0 || !options || (!write && (!out || !outSize))) {
        say("bad arguments");
        return VKTC_ERR_ARGUMENT;
    }
    const vktcTranscodeOptions& o = *options;
    if (o.copy < VKTC_COPY_NONE || o.copy > VKTC_COPY_ALL || o.restartRows < 0 || o.restartRows > 65535 ||
        o.restartMcus < 0 || o.restartMcus > 65535 || (o.progressive && o.baseline)) {
        say("bad transcode options");
        return VKTC_ERR_ARGUMENT;
    }
    std::vector<uint8_t> mem;
    vktc::ByteSink sink;
    if (write) {
        sink = [write, user](const uint8_t* d, size_t n) { return write(user, d, n) != 0 ? 1 : 0; };
    } else {
        sink = [&mem](const uint8_t* d, size_t n) {
            try {
                mem.insert(mem.end(), d, d + n);
            } catch (const std::bad_alloc&) {
                return 2;
            }
            return 0;
        };
    }
    vktc::Output output(sink);
    std::string err;
    int st;
    try {
        st = vktc::transcode(static_cast<const uint8_t*>(data), size, o, output, err);
    } catch (const std::bad_alloc&) {
        err = "out of memory";
        st = VKTC_ERR_NOMEM;
    }
    if (st < 0) {
        say(err);
        return st;
    }
    if (!write) {
        uint8_t* p = static_cast<uint8_t*>(std::malloc(mem.size() ? mem.size() : 1));
        if (!p) {
            say("out of memory");
            return VKTC_ERR_NOMEM;
        }
        std::memcpy(p, mem.data(), mem.size());
        *out = p;
        *outSize = mem.size();
    }
    say(st == VKTC_WARNING ? err : std::string());
    return st;
}

// vktcTranscode's output is released by vktcFree (api_common.cpp).

}  // extern "C"
