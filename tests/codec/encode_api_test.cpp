// The encoder through the C API: every file is read by libjpeg without a
// warning and with exactly the coefficients of the codec's whole-frame
// encoder; streamed, row-by-row and reformatted input give the same bytes;
// destinations, markers, the ICC profile, limits and argument checks.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#include "codec.h"
#include "coef_compare.h"
#include "encode_util.h"
#include "jpeg_peer.h"

namespace {

using enc::Settings;

Settings S(int q, int samp, int prog = 0, int opt = 0, int rows = 0, int mcus = 0, int gray = 0) {
    Settings s;
    s.quality = q;
    s.subsamp = samp;
    s.progressive = prog;
    s.optimize = opt;
    s.restartRows = rows;
    s.restartMcus = mcus;
    s.grayscale = gray;
    return s;
}

vktc::EncodeOptions internal_options(const Settings& s) {
    vktc::EncodeOptions o;
    o.quality = s.quality;
    o.sampling = s.subsamp == VKTC_SAMP_444 ? vktc::Sampling::S444
                 : s.subsamp == VKTC_SAMP_422 ? vktc::Sampling::S422 : vktc::Sampling::S420;
    o.progressive = s.progressive;
    o.optimize = s.optimize;
    o.restartRows = s.restartRows;
    o.restartMcus = s.restartMcus;
    o.grayscale = s.grayscale;
    return o;
}

struct Case {
    const char* name;
    Settings s;
    int channels;
};

const std::vector<Case>& cases() {
    static const std::vector<Case> c = {
        {"baseline q75 420", S(75, VKTC_SAMP_420), 3},
        {"baseline q1", S(1, VKTC_SAMP_420), 3},
        {"baseline q100 444", S(100, VKTC_SAMP_444), 3},
        {"baseline 422 restart rows", S(90, VKTC_SAMP_422, 0, 0, 1), 3},
        {"baseline restart mcus", S(60, VKTC_SAMP_420, 0, 0, 0, 3), 3},
        {"optimize 444", S(95, VKTC_SAMP_444, 0, 1), 3},
        {"optimize restart", S(85, VKTC_SAMP_420, 0, 1, 2), 3},
        {"progressive 420", S(75, VKTC_SAMP_420, 1), 3},
        {"progressive 444 restart", S(95, VKTC_SAMP_444, 1, 0, 0, 5), 3},
        {"progressive 422 restart rows", S(50, VKTC_SAMP_422, 1, 0, 1), 3},
        {"grayscale from RGB", S(80, VKTC_SAMP_420, 0, 0, 0, 0, 1), 3},
        {"gray input restart", S(70, VKTC_SAMP_444, 0, 0, 0, 2), 1},
        {"gray progressive", S(90, VKTC_SAMP_420, 1), 1},
        {"CMYK 420", S(80, VKTC_SAMP_420), 4},
        {"CMYK progressive 444", S(90, VKTC_SAMP_444, 1), 4},
        {"CMYK optimize restart", S(70, VKTC_SAMP_422, 0, 1, 1), 4},
    };
    return c;
}

const int kSizes[][2] = {{1, 1}, {17, 9}, {33, 47}, {227, 149}};

// Through the C API every file equals the one the codec's whole-frame
// encoder writes (which keeps its coefficients), so that the sequential
// files streamed band by band are held to the buffered path, and libjpeg
// reads those coefficients exactly, without a warning.
TEST(EncodeApi, LibjpegReadsExactlyTheEncodersCoefficients) {
    for (const Case& c : cases())
        for (const auto& sz : kSizes) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(sz[0]) + "x" + std::to_string(sz[1]));
            const vktc::Image img = peer::make_image(sz[0], sz[1], c.channels, uint32_t(sz[0] * 3 + c.channels));
            const std::vector<uint8_t> jpg = enc::encode(img, c.s);
            ASSERT_FALSE(jpg.empty());
            std::vector<uint8_t> ref;
            vktc::Frame f;
            std::string err;
            ASSERT_TRUE(vktc::encode_jpeg(img, internal_options(c.s), ref, f, err)) << err;
            EXPECT_TRUE(jpg == ref) << "C API " << jpg.size() << " bytes, whole-frame encoder " << ref.size();
            peer::Coefs p;
            ASSERT_TRUE(peer::read_coefficients(jpg, p, err)) << err;
            EXPECT_EQ(p.warnings, 0) << err;
            expect_same_coefficients(f, p);
            const bool gray = c.channels == 1 || c.s.grayscale;
            EXPECT_EQ(p.colorSpace, c.channels == 4 ? JCS_YCCK : gray ? JCS_GRAYSCALE : JCS_YCbCr);
        }
}

