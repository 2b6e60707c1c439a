// What djpeg reads beyond the plain files: 16-bit quantization tables,
// stray bytes between segments, Adobe CMYK and YCCK, and damaged
// entropy-coded data (bytes changed, cut at every restart interval, restart
// markers removed), which decodes with a warning (an error in strict mode,
// with nothing delivered) and pixels close to djpeg's for the same file.
// Header errors stay errors.
#include <gtest/gtest.h>
#include <setjmp.h>

#include <algorithm>
#include <cstring>

#include <jpeglib.h>

#include "decode_test_util.h"

namespace {

using dtest::cjpeg;
using dtest::decode;

// Offsets of the markers 0xFF `code` in the entropy-coded data of a file.
std::vector<size_t> find_markers(const std::vector<uint8_t>& d, int lo, int hi) {
    std::vector<size_t> at;
    for (size_t i = 2; i + 1 < d.size(); ++i)
        if (d[i] == 0xFF && d[i + 1] >= lo && d[i + 1] <= hi) at.push_back(i);
    return at;
}

size_t sos_data(const std::vector<uint8_t>& d) {
    const std::vector<size_t> s = find_markers(d, 0xDA, 0xDA);
    return s.empty() ? 0 : s[0] + 2 + (size_t(d[s[0] + 2]) << 8 | d[s[0] + 3]);
}

struct Outcome {
    dtest::Decoded lenient, strict;
    int djpegStatus = 0;
    double psnrVsDjpeg = 0;
};

Outcome run_both(const std::vector<uint8_t>& jpg, int format = VKTC_PF_RGB) {
    Outcome o;
    o.lenient = decode(jpg, format);
    o.strict = decode(jpg, format, 1, true);
    const std::vector<uint8_t> ref = dtest::djpeg(jpg, &o.djpegStatus);
    o.psnrVsDjpeg = dtest::psnr(o.lenient.pixels, ref);
    return o;
}

// A damaged file: a warning with one message by default, an error in strict
// mode with the caller's buffer untouched; djpeg warns too (exit status 2).
void expect_damaged(const Outcome& o, double minPsnr, const char* what) {
    EXPECT_EQ(o.lenient.status, VKTC_WARNING) << o.lenient.message;
    EXPECT_NE(o.lenient.message.find(what), std::string::npos) << o.lenient.message;
    EXPECT_EQ(o.strict.status, VKTC_ERR_DATA);
    EXPECT_EQ(o.strict.message, o.lenient.message);
    EXPECT_TRUE(std::all_of(o.strict.pixels.begin(), o.strict.pixels.end(), [](uint8_t v) { return v == 0xA5; }))
        << "strict mode delivered pixels";
    EXPECT_EQ(o.djpegStatus, 2) << "djpeg should warn about this file too";
    EXPECT_GE(o.psnrVsDjpeg, minPsnr);
}

TEST(DecodeDamaged, SixteenBitQuantizationTables) {
    // cjpeg writes 16-bit tables below about quality 25 (unless -baseline).
    for (const char* args : {"-quality 5", "-quality 2 -progressive", "-quality 8 -sample 1x1 -restart 1"}) {
        SCOPED_TRACE(args);
        const std::vector<uint8_t> jpg = cjpeg(args, 131, 67);
        const std::vector<size_t> dqt = find_markers(jpg, 0xDB, 0xDB);
        ASSERT_FALSE(dqt.empty());
        ASSERT_EQ(jpg[dqt[0] + 4] >> 4, 1) << "expected a 16-bit table";
        vktcDecoder* dec = vktcDecoderCreate();
        vktcDecoderSetSource(dec, jpg.data(), jpg.size());
        vktcCoefficients* c = nullptr;
        ASSERT_EQ(vktcDecoderReadCoefficients(dec, &c), VKTC_OK) << vktcDecoderMessage(dec);
        peer::Coefs p;
        std::string err;
        ASSERT_TRUE(peer::read_coefficients(jpg, p, err)) << err;
        bool above255 = false;
        for (int i = 0; i < c->components; ++i) {
            for (int k = 0; k < 64; ++k) {
                ASSERT_EQ(c->quant[c->comp[i].quantTable][k], p.qt[p.comps[size_t(i)].tq][k]);
                above255 |= c->quant[c->comp[i].quantTable][k] > 255;
            }
            ASSERT_TRUE(std::equal(p.comps[size_t(i)].coef.begin(), p.comps[size_t(i)].coef.end(), c->comp[i].coef));
        }
        EXPECT_TRUE(above255);
        vktcCoefficientsFree(c);
        vktcDecoderDestroy(dec);
        const dtest::Decoded d = decode(jpg, VKTC_PF_RGB);
        ASSERT_EQ(d.status, VKTC_OK) << d.message;
        EXPECT_GE(dtest::psnr(d.pixels, dtest::djpeg(jpg)), 38.0);
    }
    // An entry above 32767 is refused with a message that says so.
    std::vector<uint8_t> jpg = cjpeg("-quality 5", 16, 16);
    const size_t t = find_markers(jpg, 0xDB, 0xDB)[0] + 5;
    jpg[t + 2] = 0x80;
    jpg[t + 3] = 0x00;
    const dtest::Decoded d = decode(jpg, VKTC_PF_RGB);
    EXPECT_EQ(d.status, VKTC_ERR_UNSUPPORTED);
    EXPECT_NE(d.message.find("32767"), std::string::npos) << d.message;
}

TEST(DecodeDamaged, StrayBytesBetweenSegmentsAreSkippedWithAWarning) {
    const std::vector<uint8_t> clean = cjpeg("-quality 80 -sample 2x2", 50, 30);
    const dtest::Decoded want = decode(clean, VKTC_PF_RGB);
    ASSERT_EQ(want.status, VKTC_OK);
    const std::vector<size_t> dqt = find_markers(clean, 0xDB, 0xDB), sof = find_markers(clean, 0xC0, 0xC0);
    ASSERT_FALSE(dqt.empty());
    struct Place {
        size_t at;
        std::vector<uint8_t> bytes;
    } places[] = {{dqt[0], {0x00, 0x12, 0x34}},         // junk before a marker
                  {sof[0], {0x0D, 0x0A}},               // a line ending spliced in
                  {sof[0], {0x00, 0xFF, 0x00, 0xFF}}};  // junk with 0xFF in it, then fill
    for (const Place& p : places) {
        std::vector<uint8_t> jpg = clean;
        jpg.insert(jpg.begin() + long(p.at), p.bytes.begin(), p.bytes.end());
        const Outcome o = run_both(jpg);
        EXPECT_EQ(o.lenient.status, VKTC_WARNING);
        EXPECT_NE(o.lenient.message.find("extraneous bytes"), std::string::npos) << o.lenient.message;
        EXPECT_EQ(o.lenient.pixels, want.pixels);
        EXPECT_EQ(o.strict.status, VKTC_ERR_DATA);
        EXPECT_EQ(o.djpegStatus, 2);
    }
}

TEST(DecodeDamaged, CutAtEveryRestartInterval) {
    for (const char* args : {"-restart 1 -sample 2x2", "-restart 3B -sample 1x1", "-progressive -restart 1"}) {
        SCOPED_TRACE(args);
        const std::vector<uint8_t> jpg = cjpeg(args, 97, 61);
        const std::vector<size_t> rst = find_markers(jpg, 0xD0, 0xD7);
        ASSERT_GE(rst.size(), 3u);
        for (size_t i = 0; i < rst.size(); i += std::max<size_t>(1, rst.size() / 12)) {
            SCOPED_TRACE(i);
            const std::vector<uint8_t> cut(jpg.begin(), jpg.begin() + long(rst[i]));
            // libjpeg smooths the blocks of a progressive image whose AC
            // coefficients are missing; the codec leaves them flat.
            const bool progressive = std::string(args).find("progressive") != std::string::npos;
            expect_damaged(run_both(cut), progressive ? 0.0 : 30.0, "truncated");
        }
    }
}

TEST(DecodeDamaged, BytesChangedAndMarkersRemoved) {
    const std::vector<uint8_t> jpg = cjpeg("-restart 1 -sample 2x2 -quality 85", 160, 96);
    const std::vector<size_t> rst = find_markers(jpg, 0xD0, 0xD7);
    ASSERT_GE(rst.size(), 4u);
    const size_t data = sos_data(jpg);
    // Bytes changed in the middle of an interval: decoding goes wrong there
    // and resynchronises at the next marker.
    for (size_t k : {size_t(0), size_t(2)}) {
        std::vector<uint8_t> bad = jpg;
        const size_t from = k == 0 ? data : rst[k - 1] + 2;
        for (size_t i = from + 3; i < from + 9; ++i) bad[i] = uint8_t(bad[i] * 37 + 11) == 0xFF ? 0 : uint8_t(bad[i] * 37 + 11);
        const Outcome o = run_both(bad);
        // A wrong byte may well decode as valid (wrong) data; whatever
        // happens, the picture away from it is djpeg's.
        EXPECT_GE(o.psnrVsDjpeg, 30.0);
        EXPECT_GE(o.lenient.status, 0);
        EXPECT_EQ(o.lenient.pixels.size(), size_t(160 * 96 * 3));
    }
    // A restart marker removed, and two markers swapped.
    {
        std::vector<uint8_t> bad = jpg;
        bad.erase(bad.begin() + long(rst[1]), bad.begin() + long(rst[1] + 2));
        expect_damaged(run_both(bad), 30.0, "damaged data");
    }
    {
        std::vector<uint8_t> bad = jpg;
        std::swap(bad[rst[1] + 1], bad[rst[2] + 1]);
        expect_damaged(run_both(bad), 25.0, "damaged data");
    }
    // The EOI marker missing.
    {
        const std::vector<uint8_t> bad(jpg.begin(), jpg.end() - 2);
        const Outcome o = run_both(bad);
        EXPECT_EQ(o.lenient.status, VKTC_OK) << "a sequential file needs no EOI to be complete";
        EXPECT_EQ(o.lenient.pixels, decode(jpg, VKTC_PF_RGB).pixels);
    }
}

TEST(DecodeDamaged, HeaderErrorsStayErrors) {
    const std::vector<uint8_t> jpg = cjpeg("-quality 80", 40, 24);
    struct Bad {
        const char* name;
        std::vector<uint8_t> data;
        int status;
    };
    std::vector<Bad> bad;
    bad.push_back({"no SOI", std::vector<uint8_t>(jpg.begin() + 2, jpg.end()), VKTC_ERR_FORMAT});
    {
        std::vector<uint8_t> d = jpg;
        const size_t dht = find_markers(d, 0xC4, 0xC4)[0];
        d.erase(d.begin() + long(dht), d.begin() + long(dht + 2 + (size_t(d[dht + 2]) << 8 | d[dht + 3])));
        bad.push_back({"missing Huffman table", d, VKTC_ERR_FORMAT});
    }
    {
        std::vector<uint8_t> d = jpg;
        d[find_markers(d, 0xC0, 0xC0)[0] + 1] = 0xC3;
        bad.push_back({"lossless", d, VKTC_ERR_UNSUPPORTED});
        d[find_markers(d, 0xC3, 0xC3)[0] + 1] = 0xC9;
        bad.push_back({"arithmetic", d, VKTC_ERR_UNSUPPORTED});
    }
    {
        std::vector<uint8_t> d = jpg;
        d[find_markers(d, 0xC0, 0xC0)[0] + 4] = 12;
        bad.push_back({"12-bit", d, VKTC_ERR_UNSUPPORTED});
    }
    {
        // A 300-byte file that declares 65535 x 65535 pixels.
        std::vector<uint8_t> d = jpg;
        const size_t sof = find_markers(d, 0xC0, 0xC0)[0];
        d[sof + 5] = d[sof + 6] = d[sof + 7] = d[sof + 8] = 0xFF;
        d.resize(std::min<size_t>(d.size(), 300));
        bad.push_back({"huge frame in a small file", d, VKTC_ERR_FORMAT});
    }
    bad.push_back({"cut inside the header", std::vector<uint8_t>(jpg.begin(), jpg.begin() + 100), VKTC_ERR_FORMAT});
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        const dtest::Decoded d = decode(b.data, VKTC_PF_RGB);
        EXPECT_EQ(d.status, b.status) << d.message;
        EXPECT_FALSE(d.message.empty());
        EXPECT_TRUE(std::all_of(d.pixels.begin(), d.pixels.end(), [](uint8_t v) { return v == 0xA5; }));
    }
}

