// The decoding half of the C API against libjpeg-turbo: coefficients equal
// jpeg_read_coefficients, pixels close to djpeg -dct int, every pixel format,
// rows by callback and by pull equal to the whole image, header facts,
// saved markers and the ICC profile, argument and state checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "codec.h"
#include "decode_test_util.h"

namespace {

using dtest::cjpeg;
using dtest::decode;

// Runs pictures made by cjpeg through the vktcDecoder C API and compares the results with
// libjpeg's coefficients, djpeg's pixels, or a second decode of the same bytes. The calls follow
// one order: create, set options, give the source, read the header, coefficients or pixels,
// destroy. Where an option is changed with success, the source is given afterwards, so the file is
// read under the new setting. Several tests reuse one decoder after a finished, stopped or refused
// decode, which checks that no state carries over. The ASSERT macros in this helper leave the
// helper alone, so the calling test goes on to its pixel checks.
void expect_coefficients_equal(const std::vector<uint8_t>& jpg) {
    peer::Coefs p;
    std::string err;
    ASSERT_TRUE(peer::read_coefficients(jpg, p, err)) << err;
    vktcDecoder* dec = vktcDecoderCreate();
    ASSERT_EQ(vktcDecoderSetSource(dec, jpg.data(), jpg.size()), VKTC_OK);
    vktcCoefficients* c = nullptr;
    ASSERT_EQ(vktcDecoderReadCoefficients(dec, &c), VKTC_OK) << vktcDecoderMessage(dec);
    ASSERT_EQ(c->width, p.width);
    ASSERT_EQ(c->height, p.height);
    ASSERT_EQ(size_t(c->components), p.comps.size());
    for (int i = 0; i < c->components; ++i) {
        const vktcComponent& a = c->comp[i];
        const peer::Comp& b = p.comps[size_t(i)];
        ASSERT_EQ(a.id, b.id);
        ASSERT_EQ(a.h, b.h);
        ASSERT_EQ(a.v, b.v);
        ASSERT_EQ(a.blocksWide, b.blocksWide);
        ASSERT_EQ(a.blocksHigh, b.blocksHigh);
        // Each side looks the table up through its own index, so the two libraries may number
        // their tables differently as long as the 64 values agree.
        for (int k = 0; k < 64; ++k) ASSERT_EQ(c->quant[a.quantTable][k], p.qt[b.tq][k]) << "quantizer " << k;
        // Widened to size_t before multiplying. A component of 2 x 3 blocks holds 2 * 3 * 64 = 384
        // coefficients, and the size check below must pass before the loop indexes b.coef.
        const size_t n = size_t(a.blocksWide) * a.blocksHigh * 64;
        ASSERT_EQ(n, b.coef.size());
        // Differences are counted rather than asserted one at a time, so a bad component gives a
        // single failure line and the components after it are still compared.
        size_t diffs = 0;
        for (size_t k = 0; k < n; ++k) diffs += a.coef[k] != b.coef[k];
        EXPECT_EQ(diffs, 0u) << "component " << i;
    }
    vktcCoefficientsFree(c);
    vktcDecoderDestroy(dec);
}

// channels is the channel count of the picture handed to cjpeg, not the component count of the
// JPEG: "-grayscale" takes a 3-channel picture and writes one component.
struct Case {
    const char* name;
    std::string args;
    int channels;
};

TEST(DecodeApi, CjpegFilesGiveLibjpegCoefficientsAndDjpegPixels) {
    const std::string dir = peer::temp_dir();
    const std::string sa = dir + "/sa.txt", seq = dir + "/seq.txt";
    // A script line reads "components: first-last coefficient, Ah, Al". A band is sent first with
    // its Al low bits left out, then refined by scans with Ah = Al + 1: component 0's AC values go
    // from Al 2 to 1 to 0. A refinement has to come after the scan it refines. The temporary
    // stream closes at the end of the statement, so the script is on disk before cjpeg opens it.
    std::ofstream(sa) << "0,1,2: 0-0, 0, 1;\n0: 1-5, 0, 2;\n2: 1-63, 0, 1;\n1: 1-63, 0, 1;\n"
                         "0: 6-63, 0, 2;\n0: 1-63, 2, 1;\n0,1,2: 0-0, 1, 0;\n2: 1-63, 1, 0;\n"
                         "1: 1-63, 1, 0;\n0: 1-63, 1, 0;\n";
    // One full-range scan per component: no colour pixel can be finished until the third scan has
    // been read, although the file is sequential.
    std::ofstream(seq) << "0: 0-63, 0, 0;\n1: 0-63, 0, 0;\n2: 0-63, 0, 0;\n";
    const Case cases[] = {
        {"q10 baseline", "-quality 10 -baseline", 3},
        {"q75", "-quality 75", 3},
        {"q95 444", "-quality 95 -sample 1x1", 3},
        {"optimize", "-optimize -quality 85", 3},
        {"progressive", "-progressive", 3},
        {"successive approximation", "-scans " + sa, 3},
        {"sequential multi-scan", "-scans " + seq, 3},
        {"restart rows", "-restart 2", 3},
        {"restart blocks 422", "-restart 5B -sample 2x1", 3},
        {"progressive restart 440", "-progressive -restart 1B -sample 1x2", 3},
        {"sample mixed", "-sample 2x1,1x2,1x1 -quality 90", 3},
        {"sample mixed progressive", "-sample 2x2,1x2,2x1 -progressive", 3},
        {"grayscale", "-grayscale", 3},
        {"RGB components", "-rgb -sample 2x1", 3},
        {"gray", "-quality 60", 1},
        {"gray 2x2 progressive restart", "-sample 2x2 -progressive -restart 1", 1},
        {"gray 2x2 sequential", "-sample 2x2", 1},
    };
    // 1x1 is less than one block, 17x9 is one sample past a 16-wide MCU and an 8-high block, and
    // 227x149 leaves partial blocks at both edges (28 * 8 + 3 and 18 * 8 + 5).
    const int sizes[3][2] = {{1, 1}, {17, 9}, {227, 149}};
    // Upper bound of the printed figure: if no case scores below 99, the summary line shows 99.00.
    double lowest = 99;
    for (const Case& c : cases)
        for (const auto& s : sizes) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(s[0]) + "x" + std::to_string(s[1]));
            const std::vector<uint8_t> jpg = cjpeg(c.args, s[0], s[1], c.channels);
            expect_coefficients_equal(jpg);
            // A file is gray either because its input was or because cjpeg was told to drop the
            // colour. djpeg writes one channel for such a file, so the decode has to use the
            // one-channel format for the two buffers to line up.
            const bool gray = c.channels == 1 || c.args.find("-grayscale") != std::string::npos;
            const dtest::Decoded d = decode(jpg, gray ? VKTC_PF_GRAY : VKTC_PF_RGB);
            ASSERT_EQ(d.status, VKTC_OK) << d.message;
            // Bit for bit the pixels of the older whole-image path, which
            // transforms and up-samples every plane whole: the row pipeline
            // works in pieces of MCU rows, of MCUs and of output rows.
            vktc::Frame f;
            vktc::Image whole;
            std::string err;
            ASSERT_TRUE(vktc::read_jpeg(jpg.data(), jpg.size(), f, err)) << err;
            ASSERT_TRUE(vktc::frame_to_image(f, whole, err)) << err;
            // The buffers can be compared byte for byte only when both have the same number of
            // channels per pixel.
            if (whole.channels == (gray ? 1 : 3)) {
                EXPECT_TRUE(whole.pixels == d.pixels) << "differs from the whole-image path";
            }
            // With the usual peak of 255, the 40 dB bound below means a root mean square error of
            // 255 / 100 = 2.55 levels.
            const double q = dtest::psnr(d.pixels, dtest::djpeg(jpg));
            // The integer IDCT and colour rounding differ from libjpeg's by a
            // unit here and there; 40 dB is far below what that costs and far
            // above any misplaced block, wrong table or wrong filter.
            EXPECT_GE(q, 40.0);
            lowest = std::min(lowest, q);
        }
    std::printf("lowest PSNR against djpeg -dct int: %.2f dB\n", lowest);
}