// Every RGB-family format (filler bytes ignored) and any row pitch give the
// bytes of packed RGB; row-by-row input in any counts gives the bytes of the
// whole-image call.
TEST(EncodeApi, FormatsPitchesAndRowCountsGiveTheSameFile) {
    const vktc::Image img = peer::make_image(61, 43, 3, 21);
    for (const Settings& s : {S(75, VKTC_SAMP_420), S(90, VKTC_SAMP_422, 1), S(80, VKTC_SAMP_444, 0, 1, 1),
                              S(75, VKTC_SAMP_420, 0, 0, 0, 0, 1)}) {
        SCOPED_TRACE(enc::describe(s));
        const std::vector<uint8_t> ref = enc::encode(img, s);
        ASSERT_FALSE(ref.empty());
        for (int format : {VKTC_PF_BGR, VKTC_PF_RGBX, VKTC_PF_BGRX, VKTC_PF_XRGB, VKTC_PF_XBGR}) {
            SCOPED_TRACE("format " + std::to_string(format));
            const std::vector<uint8_t> px = enc::repack(img, format);
            EXPECT_TRUE(enc::encode(px.data(), img.width, img.height, 0, format, s) == ref);
            // The same rows 7 bytes apart beyond their width.
            const size_t row = px.size() / size_t(img.height), pitch = row + 7;
            std::vector<uint8_t> padded(pitch * size_t(img.height), 0xA5);
            for (int y = 0; y < img.height; ++y) std::memcpy(&padded[y * pitch], &px[y * row], row);
            EXPECT_TRUE(enc::encode(padded.data(), img.width, img.height, pitch, format, s) == ref);
        }
        for (int chunk : {1, 5, 16, 17, 1000}) {
            SCOPED_TRACE("rows of " + std::to_string(chunk));
            enc::EncoderPtr e;
            enc::apply(e, s);
            ASSERT_EQ(vktcEncoderStart(e, img.width, img.height, VKTC_PF_RGB), VKTC_OK);
            const size_t row = size_t(img.width) * 3;
            for (int y = 0; y < img.height; y += chunk)
                ASSERT_EQ(vktcEncoderWriteRows(e, &img.pixels[y * row], row, std::min(chunk, img.height - y)), VKTC_OK)
                    << vktcEncoderMessage(e);
            ASSERT_EQ(vktcEncoderFinish(e), VKTC_OK) << vktcEncoderMessage(e);
            const uint8_t* d;
            size_t n;
            ASSERT_EQ(vktcEncoderGetOutput(e, &d, &n), VKTC_OK);
            EXPECT_TRUE(std::vector<uint8_t>(d, d + n) == ref);
        }
    }
}

