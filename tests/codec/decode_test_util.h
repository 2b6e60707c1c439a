// Helpers of the decode tests: files made by cjpeg, decodes through the C API.
#ifndef VKT_TESTS_CODEC_DECODE_TEST_UTIL_H
#define VKT_TESTS_CODEC_DECODE_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "jpeg_peer.h"
#include "vktcodec.h"

namespace dtest {

inline std::string source(int w, int h, int channels) {
    const std::string path = peer::temp_dir() + "/src_" + std::to_string(w) + "x" + std::to_string(h) + "_" +
                             std::to_string(channels) + (channels == 1 ? ".pgm" : ".ppm");
    std::ifstream probe(path);
    if (!probe) {
        EXPECT_TRUE(peer::write_ppm(path, peer::make_image(w, h, channels, w * 31 + h)));
    }
    return path;
}

// cjpeg with `args` on a generated picture; the file's bytes.
inline std::vector<uint8_t> cjpeg(const std::string& args, int w, int h, int channels = 3) {
    static int n = 0;
    const std::string out = peer::temp_dir() + "/cj" + std::to_string(n++) + ".jpg";
    EXPECT_EQ(peer::run("cjpeg " + args + " -outfile '" + out + "' '" + source(w, h, channels) + "'"), 0) << args;
    return peer::slurp(out);
}

struct Decoded {
    int status = 0;
    std::string message;
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
};

// Whole image through vktcDecoderDecodeImage.
inline Decoded decode(const std::vector<uint8_t>& jpg, int format, int threads = 1, bool strict = false) {
    Decoded d;
    vktcDecoder* dec = vktcDecoderCreate();
    vktcDecoderSet(dec, VKTC_THREADS, threads);
    vktcDecoderSet(dec, VKTC_STRICT, strict ? 1 : 0);
    vktcDecoderSetSource(dec, jpg.data(), jpg.size());
    vktcInfo info;
    d.status = vktcDecoderReadHeader(dec, &info);
    if (d.status >= 0) {
        d.width = info.width;
        d.height = info.height;
        d.pixels.assign(size_t(info.width) * info.height * vktcPixelSize(format), 0xA5);
        d.status = vktcDecoderDecodeImage(dec, format, d.pixels.data(), 0);
    }
    d.message = vktcDecoderMessage(dec);
    vktcDecoderDestroy(dec);
    return d;
}

// A row callback that appends the rows to the std::vector<uint8_t> at user.
inline int append_rows(void* user, const uint8_t* rows, size_t pitch, int, int count) {
    auto* v = static_cast<std::vector<uint8_t>*>(user);
    v->insert(v->end(), rows, rows + pitch * size_t(count));
    return 0;
}

// `one`, the file decoded at one thread, against the whole-image decode at
// each of `threads` (status, message, pixels) and, when `one` succeeded,
// against rows by callback at three threads.
inline void expect_same_as_one_thread(const Decoded& one, const std::vector<uint8_t>& jpg, int format,
                                      std::initializer_list<int> threads) {
    for (int t : threads) {
        SCOPED_TRACE("threads " + std::to_string(t));
        const Decoded d = decode(jpg, format, t);
        EXPECT_EQ(d.status, one.status);
        EXPECT_EQ(d.message, one.message);
        EXPECT_TRUE(d.pixels == one.pixels) << "pixels differ";
    }
    if (one.status < 0) return;
    vktcDecoder* dec = vktcDecoderCreate();
    vktcDecoderSet(dec, VKTC_THREADS, 3);
    vktcDecoderSetSource(dec, jpg.data(), jpg.size());
    std::vector<uint8_t> rows;
    EXPECT_EQ(vktcDecoderDecodeRows(dec, format, append_rows, &rows), one.status);
    EXPECT_EQ(std::string(vktcDecoderMessage(dec)), one.message);
    EXPECT_TRUE(rows == one.pixels) << "rows by callback differ";
    vktcDecoderDestroy(dec);
}

inline double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return 0;
    double se = 0;
    for (size_t i = 0; i < a.size(); ++i) se += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    if (se == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 * double(a.size()) / se);
}

// djpeg -dct int on the file (PPM or PGM, or PAM for CMYK); its pixels and exit status.
inline std::vector<uint8_t> djpeg(const std::vector<uint8_t>& jpg, int* status = nullptr, const std::string& args = "") {
    static int n = 0;
    const std::string in = peer::temp_dir() + "/dj" + std::to_string(n) + ".jpg";
    const std::string out = peer::temp_dir() + "/dj" + std::to_string(n++) + ".pnm";
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(jpg.data()), std::streamsize(jpg.size()));
    const int rc = peer::run("djpeg -dct int " + args + " -outfile '" + out + "' '" + in + "' 2>/dev/null");
    if (status) *status = rc;
    std::vector<uint8_t> f = peer::slurp(out);
    // Skip the header: magic, width, height, maxval (three numbers after the magic).
    size_t p = 2;
    for (int fields = 0; fields < 3 && p < f.size(); ++fields) {
        while (p < f.size() && std::isspace(f[p])) ++p;
        while (p < f.size() && !std::isspace(f[p])) ++p;
    }
    ++p;
    if (p > f.size()) return {};
    return std::vector<uint8_t>(f.begin() + long(p), f.end());
}

}  // namespace dtest

#endif