// Every format carries the same picture: the RGB family is a permutation of
// RGB plus a filler of 255; CMYK from a colour file is the inverted RGB.
TEST(DecodeApi, PixelFormatsAgreeWithRgb) {
    for (int channels : {3, 1}) {
        const std::vector<uint8_t> jpg = cjpeg("-quality 85", 45, 23, channels);
        const dtest::Decoded rgb = decode(jpg, VKTC_PF_RGB);
        ASSERT_EQ(rgb.status, VKTC_OK);
        const size_t n = size_t(rgb.width) * rgb.height;
        // r, g, b and x are byte offsets inside one pixel; x is the filler byte, or -1 for a
        // format without one. XRGB has its filler at 0, so red is at 1.
        struct F {
            int format, r, g, b, x;
        } forms[] = {{VKTC_PF_BGR, 2, 1, 0, -1},  {VKTC_PF_RGBX, 0, 1, 2, 3}, {VKTC_PF_BGRX, 2, 1, 0, 3},
                     {VKTC_PF_XRGB, 1, 2, 3, 0}, {VKTC_PF_XBGR, 3, 2, 1, 0}};
        for (const F& f : forms) {
            SCOPED_TRACE(f.format);
            const dtest::Decoded o = decode(jpg, f.format);
            ASSERT_EQ(o.status, VKTC_OK);
            const int ps = vktcPixelSize(f.format);
            // For BGRX and i = 10 the pixel starts at byte 40, so its red at byte 42 must equal
            // byte 30 of the RGB decode.
            for (size_t i = 0; i < n; ++i) {
                ASSERT_EQ(o.pixels[i * ps + f.r], rgb.pixels[i * 3 + 0]) << i;
                ASSERT_EQ(o.pixels[i * ps + f.g], rgb.pixels[i * 3 + 1]) << i;
                ASSERT_EQ(o.pixels[i * ps + f.b], rgb.pixels[i * 3 + 2]) << i;
                if (f.x >= 0) {
                    ASSERT_EQ(o.pixels[i * ps + f.x], 255) << i;
                }
            }
        }
        const dtest::Decoded cmyk = decode(jpg, VKTC_PF_CMYK);
        ASSERT_EQ(cmyk.status, VKTC_OK);
        const dtest::Decoded gray = decode(jpg, VKTC_PF_GRAY);
        ASSERT_EQ(gray.status, VKTC_OK);
        for (size_t i = 0; i < n; ++i) {
            // The two kinds of source put their ink in different places. A colour pixel of RGB
            // 200, 100, 0 must give C, M, Y of 55, 155, 255 and K of 0, while a gray level of 200
            // must give K = 55.
            if (channels == 3) {
                for (int k = 0; k < 3; ++k) ASSERT_EQ(cmyk.pixels[i * 4 + k], 255 - rgb.pixels[i * 3 + k]);
                ASSERT_EQ(cmyk.pixels[i * 4 + 3], 0);
            } else {
                ASSERT_EQ(cmyk.pixels[i * 4 + 3], 255 - gray.pixels[i]);
                ASSERT_EQ(rgb.pixels[i * 3 + 1], gray.pixels[i]);
            }
        }
        // Gray output of a colour file is its luminance, as djpeg -grayscale gives it.
        EXPECT_GE(dtest::psnr(gray.pixels, dtest::djpeg(jpg, nullptr, "-grayscale")), 45.0);
    }
}