// CMYK input (PAM's convention, 255 = full ink) is stored inverted as
// Adobe writers store it: libjpeg decodes the stored values to 255 - ink,
// and djpeg, which shows Adobe CMYK as RGB = (255 - C)(255 - K) / 255 and so
// on, shows the inks of the input.
TEST(EncodeApi, CmykIsStoredInvertedAsAdobeWritersDo) {
    const vktc::Image img = peer::make_image(40, 24, 4, 3);
    const std::vector<uint8_t> jpg = enc::encode(img, S(95, VKTC_SAMP_444));
    ASSERT_FALSE(jpg.empty());
    vktc::Image raw;
    std::string err;
    ASSERT_TRUE(peer::decode_pixels(jpg, raw, err)) << err;
    vktc::Image inv = raw;
    for (auto& v : inv.pixels) v = uint8_t(255 - v);
    EXPECT_GE(vktc::psnr(inv, img), 30.0);
    EXPECT_LT(vktc::psnr(raw, img), 15.0);
    // The codec's decoder turns the Adobe storage back into PAM's CMYK.
    {
        vktcDecoder* dec = vktcDecoderCreate();
        ASSERT_EQ(vktcDecoderSetSource(dec, jpg.data(), jpg.size()), VKTC_OK);
        vktc::Image back = img;
        ASSERT_EQ(vktcDecoderDecodeImage(dec, VKTC_PF_CMYK, back.pixels.data(), 0), VKTC_OK)
            << vktcDecoderMessage(dec);
        vktcDecoderDestroy(dec);
        EXPECT_GE(vktc::psnr(back, img), 30.0);
    }

    const std::string d = peer::temp_dir();
    FILE* f = std::fopen((d + "/cmyk.jpg").c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(jpg.data(), 1, jpg.size(), f);
    std::fclose(f);
    ASSERT_EQ(peer::run("djpeg -pnm -outfile " + d + "/cmyk.ppm " + d + "/cmyk.jpg"), 0);
    vktc::Image shown;
    ASSERT_TRUE(vktc::read_image(d + "/cmyk.ppm", shown, err)) << err;
    vktc::Image expect;
    expect.width = img.width;
    expect.height = img.height;
    expect.channels = 3;
    for (size_t i = 0; i < size_t(img.width) * img.height; ++i) {
        const uint8_t* p = &img.pixels[i * 4];
        for (int c = 0; c < 3; ++c) expect.pixels.push_back(uint8_t((255 - p[c]) * (255 - p[3]) / 255));
    }
    EXPECT_GE(vktc::psnr(shown, expect), 30.0);
}

// Destinations: a callback gets the bytes of the memory output, a callback
// that stops ends the encode with VKTC_ERR_STOPPED, a file appears only when
// complete, and a file that cannot be written is VKTC_ERR_IO.
TEST(EncodeApi, Destinations) {
    const vktc::Image img = peer::make_image(300, 200, 3, 8);
    const Settings s = S(85, VKTC_SAMP_420);
    const std::vector<uint8_t> ref = enc::encode(img, s);
    struct Collect {
        std::vector<uint8_t> bytes;
        int calls = 0;
        int stopAt = -1;
    };
    auto sink = [](void* u, const void* d, size_t n) -> int {
        Collect* c = static_cast<Collect*>(u);
        if (c->calls++ == c->stopAt) return 1;
        c->bytes.insert(c->bytes.end(), static_cast<const uint8_t*>(d), static_cast<const uint8_t*>(d) + n);
        return 0;
    };
    {
        Collect c;
        enc::EncoderPtr e;
        enc::apply(e, s);
        ASSERT_EQ(vktcEncoderSetDestination(e, sink, &c), VKTC_OK);
        ASSERT_EQ(vktcEncoderEncodeImage(e, img.pixels.data(), img.width, 0, img.height, VKTC_PF_RGB), VKTC_OK);
        EXPECT_TRUE(c.bytes == ref);
        const uint8_t* d;
        size_t n;
        EXPECT_EQ(vktcEncoderGetOutput(e, &d, &n), VKTC_ERR_STATE);
        Collect stop;
        stop.stopAt = 0;
        ASSERT_EQ(vktcEncoderSetDestination(e, sink, &stop), VKTC_OK);
        EXPECT_EQ(vktcEncoderEncodeImage(e, img.pixels.data(), img.width, 0, img.height, VKTC_PF_RGB),
                  VKTC_ERR_STOPPED);
        EXPECT_TRUE(stop.bytes.empty());
    }
    const std::string dir = peer::temp_dir() + "/dest";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    {
        enc::EncoderPtr e;
        enc::apply(e, s);
        ASSERT_EQ(vktcEncoderSetDestinationFile(e, (dir + "/out.jpg").c_str()), VKTC_OK);
        ASSERT_EQ(vktcEncoderStart(e, img.width, img.height, VKTC_PF_RGB), VKTC_OK);
        ASSERT_EQ(vktcEncoderWriteRows(e, img.pixels.data(), size_t(img.width) * 3, 100), VKTC_OK);
        struct stat st;
        EXPECT_NE(stat((dir + "/out.jpg").c_str(), &st), 0) << "file visible before it is complete";
        ASSERT_EQ(vktcEncoderWriteRows(e, &img.pixels[size_t(img.width) * 300], size_t(img.width) * 3, 100),
                  VKTC_OK);
        ASSERT_EQ(vktcEncoderFinish(e), VKTC_OK) << vktcEncoderMessage(e);
        EXPECT_TRUE(peer::slurp(dir + "/out.jpg") == ref);
        // An encode that is abandoned leaves nothing behind.
        ASSERT_EQ(vktcEncoderSetDestinationFile(e, (dir + "/half.jpg").c_str()), VKTC_OK);
        ASSERT_EQ(vktcEncoderStart(e, img.width, img.height, VKTC_PF_RGB), VKTC_OK);
        ASSERT_EQ(vktcEncoderWriteRows(e, img.pixels.data(), size_t(img.width) * 3, 10), VKTC_OK);
        EXPECT_EQ(vktcEncoderFinish(e), VKTC_ERR_STATE);
        ASSERT_EQ(vktcEncoderSetDestinationFile(e, (dir + "/none/x.jpg").c_str()), VKTC_OK);
        EXPECT_EQ(vktcEncoderEncodeImage(e, img.pixels.data(), img.width, 0, img.height, VKTC_PF_RGB), VKTC_ERR_IO);
        EXPECT_NE(std::string(vktcEncoderMessage(e)).find("none/x.jpg"), std::string::npos) << vktcEncoderMessage(e);
    }
    ASSERT_EQ(peer::run("test $(ls " + dir + " | wc -l) -eq 1"), 0) << "temporary files left in " << dir;
}

// Extra segments in the order added, after the JFIF marker, and an ICC
// profile in APP2 chunks that libjpeg reassembles to the same bytes.
TEST(EncodeApi, MarkersAndIccProfile) {
    const vktc::Image img = peer::make_image(32, 16, 3, 4);
    for (size_t iccSize : {size_t(0), size_t(3000), size_t(150000)}) {
        SCOPED_TRACE("ICC of " + std::to_string(iccSize));
        std::vector<uint8_t> icc(iccSize);
        for (size_t i = 0; i < iccSize; ++i) icc[i] = uint8_t(i * 7 + (i >> 9));
        enc::EncoderPtr e;
        const char comment[] = "made by the encoder test";
        const uint8_t app1[] = {'E', 'x', 'i', 'f', 0, 0, 1, 2, 3};
        ASSERT_EQ(vktcEncoderAddMarker(e, 0xFE, comment, sizeof comment - 1), VKTC_OK);
        ASSERT_EQ(vktcEncoderAddMarker(e, 0xE1, app1, sizeof app1), VKTC_OK);
        ASSERT_EQ(vktcEncoderSetICC(e, icc.data(), icc.size()), VKTC_OK);
        ASSERT_EQ(vktcEncoderEncodeImage(e, img.pixels.data(), img.width, 0, img.height, VKTC_PF_RGB), VKTC_OK);
        const uint8_t* d;
        size_t n;
        ASSERT_EQ(vktcEncoderGetOutput(e, &d, &n), VKTC_OK);

        jpeg_decompress_struct cinfo;
        jpeg_error_mgr jerr;
        cinfo.err = jpeg_std_error(&jerr);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, d, static_cast<unsigned long>(n));
        jpeg_save_markers(&cinfo, JPEG_COM, 0xFFFF);
        for (int m = 0; m < 16; ++m) jpeg_save_markers(&cinfo, JPEG_APP0 + m, 0xFFFF);
        ASSERT_EQ(jpeg_read_header(&cinfo, TRUE), JPEG_HEADER_OK);
        std::vector<int> order;
        for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next) order.push_back(m->marker);
        const size_t chunks = (iccSize + 65518) / 65519;
        std::vector<int> expect = {0xE0};
        for (size_t i = 0; i < chunks; ++i) expect.push_back(0xE2);
        expect.push_back(0xFE);
        expect.push_back(0xE1);
        EXPECT_EQ(order, expect);
        JOCTET* got = nullptr;
        unsigned int gotSize = 0;
        const boolean have = jpeg_read_icc_profile(&cinfo, &got, &gotSize);
        EXPECT_EQ(have != 0, iccSize > 0);
        if (have) {
            EXPECT_TRUE(std::vector<uint8_t>(got, got + gotSize) == icc);
        }
        free(got);
        for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next) {
            if (m->marker == JPEG_COM) {
                EXPECT_EQ(std::string(reinterpret_cast<char*>(m->data), m->data_length), comment);
            }
        }
        EXPECT_EQ(jerr.num_warnings, 0);
        jpeg_destroy_decompress(&cinfo);

        // The codec's own decoder gives the profile and the segments back.
        vktcDecoder* dec = vktcDecoderCreate();
        ASSERT_EQ(vktcDecoderSet(dec, VKTC_SAVE_MARKERS, VKTC_COPY_ALL), VKTC_OK);
        ASSERT_EQ(vktcDecoderSetSource(dec, d, n), VKTC_OK);
        vktcInfo info;
        ASSERT_EQ(vktcDecoderReadHeader(dec, &info), VKTC_OK) << vktcDecoderMessage(dec);
        const uint8_t* p = nullptr;
        size_t ps = 0;
        ASSERT_EQ(vktcDecoderGetICC(dec, &p, &ps), VKTC_OK);
        EXPECT_EQ(ps, iccSize);
        if (ps == iccSize && ps > 0) {
            EXPECT_TRUE(std::vector<uint8_t>(p, p + ps) == icc);
        }
        std::vector<int> codes;
        for (int i = 0; i < vktcDecoderMarkerCount(dec); ++i) {
            int code;
            ASSERT_EQ(vktcDecoderGetMarker(dec, i, &code, &p, &ps), VKTC_OK);
            codes.push_back(code);
        }
        EXPECT_EQ(codes, expect);
        vktcDecoderDestroy(dec);
    }
}

