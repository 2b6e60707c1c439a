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
    int adobe = -1;
    int ids[4] = {};
    int components = 0;
    std::vector<HeaderParams::Segment> saved;  // APPn and COM, in file order
};

bool scan_markers(const uint8_t* d, size_t n, SourceMarkers& m, std::string& err) {
    if (n < 4 || d[0] != 0xFF || d[1] != 0xD8) {
        err = "not a JPEG file (no SOI marker)";
        return false;
    }
    size_t p = 2;
    while (p + 4 <= n) {
        if (d[p] != 0xFF) {  // stray bytes: look for the next marker
            ++p;
            continue;
        }
        const int code = d[p + 1];
        if (code == 0xFF) {
            ++p;
            continue;
        }
        if (code == 0xDA || code == 0xD9) return true;
        if (code == 0x01 || (code >= 0xD0 && code <= 0xD7) || code == 0x00) {
            p += 2;
            continue;
        }
        const size_t len = size_t(d[p + 2]) << 8 | d[p + 3];
        if (len < 2 || p + 2 + len > n) return true;  // the decoder reports it
        const uint8_t* s = d + p + 4;
        const size_t sl = len - 2;
        if ((code >= 0xE0 && code <= 0xEF) || code == 0xFE) {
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
            if (code == 0xEE && sl >= 12 && std::memcmp(s, "Adobe", 5) == 0 && m.adobe < 0) m.adobe = s[11];
        } else if ((code >= 0xC0 && code <= 0xCF) && code != 0xC4 && code != 0xC8 && code != 0xCC && sl >= 6) {
            m.components = s[5];
            for (int i = 0; i < m.components && i < 4 && size_t(6 + 3 * i) < sl; ++i) m.ids[i] = s[6 + 3 * i];
        }
        p += 2 + len;
    }
    return true;
}

// The colour space libjpeg assigns a frame, from the markers and the
// component identifiers.
int color_space(const SourceMarkers& m, int nc) {
    if (nc == 1) return VKTC_CS_GRAY;
    if (nc == 3) {
        if (m.jfif) return VKTC_CS_YCBCR;
        if (m.adobe >= 0) return m.adobe == 0 ? VKTC_CS_RGB : VKTC_CS_YCBCR;
        if (m.ids[0] == 1 && m.ids[1] == 2 && m.ids[2] == 3) return VKTC_CS_YCBCR;
        if (m.ids[0] == 'R' && m.ids[1] == 'G' && m.ids[2] == 'B') return VKTC_CS_RGB;
        return VKTC_CS_YCBCR;
    }
    if (m.adobe >= 0) return m.adobe == 0 ? VKTC_CS_CMYK : VKTC_CS_YCCK;
    return VKTC_CS_CMYK;
}

}  // namespace

int transcode(const uint8_t* data, size_t size, const vktcTranscodeOptions& o, Output& out, std::string& err) {
    SourceMarkers m;
    if (!scan_markers(data, size, m, err)) return VKTC_ERR_FORMAT;
    Frame f;
    if (!read_jpeg(data, size, f, err)) return VKTC_ERR_FORMAT;
    const int nc = int(f.comps.size());
    if (nc != 1 && nc != 3 && nc != 4) {
        err = "transcoding needs 1, 3 or 4 components";
        return VKTC_ERR_UNSUPPORTED;
    }
    vktcCoefficients c;
    std::memset(&c, 0, sizeof c);
    c.width = f.width;
    c.height = f.height;
    c.components = nc;
    c.colorSpace = color_space(m, nc);
    size_t strides[4] = {};
    for (int i = 0; i < nc; ++i) {
        Component& k = f.comps[size_t(i)];
        c.comp[i].id = k.id;
        c.comp[i].h = k.h;
        c.comp[i].v = k.v;
        c.comp[i].quantTable = k.tq;
        c.comp[i].blocksWide = k.blocksWide;
        c.comp[i].blocksHigh = k.blocksHigh;
        c.comp[i].coef = k.coef.data();
        strides[i] = size_t(k.stride);
    }
    for (int t = 0; t < 4; ++t) {
        c.quantDefined[t] = f.qtDefined[t];
        if (f.qtDefined[t])
            for (int k = 0; k < 64; ++k) c.quant[t][kZigzag[k]] = f.qtRaw[t][k];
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
        // The markers the output writes itself are not copied twice.
        if (writesJfif && s.code == 0xE0 && s.data.size() >= 5 && std::memcmp(s.data.data(), "JFIF\0", 5) == 0)
            continue;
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
    return write_coefficients(out, &c, w, hp, err, strides);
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
    if (st != VKTC_OK) {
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
    say("");
    return VKTC_OK;
}

// vktcTranscode's output is released by vktcFree (api_common.cpp).

}  // extern "C"