// What the row callback gathers. next is the row expected at the start of the coming call;
// stopAfter of -1 means run to the end, as calls counts up from 1 and cannot equal it.
struct Collect {
    std::vector<uint8_t> pixels;
    int next = 0, calls = 0, stopAfter = -1;
    bool inOrder = true;
};

// A nonzero return asks the decoder to stop. The rows of that last call are stored first, so they
// are kept. It copies pitch * count bytes, padding included, so equality with a tightly packed
// image also requires a pitch without padding.
int collect(void* user, const uint8_t* rows, size_t pitch, int y, int count) {
    Collect* c = static_cast<Collect*>(user);
    // Catches gaps, repeats and swapped bands alike, because a band must start exactly where the
    // previous one ended.
    if (y != c->next) c->inOrder = false;
    c->next = y + count;
    c->pixels.insert(c->pixels.end(), rows, rows + pitch * size_t(count));
    return ++c->calls == c->stopAfter;
}

TEST(DecodeApi, RowsByCallbackAndByPullEqualTheWholeImage) {
    // 61 x 77 is no multiple of any MCU size used here; with 2x2 sampling the 77 rows are four MCU
    // rows of 16 and a last one of 13.
    const std::vector<std::vector<uint8_t>> files = {cjpeg("-sample 2x2", 61, 77), cjpeg("-progressive", 61, 77),
                                                     cjpeg("-sample 1x2 -restart 1", 61, 77)};
    for (const auto& jpg : files) {
        const dtest::Decoded whole = decode(jpg, VKTC_PF_BGRX);
        ASSERT_EQ(whole.status, VKTC_OK);
        vktcDecoder* dec = vktcDecoderCreate();
        ASSERT_EQ(vktcDecoderSetSource(dec, jpg.data(), jpg.size()), VKTC_OK);
        Collect c;
        ASSERT_EQ(vktcDecoderDecodeRows(dec, VKTC_PF_BGRX, collect, &c), VKTC_OK);
        EXPECT_TRUE(c.inOrder);
        EXPECT_EQ(c.next, 77);
        EXPECT_EQ(c.pixels, whole.pixels);
        // A callback that asks to stop.
        Collect s;
        // Returns 1 from the second call. The count of exactly 2 shows that the decoder makes no
        // further call once asked to stop.
        s.stopAfter = 2;
        EXPECT_EQ(vktcDecoderDecodeRows(dec, VKTC_PF_BGRX, collect, &s), VKTC_ERR_STOPPED);
        EXPECT_EQ(s.calls, 2);
        // One row at a time, a count that does not divide an MCU row, 16 rows, and more rows than
        // the picture has.
        for (int maxRows : {1, 7, 16, 1000}) {
            SCOPED_TRACE(maxRows);
            // The first pass starts right after the stopped decode and the later ones after a
            // finished decode, without giving the source again. Each must begin at row 0, or the
            // comparison with the whole image fails.
            ASSERT_EQ(vktcDecoderStart(dec, VKTC_PF_BGRX), VKTC_OK);
            std::vector<uint8_t> got;
            const size_t pitch = 61 * 4 + 3;  // a padded pitch: the padding stays untouched
            std::vector<uint8_t> buf(pitch * size_t(maxRows), 0x5A);
            for (;;) {
                int rows = -1;
                ASSERT_EQ(vktcDecoderReadRows(dec, buf.data(), pitch, maxRows, &rows), VKTC_OK);
                // Success with zero rows is the end of the picture, not an error.
                if (rows == 0) break;
                for (int r = 0; r < rows; ++r) {
                    // Takes the 61 * 4 = 244 pixel bytes of each 247-byte row, so the padding does
                    // not reach the comparison.
                    got.insert(got.end(), buf.begin() + long(r * pitch), buf.begin() + long(r * pitch + 61 * 4));
                    // The first padding byte after each row must still hold the 0x5A fill; a row
                    // written too long would change it.
                    ASSERT_EQ(buf[r * pitch + 61 * 4], 0x5A);
                }
            }
            EXPECT_EQ(got, whole.pixels);
        }
        vktcDecoderDestroy(dec);
    }
}

