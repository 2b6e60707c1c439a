// Faults the transcode fuzz target (fuzz/transcode_fuzz.cpp) found, each with
// the input that showed it (tests/codec/fixtures/fuzz_*.jpg, the fuzzer's
// files without their two option bytes) and, where it helps, a file made
// by hand that shows the same thing:
//   - a quantization table with an entry of 0 (libjpeg reads it, jpegtran
//     copies it) made the transcode fail as a bad argument;
//   - a JFIF segment after the frame header turned an RGB file into a YCbCr
//     one on transcode (the colours changed): first through the colour
//     space, taken from every segment of the file, then (with --copy all)
//     through the copy of that segment, written before the frame;
//   - a component that no scan carries, whose table the file never defines,
//     was refused as a bad argument rather than as a damaged file (and with
//     grayscale output, for a chroma component, also after the check that
//     looked at the luminance only).
// (Its fourth find, coefficients beyond 8-bit JPEG's range written with
// optimal tables, was found by the codec's own transcode target as well; its
// test is in encode_api_test.cpp.)
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "jpeg_peer.h"
#include "vktcodec.h"

namespace {

std::vector<uint8_t> fixture(const std::string& name) {
    std::string dir = __FILE__;
    dir.erase(dir.find_last_of('/') + 1);
    std::vector<uint8_t> d = peer::slurp(dir + "fixtures/" + name);
    EXPECT_FALSE(d.empty()) << name;
    return d;
}

struct Transcoded {
    int status = 0;
    std::string message;
    std::vector<uint8_t> out;
};

Transcoded transcode(const std::vector<uint8_t>& in, const vktcTranscodeOptions& o) {
    Transcoded t;
    uint8_t* out = nullptr;
    size_t n = 0;
    char msg[256] = "";
    t.status = vktcTranscode(in.data(), in.size(), &o, nullptr, nullptr, &out, &n, msg, sizeof msg);
    t.message = msg;
    if (t.status >= 0) t.out.assign(out, out + n);
    vktcFree(out);
    return t;
}

vktcTranscodeOptions defaults() {
    vktcTranscodeOptions o;
    vktcTranscodeDefaults(&o);
    return o;
}

struct Read {
    int status = 0;
    vktcCoefficients* c = nullptr;
    ~Read() { vktcCoefficientsFree(c); }
};

void read_coefficients(const std::vector<uint8_t>& jpg, bool strict, Read& r) {
    vktcDecoder* dec = vktcDecoderCreate();
    vktcDecoderSet(dec, VKTC_STRICT, strict);
    vktcDecoderSetSource(dec, jpg.data(), jpg.size());
    r.status = vktcDecoderReadCoefficients(dec, &r.c);
    vktcDecoderDestroy(dec);
}

std::vector<uint8_t> jpegtran(const std::vector<uint8_t>& in, const std::string& args, int* rc) {
    static int n = 0;
    const std::string a = peer::temp_dir() + "/regress_in" + std::to_string(n) + ".jpg";
    const std::string b = peer::temp_dir() + "/regress_out" + std::to_string(n++) + ".jpg";
    FILE* f = std::fopen(a.c_str(), "wb");
    EXPECT_TRUE(f);
    if (!f) return {};
    std::fwrite(in.data(), 1, in.size(), f);
    std::fclose(f);
    *rc = peer::run("jpegtran " + args + " -outfile '" + b + "' '" + a + "' 2>/dev/null");
    return peer::slurp(b);
}

TEST(TranscodeRegress, QuantizationEntryOfZeroIsCopiedAsJpegtranCopiesIt) {
    const std::vector<uint8_t> in = fixture("fuzz_quant_zero.jpg");
    Read src;
    read_coefficients(in, false, src);
    ASSERT_GE(src.status, 0);
    bool zero = false;
    for (int t = 0; t < 4; ++t)
        for (int k = 0; k < 64; ++k) zero |= src.c->quantDefined[t] && src.c->quant[t][k] == 0;
    ASSERT_TRUE(zero) << "the fixture should hold a quantization entry of 0";
    const Transcoded t = transcode(in, defaults());
    // Stray bytes between two segments and a missing restart marker: a
    // warning, and the file is written.
    ASSERT_EQ(t.status, VKTC_WARNING) << t.message;
    // jpegtran writes the same tables, the 0 included. (Not the same bytes:
    // where the restart marker is missing it decodes the zero bits that
    // follow as data, and the codec fills the interval with zeros.)
    int rc = 0;
    peer::Coefs theirs, ours;
    std::string err;
    ASSERT_TRUE(peer::read_coefficients(jpegtran(in, "-copy comments", &rc), theirs, err)) << err;
    EXPECT_EQ(rc, 2) << "jpegtran warns and writes the file";
    ASSERT_TRUE(peer::read_coefficients(t.out, ours, err)) << err;
    EXPECT_EQ(ours.warnings, 0);
    ASSERT_EQ(ours.comps.size(), size_t(src.c->components));
    for (int i = 0; i < src.c->components; ++i) {
        const vktcComponent& a = src.c->comp[i];
        SCOPED_TRACE(i);
        for (int k = 0; k < 64; ++k) {
            EXPECT_EQ(ours.qt[ours.comps[size_t(i)].tq][k], src.c->quant[a.quantTable][k]);
            EXPECT_EQ(ours.qt[ours.comps[size_t(i)].tq][k], theirs.qt[theirs.comps[size_t(i)].tq][k]);
        }
        // libjpeg reads back the coefficients the codec read from the source.
        EXPECT_TRUE(ours.comps[size_t(i)].coef == std::vector<int16_t>(a.coef, a.coef + size_t(a.blocksWide) * a.blocksHigh * 64));
    }
}

TEST(TranscodeRegress, SegmentsAfterTheFrameDoNotChangeTheColourSpace) {
    // An RGB file (an Adobe marker with transform 0, or components named R,
    // G, B) with JFIF segments after its frame header: the transcoder took
    // the colour space from every segment in the file, or copied the JFIF
    // segments in front of the frame, and the written file read as YCbCr.
    auto pixels = [](const std::vector<uint8_t>& jpg) {
        vktcDecoder* dec = vktcDecoderCreate();
        vktcDecoderSetSource(dec, jpg.data(), jpg.size());
        vktcInfo info;
        std::vector<uint8_t> px;
        if (vktcDecoderReadHeader(dec, &info) >= 0) {
            px.resize(size_t(info.width) * info.height * 3);
            if (vktcDecoderDecodeImage(dec, VKTC_PF_RGB, px.data(), 0) < 0) px.clear();
        }
        vktcDecoderDestroy(dec);
        return px;
    };
    for (const char* name : {"fuzz_late_jfif.jpg", "fuzz_late_jfif_copied.jpg"}) {
        const std::vector<uint8_t> in = fixture(name);
        Read src;
        read_coefficients(in, false, src);
        ASSERT_GE(src.status, 0);
        ASSERT_EQ(src.c->colorSpace, VKTC_CS_RGB);
        const std::vector<uint8_t> a = pixels(in);
        ASSERT_FALSE(a.empty());
        for (int copy : {VKTC_COPY_NONE, VKTC_COPY_COMMENTS, VKTC_COPY_ALL}) {
            SCOPED_TRACE(std::string(name) + " copy " + std::to_string(copy));
            vktcTranscodeOptions o = defaults();
            o.copy = copy;
            const Transcoded t = transcode(in, o);
            ASSERT_GE(t.status, 0) << t.message;
            Read back;
            read_coefficients(t.out, true, back);
            ASSERT_EQ(back.status, VKTC_OK);
            EXPECT_EQ(back.c->colorSpace, VKTC_CS_RGB);
            // The same picture: the decoder gives the same pixels for both.
            EXPECT_TRUE(a == pixels(t.out));
        }
    }
}

TEST(TranscodeRegress, ComponentWithAnUndefinedTableIsADamagedFile) {
    // In the second file it is a chroma component: grayscale output, which
    // drops it, is refused as well, as jpegtran -grayscale refuses it.
    for (const char* name : {"fuzz_undefined_table.jpg", "fuzz_undefined_chroma_table.jpg"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> in = fixture(name);
        Read src;
        read_coefficients(in, false, src);
        ASSERT_GE(src.status, 0) << "the decoder fills the component that no scan carries";
        bool undefined = false;
        for (int i = 0; i < src.c->components; ++i) undefined |= !src.c->quantDefined[src.c->comp[i].quantTable];
        ASSERT_TRUE(undefined);
        for (int k = 0; k < 3; ++k) {
            vktcTranscodeOptions o = defaults();
            o.progressive = k == 1;
            o.grayscale = k == 2;
            const Transcoded t = transcode(in, o);
            EXPECT_EQ(t.status, VKTC_ERR_FORMAT) << k;
            EXPECT_NE(t.message.find("is not defined"), std::string::npos) << t.message;
        }
    }
}

}  // namespace