// Adobe files store CMYK inverted (255 = no ink). libjpeg hands the stored
// values through; the codec gives PAM's CMYK (255 = full ink).
struct JErr {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

std::vector<uint8_t> libjpeg_cmyk(const std::vector<uint8_t>& stored, int w, int h, J_COLOR_SPACE space) {
    jpeg_compress_struct c;
    JErr e;
    c.err = jpeg_std_error(&e.pub);
    e.pub.error_exit = [](j_common_ptr p) { longjmp(reinterpret_cast<JErr*>(p->err)->jump, 1); };
    unsigned char* out = nullptr;
    unsigned long size = 0;
    if (setjmp(e.jump)) {
        jpeg_destroy_compress(&c);
        return {};
    }
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = JDIMENSION(w);
    c.image_height = JDIMENSION(h);
    c.input_components = 4;
    c.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&c);
    jpeg_set_colorspace(&c, space);
    jpeg_set_quality(&c, 95, TRUE);
    for (int i = 0; i < 4; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(&stored[size_t(c.next_scanline) * w * 4]);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<uint8_t> r(out, out + size);
    free(out);
    return r;
}

TEST(DecodeDamaged, AdobeCmykAndYcckDecodeToInk) {
    const int w = 53, h = 37;
    const vktc::Image ink = peer::make_image(w, h, 4, 9);
    std::vector<uint8_t> stored(ink.pixels.size());
    for (size_t i = 0; i < stored.size(); ++i) stored[i] = uint8_t(255 - ink.pixels[i]);
    for (J_COLOR_SPACE space : {JCS_CMYK, JCS_YCCK}) {
        SCOPED_TRACE(space == JCS_CMYK ? "CMYK" : "YCCK");
        const std::vector<uint8_t> jpg = libjpeg_cmyk(stored, w, h, space);
        ASSERT_FALSE(jpg.empty());
        const dtest::Decoded d = decode(jpg, VKTC_PF_CMYK);
        ASSERT_EQ(d.status, VKTC_OK) << d.message;
        EXPECT_GE(dtest::psnr(d.pixels, ink.pixels), 33.0);
        // libjpeg's own decode gives the stored (inverted) values.
        vktc::Image theirs;
        std::string err;
        ASSERT_TRUE(peer::decode_pixels(jpg, theirs, err)) << err;
        std::vector<uint8_t> inverted(theirs.pixels.size());
        for (size_t i = 0; i < inverted.size(); ++i) inverted[i] = uint8_t(255 - theirs.pixels[i]);
        EXPECT_GE(dtest::psnr(d.pixels, inverted), 40.0);
        // As RGB: light through the inks, (255 - C) (255 - K) / 255.
        const dtest::Decoded rgb = decode(jpg, VKTC_PF_RGB);
        ASSERT_EQ(rgb.status, VKTC_OK);
        std::vector<uint8_t> want(size_t(w) * h * 3);
        for (size_t i = 0; i < size_t(w) * h; ++i)
            for (int k = 0; k < 3; ++k)
                want[i * 3 + k] = uint8_t(((255 - d.pixels[i * 4 + k]) * (255 - d.pixels[i * 4 + 3]) + 127) / 255);
        EXPECT_EQ(rgb.pixels, want);
    }
}

}  // namespace