TEST(DecodeApi, HeaderInfo) {
    // Arguments for cjpeg beside the header facts they must produce. h0 and v0 are the sampling
    // factors of the first component, and the B in "-restart 3B" counts MCUs, hence an interval of
    // 3.
    struct H {
        std::string args;
        int channels, components, cs, progressive, h0, v0, restart;
    } hs[] = {{"-sample 2x2 -restart 3B", 3, 3, VKTC_CS_YCBCR, 0, 2, 2, 3},
              {"-progressive -sample 2x1", 3, 3, VKTC_CS_YCBCR, 1, 2, 1, 0},
              {"-rgb", 3, 3, VKTC_CS_RGB, 0, 1, 1, 0},
              {"-quality 50", 1, 1, VKTC_CS_GRAY, 0, 1, 1, 0}};
    for (const H& h : hs) {
        SCOPED_TRACE(h.args);
        const std::vector<uint8_t> jpg = cjpeg(h.args, 33, 20, h.channels);
        vktcDecoder* dec = vktcDecoderCreate();
        vktcDecoderSetSource(dec, jpg.data(), jpg.size());
        vktcInfo info;
        ASSERT_EQ(vktcDecoderReadHeader(dec, &info), VKTC_OK);
        EXPECT_EQ(info.width, 33);
        EXPECT_EQ(info.height, 20);
        EXPECT_EQ(info.components, h.components);
        EXPECT_EQ(info.colorSpace, h.cs);
        EXPECT_EQ(info.progressive, h.progressive);
        EXPECT_EQ(info.h[0], h.h0);
        EXPECT_EQ(info.v[0], h.v0);
        EXPECT_EQ(info.restartInterval, h.restart);
        // libjpeg marks an RGB file with an Adobe segment of transform 0 and leaves JFIF out. The
        // other files carry JFIF and no Adobe segment, which is reported as -1.
        EXPECT_EQ(info.jfif, h.cs == VKTC_CS_RGB ? 0 : 1);
        EXPECT_EQ(info.adobeTransform, h.cs == VKTC_CS_RGB ? 0 : -1);
        vktcDecoderDestroy(dec);
    }
}

