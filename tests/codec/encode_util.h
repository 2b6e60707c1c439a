// Helpers of the encoder tests: settings tables, encoding through the C API
// into memory, and pixel formats made from one picture.
#ifndef VKT_TESTS_CODEC_ENCODE_UTIL_H
#define VKT_TESTS_CODEC_ENCODE_UTIL_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codec.h"
#include "vktcodec.h"

namespace enc {

struct Settings {
    int quality = 75;
    int subsamp = VKTC_SAMP_420;
    int progressive = 0;
    int optimize = 0;
    int restartRows = 0;
    int restartMcus = 0;
    int grayscale = 0;
    int threads = 1;
};

// Has to return void, because ASSERT_EQ leaves the function with a plain return. A refused setting
// therefore ends apply() but not its caller: encode() goes on with the settings made so far, and
// the test is already marked as failed.
inline void apply(vktcEncoder* e, const Settings& s) {
    ASSERT_EQ(vktcEncoderSet(e, VKTC_QUALITY, s.quality), VKTC_OK);
    ASSERT_EQ(vktcEncoderSet(e, VKTC_SUBSAMP, s.subsamp), VKTC_OK);
    ASSERT_EQ(vktcEncoderSet(e, VKTC_PROGRESSIVE, s.progressive), VKTC_OK);
    ASSERT_EQ(vktcEncoderSet(e, VKTC_OPTIMIZE, s.optimize), VKTC_OK);
    ASSERT_EQ(vktcEncoderSet(e, VKTC_RESTART_ROWS, s.restartRows), VKTC_OK);
    ASSERT_EQ(vktcEncoderSet(e, VKTC_RESTART_MCUS, s.restartMcus), VKTC_OK);
    ASSERT_EQ(vktcEncoderSet(e, VKTC_GRAYSCALE, s.grayscale), VKTC_OK);
    ASSERT_EQ(vktcEncoderSet(e, VKTC_THREADS, s.threads), VKTC_OK);
}

// Owns one encoder for the length of a scope; the conversion operator lets it be passed straight
// to the C API. It must not be copied, since both objects would destroy the same handle.
struct EncoderPtr {
    vktcEncoder* p = vktcEncoderCreate();
    ~EncoderPtr() { vktcEncoderDestroy(p); }
    operator vktcEncoder*() const { return p; }
};

// Whole-image encode into memory; empty on failure (with a test failure).
inline std::vector<uint8_t> encode(const void* pixels, int w, int h, size_t pitch, int format, const Settings& s) {
    EncoderPtr e;
    apply(e, s);
    const int st = vktcEncoderEncodeImage(e, pixels, w, pitch, h, format);
    EXPECT_EQ(st, VKTC_OK) << vktcEncoderMessage(e);
    if (st != VKTC_OK) return {};
    const uint8_t* d = nullptr;
    size_t n = 0;
    EXPECT_EQ(vktcEncoderGetOutput(e, &d, &n), VKTC_OK);
    // The bytes are copied into the vector before the destructor of e runs, so the result outlives
    // the encoder.
    return std::vector<uint8_t>(d, d + n);
}

inline std::vector<uint8_t> encode(const vktc::Image& img, const Settings& s) {
    const int format = img.channels == 1 ? VKTC_PF_GRAY : img.channels == 3 ? VKTC_PF_RGB : VKTC_PF_CMYK;
    return encode(img.pixels.data(), img.width, img.height, 0, format, s);
}

// The RGB picture `img` in another pixel format (filler bytes varied, since
// the encoder must ignore them).
inline std::vector<uint8_t> repack(const vktc::Image& img, int format) {
    // Byte offsets of the colours within an output pixel, its size, and the offset of the filler
    // byte, -1 for none. A format the switch does not list keeps this RGB layout.
    int r = 0, g = 1, b = 2, size = 3, x = -1;
    switch (format) {
        case VKTC_PF_BGR: r = 2, g = 1, b = 0; break;
        case VKTC_PF_RGBX: size = 4, x = 3; break;
        case VKTC_PF_BGRX: r = 2, g = 1, b = 0, size = 4, x = 3; break;
        case VKTC_PF_XRGB: r = 1, g = 2, b = 3, size = 4, x = 0; break;
        case VKTC_PF_XBGR: r = 3, g = 2, b = 1, size = 4, x = 0; break;
        default: break;
    }
    const size_t n = size_t(img.width) * img.height;
    std::vector<uint8_t> out(n * size_t(size));
    for (size_t i = 0; i < n; ++i) {
        out[i * size + r] = img.pixels[i * 3];
        out[i * size + g] = img.pixels[i * 3 + 1];
        out[i * size + b] = img.pixels[i * 3 + 2];
        if (x >= 0) out[i * size + x] = uint8_t(i * 37);
    }
    return out;
}

// A test picture without the peer library: smooth fields, edges and noise.
inline vktc::Image picture(int w, int h, int channels, uint32_t seed) {
    vktc::Image img;
    img.width = w;
    img.height = h;
    img.channels = channels;
    img.pixels.resize(size_t(w) * h * channels);
    uint32_t s = seed * 2654435761u + 7;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c) {
                // Unsigned arithmetic wraps, so a seed gives the same picture on each run.
                s = s * 1664525u + 1013904223u;
                // The gradient gives 0 to 127; with 64 and noise of 0 to 15 added, v lies in 64 to
                // 206 and its inverse below in 49 to 191, so the cast needs no clamping.
                int v = ((x * (c + 3) + y * 5) & 255) / 2 + 64 + int(s >> 28);
                // Inverts one in four of the blocks of 8 by 16 pixels, which makes hard edges. The
                // channel shifts the pattern: in the top row of blocks channel 0 inverts columns 0
                // to 7, channel 1 columns 24 to 31.
                if (((x >> 3) + (y >> 4) + c) % 4 == 0) v = 255 - v;
                img.pixels[(size_t(y) * w + x) * channels + c] = uint8_t(v);
            }
    return img;
}

inline std::string describe(const Settings& s) {
    return "q" + std::to_string(s.quality) + " samp " + std::to_string(s.subsamp) + (s.progressive ? " prog" : "") +
           (s.optimize ? " opt" : "") + (s.restartRows ? " rows " + std::to_string(s.restartRows) : "") +
           (s.restartMcus ? " mcus " + std::to_string(s.restartMcus) : "") + (s.grayscale ? " gray" : "") +
           " threads " + std::to_string(s.threads);
}

}  // namespace enc

#endif