// Memory that must be held whole (the coefficients of a progressive or
// optimised file) is bounded by VKTC_MAX_MEMORY; a sequential file streams in
// memory that grows with the width only and passes under the same bound.
TEST(EncodeApi, MemoryLimit) {
    const int w = 1024, h = 1024;
    std::vector<uint8_t> gray(size_t(w) * h);
    for (size_t i = 0; i < gray.size(); ++i) gray[i] = uint8_t((i * 31) ^ (i >> 10));
    for (int prog = 0; prog < 2; ++prog)
        for (int opt = 0; opt < 2; ++opt) {
            SCOPED_TRACE("progressive " + std::to_string(prog) + " optimize " + std::to_string(opt));
            enc::EncoderPtr e;
            ASSERT_EQ(vktcEncoderSet(e, VKTC_MAX_MEMORY, 1 << 20), VKTC_OK);
            ASSERT_EQ(vktcEncoderSet(e, VKTC_PROGRESSIVE, prog), VKTC_OK);
            ASSERT_EQ(vktcEncoderSet(e, VKTC_OPTIMIZE, opt), VKTC_OK);
            const int st = vktcEncoderEncodeImage(e, gray.data(), w, 0, h, VKTC_PF_GRAY);
            if (prog || opt) {
                EXPECT_EQ(st, VKTC_ERR_LIMIT);
                EXPECT_NE(std::string(vktcEncoderMessage(e)).find("memory limit"), std::string::npos);
            } else {
                EXPECT_EQ(st, VKTC_OK) << vktcEncoderMessage(e);
            }
        }
}