// Builds a marker segment. The big-endian length counts itself and the payload but not the two
// marker bytes: "hi" as a comment becomes FF FE 00 04 'h' 'i'. The field has 16 bits, so a payload
// may have at most 65533 bytes.
std::vector<uint8_t> segment(int code, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> s(payload.size() + 4);
    s[0] = 0xFF;
    s[1] = uint8_t(code);
    s[2] = uint8_t((payload.size() + 2) >> 8);
    s[3] = uint8_t(payload.size() + 2);
    std::copy(payload.begin(), payload.end(), s.begin() + 4);
    return s;
}

// An ICC profile travels in APP2 segments: a 12-byte identifier ending in zero, the chunk number
// counted from 1, the number of chunks, then the data. A 300-byte part makes a payload of 314 and
// a length field of 316.
std::vector<uint8_t> icc_chunk(int seq, int count, const std::vector<uint8_t>& part) {
    std::vector<uint8_t> p = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, uint8_t(seq), uint8_t(count)};
    p.insert(p.end(), part.begin(), part.end());
    return segment(0xE2, p);
}

TEST(DecodeApi, SavedMarkersAndIccProfile) {
    std::vector<uint8_t> jpg = cjpeg("-quality 80", 20, 20);
    std::vector<uint8_t> profile(700);
    // The pattern repeats after 256 bytes, so the two parts start differently (3 at index 0, 55 at
    // index 300) and joining them in the wrong order cannot pass.
    for (size_t i = 0; i < profile.size(); ++i) profile[i] = uint8_t(i * 7 + 3);
    const std::vector<uint8_t> a(profile.begin(), profile.begin() + 300), b(profile.begin() + 300, profile.end());
    // Chunks out of order, a comment and an APP1 between them, after JFIF.
    std::vector<uint8_t> extra;
    for (const auto& s : {icc_chunk(2, 2, b), segment(0xFE, {'h', 'i'}), icc_chunk(1, 2, a),
                          segment(0xE1, {'E', 'x', 'i', 'f', 0, 0})})
        extra.insert(extra.end(), s.begin(), s.end());
    // SOI (2 bytes), the APP0 marker (2 bytes) and the length stored at bytes 4 and 5, which
    // counts itself. A length of 16 gives offset 20.
    const size_t jfifEnd = 2 + 2 + (size_t(jpg[4]) << 8 | jpg[5]);
    jpg.insert(jpg.begin() + long(jfifEnd), extra.begin(), extra.end());
    // Decoded first with default settings: the inserted segments must give plain success, not even
    // a warning.
    const dtest::Decoded plain = decode(jpg, VKTC_PF_RGB);
    ASSERT_EQ(plain.status, VKTC_OK) << plain.message;

    vktcDecoder* dec = vktcDecoderCreate();
    ASSERT_EQ(vktcDecoderSet(dec, VKTC_SAVE_MARKERS, VKTC_COPY_ALL), VKTC_OK);
    vktcDecoderSetSource(dec, jpg.data(), jpg.size());
    vktcInfo info;
    ASSERT_EQ(vktcDecoderReadHeader(dec, &info), VKTC_OK);
    // The JFIF segment from cjpeg plus the four inserted above.
    ASSERT_EQ(vktcDecoderMarkerCount(dec), 5);
    // Markers are listed in file order, so the ICC chunks stay out of order here, while the
    // profile read below must be joined by chunk number.
    const int codes[5] = {0xE0, 0xE2, 0xFE, 0xE2, 0xE1};
    for (int i = 0; i < 5; ++i) {
        int code = 0;
        const uint8_t* data = nullptr;
        size_t size = 0;
        ASSERT_EQ(vktcDecoderGetMarker(dec, i, &code, &data, &size), VKTC_OK);
        EXPECT_EQ(code, codes[i]);
        if (code == 0xFE) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), size), "hi");
        }
    }
    const uint8_t* icc = nullptr;
    size_t iccSize = 0;
    ASSERT_EQ(vktcDecoderGetICC(dec, &icc, &iccSize), VKTC_OK);
    ASSERT_EQ(iccSize, profile.size());
    EXPECT_EQ(std::vector<uint8_t>(icc, icc + iccSize), profile);
    int code;
    const uint8_t* data;
    size_t size;
    // Valid indices run from 0 to count - 1, so 5 is the first one refused.
    EXPECT_EQ(vktcDecoderGetMarker(dec, 5, &code, &data, &size), VKTC_ERR_ARGUMENT);

    ASSERT_EQ(vktcDecoderSet(dec, VKTC_SAVE_MARKERS, VKTC_COPY_COMMENTS), VKTC_OK);
    // The source is given again so that the header is read under the new setting, which keeps just
    // the 0xFE segment.
    vktcDecoderSetSource(dec, jpg.data(), jpg.size());
    ASSERT_EQ(vktcDecoderReadHeader(dec, &info), VKTC_OK);
    ASSERT_EQ(vktcDecoderMarkerCount(dec), 1);
    // One chunk missing: no profile.
    std::vector<uint8_t> half = cjpeg("-quality 80", 20, 20);
    const std::vector<uint8_t> one = icc_chunk(1, 2, a);
    // Offset 2 is directly after SOI, ahead of the JFIF segment.
    half.insert(half.begin() + 2, one.begin(), one.end());
    vktcDecoderSetSource(dec, half.data(), half.size());
    ASSERT_EQ(vktcDecoderReadHeader(dec, &info), VKTC_OK);
    // An incomplete profile is not an error: the call succeeds and reports a size of 0.
    ASSERT_EQ(vktcDecoderGetICC(dec, &icc, &iccSize), VKTC_OK);
    EXPECT_EQ(iccSize, 0u);
    vktcDecoderDestroy(dec);
}

TEST(DecodeApi, ArgumentsAndStates) {
    const std::vector<uint8_t> jpg = cjpeg("-quality 80", 20, 12);
    std::vector<uint8_t> px(20 * 12 * 4);
    vktcInfo info;
    EXPECT_EQ(vktcDecoderSetSource(nullptr, jpg.data(), jpg.size()), VKTC_ERR_ARGUMENT);
    vktcDecoder* dec = vktcDecoderCreate();
    ASSERT_NE(dec, nullptr);
    // Calls with good arguments made too early give a state error; bad arguments give an argument
    // error.
    EXPECT_EQ(vktcDecoderReadHeader(dec, &info), VKTC_ERR_STATE);
    EXPECT_EQ(vktcDecoderDecodeImage(dec, VKTC_PF_RGB, px.data(), 0), VKTC_ERR_STATE);
    EXPECT_EQ(vktcDecoderSetSource(dec, nullptr, 5), VKTC_ERR_ARGUMENT);
    ASSERT_EQ(vktcDecoderSetSource(dec, jpg.data(), jpg.size()), VKTC_OK);
    EXPECT_EQ(vktcDecoderReadHeader(dec, nullptr), VKTC_ERR_ARGUMENT);
    EXPECT_EQ(vktcDecoderDecodeImage(dec, 8, px.data(), 0), VKTC_ERR_ARGUMENT);
    EXPECT_EQ(vktcDecoderDecodeImage(dec, -1, px.data(), 0), VKTC_ERR_ARGUMENT);
    EXPECT_EQ(vktcDecoderDecodeImage(dec, VKTC_PF_RGB, nullptr, 0), VKTC_ERR_ARGUMENT);
    // A row of 20 RGB pixels needs 60 bytes, so 59 is the largest pitch that is too small. A pitch
    // of 0 is accepted by the decodes in later tests.
    EXPECT_EQ(vktcDecoderDecodeImage(dec, VKTC_PF_RGB, px.data(), 59), VKTC_ERR_ARGUMENT);
    int rows;
    // Rows can be pulled only after vktcDecoderStart; having a source is not enough.
    EXPECT_EQ(vktcDecoderReadRows(dec, px.data(), 0, 1, &rows), VKTC_ERR_STATE);
    EXPECT_EQ(vktcDecoderDecodeRows(dec, VKTC_PF_RGB, nullptr, nullptr), VKTC_ERR_ARGUMENT);
    EXPECT_EQ(vktcDecoderSet(dec, VKTC_THREADS, -1), VKTC_ERR_ARGUMENT);
    EXPECT_EQ(vktcDecoderSet(dec, VKTC_STRICT, 2), VKTC_ERR_ARGUMENT);
    EXPECT_EQ(vktcDecoderSet(dec, VKTC_QUALITY, 50), VKTC_ERR_ARGUMENT);
    EXPECT_EQ(vktcDecoderSet(dec, VKTC_MAX_MEMORY, 0), VKTC_ERR_ARGUMENT);
    // The refused settings above must leave the earlier values in place: one thread and 2 GiB. 2
    // << 30 does not fit a 32-bit int, hence the int64_t.
    EXPECT_EQ(vktcDecoderGet(dec, VKTC_THREADS), 1);
    EXPECT_EQ(vktcDecoderGet(dec, VKTC_MAX_MEMORY), int64_t(2) << 30);
    // Decoding twice from one source gives the same pixels.
    ASSERT_EQ(vktcDecoderDecodeImage(dec, VKTC_PF_RGB, px.data(), 60), VKTC_OK);
    std::vector<uint8_t> again(px.size());
    ASSERT_EQ(vktcDecoderDecodeImage(dec, VKTC_PF_RGB, again.data(), 60), VKTC_OK);
    // Compares the 720 bytes that an RGB picture of 20 x 12 fills; the buffers have room for 4
    // bytes per pixel.
    EXPECT_TRUE(std::equal(px.begin(), px.begin() + 20 * 12 * 3, again.begin()));
    // A file that cannot be opened is reported when the source is set, not at the first read.
    EXPECT_EQ(vktcDecoderSetSourceFile(dec, "/nonexistent/x.jpg"), VKTC_ERR_IO);
    EXPECT_NE(std::string(vktcDecoderMessage(dec)), "");
    vktcDecoderDestroy(dec);
    vktcDecoderDestroy(nullptr);

    EXPECT_EQ(vktcPixelSize(VKTC_PF_RGB), 3);
    EXPECT_EQ(vktcPixelSize(VKTC_PF_XBGR), 4);
    EXPECT_EQ(vktcPixelSize(VKTC_PF_GRAY), 1);
    EXPECT_EQ(vktcPixelSize(VKTC_PF_CMYK), 4);
    EXPECT_EQ(vktcPixelSize(99), 0);
    EXPECT_EQ(std::string(vktcVersion()), std::to_string(VKTC_VERSION_MAJOR) + "." +
                                              std::to_string(VKTC_VERSION_MINOR) + "." +
                                              std::to_string(VKTC_VERSION_PATCH));
    std::vector<std::string> texts;
    // Relies on VKTC_ERR_STOPPED being the lowest status, VKTC_WARNING the highest, and the codes
    // between them having no gaps.
    for (int s = VKTC_ERR_STOPPED; s <= VKTC_WARNING; ++s) texts.push_back(vktcStatusText(s));
    // std::unique sees only neighbouring duplicates, so the texts have to be sorted first.
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(std::unique(texts.begin(), texts.end()), texts.end()) << "status texts must differ";
    vktcFree(nullptr);
}