// Argument and state checks: a failed call changes nothing and says why.
TEST(EncodeApi, ArgumentAndStateChecks) {
    const uint8_t px[4 * 4 * 4] = {};
    EXPECT_EQ(vktcEncoderSet(nullptr, VKTC_QUALITY, 50), VKTC_ERR_ARGUMENT);
    EXPECT_EQ(vktcEncoderEncodeImage(nullptr, px, 4, 0, 4, VKTC_PF_RGB), VKTC_ERR_ARGUMENT);
    vktcEncoderDestroy(nullptr);
    enc::EncoderPtr e;
    struct {
        int param;
        int64_t value;
    } bad[] = {{VKTC_QUALITY, 0},        {VKTC_QUALITY, 101},     {VKTC_SUBSAMP, 3},   {VKTC_PROGRESSIVE, 2},
               {VKTC_RESTART_ROWS, -1},  {VKTC_RESTART_MCUS, 65536}, {VKTC_THREADS, -1}, {VKTC_MAX_MEMORY, 0},
               {VKTC_STRICT, 1},         {12345, 0}};
    for (const auto& b : bad) {
        EXPECT_EQ(vktcEncoderSet(e, b.param, b.value), VKTC_ERR_ARGUMENT) << b.param << " = " << b.value;
        EXPECT_STRNE(vktcEncoderMessage(e), "");
    }
    EXPECT_EQ(vktcEncoderGet(e, VKTC_QUALITY), 75);
    EXPECT_EQ(vktcEncoderGet(e, VKTC_SUBSAMP), VKTC_SAMP_420);
    EXPECT_EQ(vktcEncoderGet(e, VKTC_THREADS), 1);
    EXPECT_EQ(vktcEncoderEncodeImage(e, nullptr, 4, 0, 4, VKTC_PF_RGB), VKTC_ERR_ARGUMENT);
    EXPECT_EQ(vktcEncoderEncodeImage(e, px, 0, 0, 4, VKTC_PF_RGB), VKTC_ERR_ARGUMENT);
    EXPECT_EQ(vktcEncoderEncodeImage(e, px, 4, 0, 4, 8), VKTC_ERR_ARGUMENT);
    EXPECT_EQ(vktcEncoderEncodeImage(e, px, 4, 11, 4, VKTC_PF_RGB), VKTC_ERR_ARGUMENT);  // pitch below a row
    EXPECT_EQ(vktcEncoderEncodeImage(e, px, 70000, 0, 1, VKTC_PF_GRAY), VKTC_ERR_ARGUMENT);
    EXPECT_EQ(vktcEncoderAddMarker(e, 0xDB, px, 4), VKTC_ERR_ARGUMENT);
    EXPECT_EQ(vktcEncoderAddMarker(e, 0xE1, nullptr, 4), VKTC_ERR_ARGUMENT);
    EXPECT_EQ(vktcEncoderSetDestinationFile(e, ""), VKTC_ERR_ARGUMENT);
    EXPECT_EQ(vktcEncoderWriteRows(e, px, 12, 1), VKTC_ERR_STATE);
    EXPECT_EQ(vktcEncoderFinish(e), VKTC_ERR_STATE);
    ASSERT_EQ(vktcEncoderSet(e, VKTC_GRAYSCALE, 1), VKTC_OK);
    EXPECT_EQ(vktcEncoderEncodeImage(e, px, 4, 0, 4, VKTC_PF_CMYK), VKTC_ERR_UNSUPPORTED);
    ASSERT_EQ(vktcEncoderSet(e, VKTC_GRAYSCALE, 0), VKTC_OK);
    ASSERT_EQ(vktcEncoderStart(e, 4, 4, VKTC_PF_RGB), VKTC_OK);
    EXPECT_EQ(vktcEncoderSet(e, VKTC_QUALITY, 50), VKTC_ERR_STATE);
    EXPECT_EQ(vktcEncoderStart(e, 4, 4, VKTC_PF_RGB), VKTC_ERR_STATE);
    EXPECT_EQ(vktcEncoderWriteRows(e, px, 12, 5), VKTC_ERR_ARGUMENT);  // more rows than the image
    ASSERT_EQ(vktcEncoderWriteRows(e, px, 12, 4), VKTC_OK);
    ASSERT_EQ(vktcEncoderFinish(e), VKTC_OK);
    const uint8_t* d;
    size_t n;
    ASSERT_EQ(vktcEncoderGetOutput(e, &d, &n), VKTC_OK);
    EXPECT_GT(n, 100u);
}

}  // namespace