TEST(DecodeApi, FileSourceAndMemoryLimit) {
    const std::string path = peer::temp_dir() + "/limit.jpg";
    // Without subsampling, 400 x 300 takes 50 x 38 blocks in each of 3 components: 5700 blocks of
    // 64 two-byte values, or 729600 bytes, against the limit of 524288 set below.
    const std::vector<uint8_t> prog = cjpeg("-progressive -sample 1x1", 400, 300);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(prog.data()), long(prog.size()));
    vktcDecoder* dec = vktcDecoderCreate();
    ASSERT_EQ(vktcDecoderSetSourceFile(dec, path.c_str()), VKTC_OK);
    std::vector<uint8_t> px(400 * 300 * 3);
    ASSERT_EQ(vktcDecoderDecodeImage(dec, VKTC_PF_RGB, px.data(), 0), VKTC_OK);
    EXPECT_EQ(px, decode(prog, VKTC_PF_RGB).pixels);
    // The progressive file's coefficients (about 720 KiB) past a 512 KiB
    // limit; the same picture as a sequential file streams within it.
    ASSERT_EQ(vktcDecoderSet(dec, VKTC_MAX_MEMORY, 512 << 10), VKTC_OK);
    ASSERT_EQ(vktcDecoderSetSourceFile(dec, path.c_str()), VKTC_OK);
    EXPECT_EQ(vktcDecoderDecodeImage(dec, VKTC_PF_RGB, px.data(), 0), VKTC_ERR_LIMIT);
    EXPECT_NE(std::string(vktcDecoderMessage(dec)).find("memory limit"), std::string::npos);
    const std::vector<uint8_t> seq = cjpeg("-sample 1x1", 400, 300);
    // The same decoder, still under the limit, must work again after the refused decode.
    ASSERT_EQ(vktcDecoderSetSource(dec, seq.data(), seq.size()), VKTC_OK);
    EXPECT_EQ(vktcDecoderDecodeImage(dec, VKTC_PF_RGB, px.data(), 0), VKTC_OK);
    vktcDecoderDestroy(dec);
}

}  // namespace