namespace {

// Files from coefficients: what vktcDecoderReadCoefficients gives, written
// back with other settings, is read by libjpeg with the same coefficients;
// coefficients built by hand (16-bit quantizers) likewise.
TEST(EncodeApi, WriteCoefficientsKeepsEveryCoefficient) {
    const std::string d = peer::temp_dir();
    const vktc::Image img = peer::make_image(83, 61, 3, 17);
    ASSERT_TRUE(peer::write_ppm(d + "/wc.ppm", img));
    for (const char* args : {"-quality 80", "-quality 90 -sample 1x1 -progressive", "-grayscale -quality 70",
                             "-quality 8 -sample 2x1"}) {
        SCOPED_TRACE(args);
        ASSERT_EQ(peer::run(std::string("cjpeg ") + args + " -outfile " + d + "/wc.jpg " + d + "/wc.ppm"), 0);
        const std::vector<uint8_t> src = peer::slurp(d + "/wc.jpg");
        peer::Coefs ref;
        std::string err;
        ASSERT_TRUE(peer::read_coefficients(src, ref, err)) << err;
        vktcDecoder* dec = vktcDecoderCreate();
        ASSERT_EQ(vktcDecoderSetSource(dec, src.data(), src.size()), VKTC_OK);
        vktcCoefficients* c = nullptr;
        ASSERT_EQ(vktcDecoderReadCoefficients(dec, &c), VKTC_OK) << vktcDecoderMessage(dec);
        vktcDecoderDestroy(dec);
        for (const Settings& s : {S(75, 0), S(75, 0, 1), S(75, 0, 0, 1, 1), S(75, 0, 1, 0, 0, 4)}) {
            SCOPED_TRACE(enc::describe(s));
            enc::EncoderPtr e;
            enc::apply(e, s);
            ASSERT_EQ(vktcEncoderWriteCoefficients(e, c), VKTC_OK) << vktcEncoderMessage(e);
            const uint8_t* out;
            size_t n;
            ASSERT_EQ(vktcEncoderGetOutput(e, &out, &n), VKTC_OK);
            peer::Coefs back;
            ASSERT_TRUE(peer::read_coefficients(std::vector<uint8_t>(out, out + n), back, err)) << err;
            EXPECT_EQ(back.warnings, 0) << err;
            EXPECT_EQ(back.progressive, s.progressive != 0);
            ASSERT_EQ(back.comps.size(), ref.comps.size());
            for (size_t k = 0; k < ref.comps.size(); ++k) {
                EXPECT_TRUE(back.comps[k].coef == ref.comps[k].coef) << "component " << k;
                for (int q = 0; q < 64; ++q) ASSERT_EQ(back.qt[back.comps[k].tq][q], ref.qt[ref.comps[k].tq][q]);
            }
        }
        vktcCoefficientsFree(c);
    }

    // By hand: a gray frame with quantizers up to 32767 and a ramp of
    // coefficients.
    const int h[1] = {1}, v[1] = {1};
    vktcCoefficients* c = nullptr;
    ASSERT_EQ(vktcCoefficientsCreate(20, 12, 1, h, v, &c), VKTC_OK);
    c->quantDefined[0] = 1;
    for (int k = 0; k < 64; ++k) c->quant[0][k] = uint16_t(k == 0 ? 8 : 300 + 500 * k);
    const int blocks = c->comp[0].blocksWide * c->comp[0].blocksHigh;
    for (int b = 0; b < blocks; ++b)
        for (int k = 0; k < 64; k += 9) c->comp[0].coef[b * 64 + k] = int16_t((b * 7 + k) % 11 - 5);
    enc::EncoderPtr e;
    ASSERT_EQ(vktcEncoderWriteCoefficients(e, c), VKTC_OK) << vktcEncoderMessage(e);
    const uint8_t* out;
    size_t n;
    ASSERT_EQ(vktcEncoderGetOutput(e, &out, &n), VKTC_OK);
    const std::vector<uint8_t> file(out, out + n);
    EXPECT_EQ(file[2 + 4 + 14 + 4], 0x10) << "a 16-bit DQT";
    peer::Coefs back;
    std::string err;
    ASSERT_TRUE(peer::read_coefficients(file, back, err)) << err;
    EXPECT_EQ(back.warnings, 0) << err;
    EXPECT_TRUE(back.comps[0].coef == std::vector<int16_t>(c->comp[0].coef, c->comp[0].coef + blocks * 64));
    EXPECT_EQ(back.qt[0][63], 300 + 500 * 63);
    // Values 8-bit JPEG cannot code (a DC difference of 12 bits or more, an
    // AC value of 11 bits in a sequential scan) are refused as libjpeg
    // refuses them, with standard and with optimal tables; the counters and
    // optimal tables would take them and write a stream no decoder reads
    // back (a transcoder fuzz find: a damaged file whose DC values jump by
    // more than 32767 between blocks).
    for (int which = 0; which < 2; ++which) {
        vktcCoefficients* big = nullptr;
        ASSERT_EQ(vktcCoefficientsCreate(40, 8, 1, h, v, &big), VKTC_OK);
        big->quantDefined[0] = 1;
        for (int k = 0; k < 64; ++k) big->quant[0][k] = 1;
        if (which == 0) {
            big->comp[0].coef[0] = 2000;
            big->comp[0].coef[64] = -2100;  // a difference of 4100: 13 bits
        } else {
            big->comp[0].coef[64 + 5] = 1500;  // 11 bits
        }
        for (int prog = 0; prog < 2; ++prog)
            for (int opt = 0; opt < 2; ++opt) {
                SCOPED_TRACE("case " + std::to_string(which) + " progressive " + std::to_string(prog) +
                             " optimize " + std::to_string(opt));
                enc::EncoderPtr b;
                ASSERT_EQ(vktcEncoderSet(b, VKTC_PROGRESSIVE, prog), VKTC_OK);
                ASSERT_EQ(vktcEncoderSet(b, VKTC_OPTIMIZE, opt), VKTC_OK);
                if (which == 1 && prog) {
                    // The progression codes that value shifted by its point
                    // transform (375 after 2 bits), then its low bits: valid.
                    ASSERT_EQ(vktcEncoderWriteCoefficients(b, big), VKTC_OK) << vktcEncoderMessage(b);
                    const uint8_t* bo;
                    size_t bn;
                    ASSERT_EQ(vktcEncoderGetOutput(b, &bo, &bn), VKTC_OK);
                    peer::Coefs pb;
                    ASSERT_TRUE(peer::read_coefficients(std::vector<uint8_t>(bo, bo + bn), pb, err)) << err;
                    EXPECT_EQ(pb.comps[0].coef[64 + 5], 1500);
                    continue;
                }
                EXPECT_EQ(vktcEncoderWriteCoefficients(b, big), VKTC_ERR_DATA);
                EXPECT_NE(std::string(vktcEncoderMessage(b)).find("out of range"), std::string::npos)
                    << vktcEncoderMessage(b);
            }
        vktcCoefficientsFree(big);
    }
    // Inconsistent coefficients are refused before anything is written.
    c->comp[0].blocksWide = 2;
    EXPECT_EQ(vktcEncoderWriteCoefficients(e, c), VKTC_ERR_ARGUMENT);
    c->comp[0].blocksWide = 3;
    c->quant[0][5] = 32768;
    EXPECT_EQ(vktcEncoderWriteCoefficients(e, c), VKTC_ERR_ARGUMENT);
    EXPECT_EQ(vktcEncoderWriteCoefficients(e, nullptr), VKTC_ERR_ARGUMENT);
    vktcCoefficientsFree(c);
}

}  // namespace

#include <malloc.h>

namespace {

// A sequential file streams: the heap the encoder uses while it runs (the
// largest allocated total seen at every output callback, less what was in
// use before it started) is the same for a picture 16 times taller.
TEST(EncodeApi, StreamedEncodeMemoryDoesNotGrowWithHeight) {
    struct Probe {
        size_t base = 0, peak = 0, bytes = 0;
        static size_t in_use() {
            const struct mallinfo2 m = mallinfo2();
            return m.uordblks + m.hblkhd;
        }
    };
    auto sink = [](void* u, const void*, size_t n) -> int {
        Probe* p = static_cast<Probe*>(u);
        p->bytes += n;
        const size_t now = Probe::in_use();
        if (now > p->peak) p->peak = now;
        return 0;
    };
    const int w = 2000;
    std::vector<uint8_t> band(size_t(w) * 3 * 16);
    if (Probe::in_use() == 0) GTEST_SKIP() << "the allocator gives no mallinfo2 figures (a sanitizer build)";
    for (size_t i = 0; i < band.size(); ++i) band[i] = uint8_t((i * 2654435761u) >> 13);
    // With workers too, whose bands are coded apart and spliced: at most two
    // per worker in flight. (mallinfo2 sees the workers' own arenas only in
    // part, but any buffer of image size would be mapped and counted.)
    for (int threads : {1, 4}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        size_t used[2] = {};
        // (Workers take bands of up to four MCU rows, fewer on short images.)
        const int heights[2] = {threads == 1 ? 256 : 1024, 4096};
        for (int k = 0; k < 2; ++k) {
            Probe p;
            enc::EncoderPtr e;
            ASSERT_EQ(vktcEncoderSet(e, VKTC_THREADS, threads), VKTC_OK);
            ASSERT_EQ(vktcEncoderSetDestination(e, sink, &p), VKTC_OK);
            p.base = p.peak = Probe::in_use();
            ASSERT_EQ(vktcEncoderStart(e, w, heights[k], VKTC_PF_RGB), VKTC_OK);
            for (int y = 0; y < heights[k]; y += 16)
                ASSERT_EQ(vktcEncoderWriteRows(e, band.data(), size_t(w) * 3, 16), VKTC_OK);
            ASSERT_EQ(vktcEncoderFinish(e), VKTC_OK);
            EXPECT_GT(p.bytes, size_t(w) * heights[k] / 8);
            used[k] = p.peak - p.base;
        }
        EXPECT_LT(used[1], used[0] + used[0] / 4)
            << used[0] << " bytes at height " << heights[0] << ", " << used[1] << " at 4096";
        if (threads == 1) {
            EXPECT_LT(used[1], size_t(4) << 20);
        }
    }
}

}  // namespace