namespace {

// Decodes with fast up-sampling on the given number of threads. The header is read first because
// the output buffer is sized from it. The checks are EXPECT, since ASSERT cannot be used in a
// function that returns a value.
std::vector<uint8_t> decode_fast(const std::vector<uint8_t>& jpg, int format, int threads) {
    vktcDecoder* dec = vktcDecoderCreate();
    EXPECT_EQ(vktcDecoderSet(dec, VKTC_FAST_UPSAMPLE, 1), VKTC_OK);
    vktcDecoderSet(dec, VKTC_THREADS, threads);
    vktcDecoderSetSource(dec, jpg.data(), jpg.size());
    vktcInfo info;
    EXPECT_EQ(vktcDecoderReadHeader(dec, &info), VKTC_OK);
    std::vector<uint8_t> px(size_t(info.width) * info.height * vktcPixelSize(format));
    EXPECT_EQ(vktcDecoderDecodeImage(dec, format, px.data(), 0), VKTC_OK) << vktcDecoderMessage(dec);
    vktcDecoderDestroy(dec);
    return px;
}

// Fast up-sampling (per-MCU colour, chroma repeated) is what djpeg
// -nosmooth shows; where the library has no per-MCU form for the sampling
// (4:4:0 here) the usual path runs.
TEST(DecodeApi, FastUpsamplingMatchesDjpegNosmooth) {
    for (const char* args : {"-sample 1x1", "-sample 2x1", "-sample 2x2", "-sample 2x2 -progressive"}) {
        SCOPED_TRACE(args);
        const std::vector<uint8_t> jpg = cjpeg(std::string(args) + " -quality 90", 203, 97);
        const std::vector<uint8_t> fast = decode_fast(jpg, VKTC_PF_RGB, 1);
        EXPECT_GE(dtest::psnr(fast, dtest::djpeg(jpg, nullptr, "-nosmooth")), 40.0);
        // Three threads must give exactly the bytes of one thread, not merely a close picture.
        EXPECT_EQ(decode_fast(jpg, VKTC_PF_RGB, 3), fast);
        const std::vector<uint8_t> bgrx = decode_fast(jpg, VKTC_PF_BGRX, 1);
        for (size_t i = 0; i < fast.size() / 3; ++i) {
            ASSERT_EQ(bgrx[4 * i], fast[3 * i + 2]);
            ASSERT_EQ(bgrx[4 * i + 1], fast[3 * i + 1]);
            ASSERT_EQ(bgrx[4 * i + 2], fast[3 * i]);
            ASSERT_EQ(bgrx[4 * i + 3], 255);
        }
    }
    const std::vector<uint8_t> jpg = cjpeg("-sample 1x2", 64, 48);
    // Byte equality with the default decode is expected here because this sampling takes the same
    // path with the option on or off.
    EXPECT_EQ(decode_fast(jpg, VKTC_PF_RGB, 1), decode(jpg, VKTC_PF_RGB).pixels);
}

}  // namespace
