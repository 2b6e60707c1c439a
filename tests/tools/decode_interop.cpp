// Files made by libjpeg-turbo's cjpeg and jpegtran: the coefficients this
// codec decodes must equal jpeg_read_coefficients exactly, and the decoded
// pixels must stay close to `djpeg -dct int`.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "codec.h"
#include "coef_compare.h"
#include "jpeg_peer.h"

namespace {

using vktc::Image;

const std::string& dir() { return peer::temp_dir(); }

// Writes the test pictures once: RGB and gray at each size.
std::string source(int w, int h, int channels) {
    // The name carries size and channel count, the inputs that decide the picture, so cases that
    // need the same source share one file.
    const std::string path = dir() + "/src_" + std::to_string(w) + "x" + std::to_string(h) + "_" +
                             std::to_string(channels) + (channels == 1 ? ".pgm" : ".ppm");
    // An existing file is reused as it stands. The seed depends on the size alone, 17x9 giving 17
    // * 31 + 9 = 536, so writing it again would use the same arguments.
    std::ifstream probe(path);
    if (!probe) {
        // EXPECT rather than ASSERT, since gtest's fatal macros return without a value and cannot
        // be used in a function that returns a string.
        EXPECT_TRUE(peer::write_ppm(path, peer::make_image(w, h, channels, w * 31 + h)));
    }
    return path;
}

std::string script(const char* name, const char* text) {
    const std::string path = dir() + "/" + name;
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // cjpeg or jpegtran opens the path.
    std::ofstream(path) << text;
    return path;
}

// Running minimum, shared by the check_file calls in this process. It starts at 99, which is
// therefore the highest value that can be printed.
double g_minPsnr = 99.0;

// Decodes `jpg` both ways; returns our PSNR against djpeg -dct int.
void check_file(const std::string& jpg, double minPsnr) {
    // Adds the file name to failures below, including those raised inside
    // expect_same_coefficients.
    SCOPED_TRACE(jpg);
    const std::vector<uint8_t> data = peer::slurp(jpg);
    ASSERT_FALSE(data.empty());
    peer::Coefs p;
    std::string err;
    ASSERT_TRUE(peer::read_coefficients(data, p, err)) << err;
    vktc::Frame f;
    ASSERT_TRUE(vktc::read_jpeg(data.data(), data.size(), f, err)) << err;
    // A fatal failure in there returns only from that helper, so the pixel comparison below still
    // runs. In the same way an ASSERT in this function ends the check of one file, and the caller
    // goes on to the next.
    expect_same_coefficients(f, p);

    Image ours, ref;
    // Builds the pixels from the frame just compared, so a low PSNR with equal coefficients points
    // at the inverse transform, upsampling or colour conversion.
    ASSERT_TRUE(vktc::frame_to_image(f, ours, err)) << err;
    // djpeg writes PGM for a grayscale file and PPM for a colour one, so the extension follows our
    // channel count.
    const std::string ppm = jpg + (ours.channels == 1 ? ".pgm" : ".ppm");
    ASSERT_EQ(peer::run("djpeg -dct int -outfile '" + ppm + "' '" + jpg + "'"), 0);
    ASSERT_TRUE(vktc::read_image(ppm, ref, err)) << err;
    const double q = vktc::psnr(ours, ref);
    EXPECT_GE(q, minPsnr) << "PSNR against djpeg -dct int";
    g_minPsnr = std::min(g_minPsnr, q);
}

struct Case {
    const char* name;
    std::string args;  // cjpeg options
    int channels;
};

// The matrix: each option set at every size (1x1, 17x9, 227x149).
std::vector<Case> cases() {
    // A script entry reads components: first-last coefficient, Ah, Al. Luma AC is sent here
    // without its two lowest bits (Al 2) in bands 1-5 and 6-63, then refined over 1-63 from 2 to 1
    // and from 1 to 0.
    const std::string sa = script("sa.txt",
                                  "0,1,2: 0-0, 0, 1;\n0: 1-5, 0, 2;\n2: 1-63, 0, 1;\n1: 1-63, 0, 1;\n"
                                  "0: 6-63, 0, 2;\n0: 1-63, 2, 1;\n0,1,2: 0-0, 1, 0;\n2: 1-63, 1, 0;\n"
                                  "1: 1-63, 1, 0;\n0: 1-63, 1, 0;\n");
    // Splits the spectrum instead: DC at full precision in one scan per component, luma 1-9
    // complete at once, and luma 10-63 started at Al 3 and refined three times.
    const std::string sel = script("sel.txt",
                                   "0: 0-0, 0, 0;\n1: 0-0, 0, 0;\n2: 0-0, 0, 0;\n0: 1-9, 0, 0;\n"
                                   "2: 1-63, 0, 0;\n0: 10-63, 0, 3;\n1: 1-63, 0, 0;\n0: 10-63, 3, 2;\n"
                                   "0: 10-63, 2, 1;\n0: 10-63, 1, 0;\n");
    // Whole band 0-63 with Ah and Al 0 keeps the file sequential, but each component has its own
    // scan, so no scan is interleaved.
    const std::string seq = script("seq.txt", "0: 0-63, 0, 0;\n1: 0-63, 0, 0;\n2: 0-63, 0, 0;\n");
    // One component with differing depths: DC starts at Al 2 and takes two refinements, 1-2 takes
    // one and 3-63 takes three.
    const std::string gsa = script("gsa.txt",
                                   "0: 0-0, 0, 2;\n0: 1-2, 0, 1;\n0: 3-63, 0, 3;\n0: 0-0, 2, 1;\n"
                                   "0: 0-0, 1, 0;\n0: 3-63, 3, 2;\n0: 3-63, 2, 1;\n0: 1-2, 1, 0;\n0: 3-63, 1, 0;\n");
    // The last column picks the source picture, so "-grayscale" starts from RGB and "gray input"
    // from a PGM. At quality 10 libjpeg scales its base tables by 500%, which would turn an entry
    // of 99 into 495; -baseline caps entries at 255.
    std::vector<Case> c = {
        {"q10", "-quality 10 -baseline", 3},
        {"q50", "-quality 50", 3},
        {"q75", "-quality 75", 3},
        {"q90", "-quality 90", 3},
        {"q100", "-quality 100", 3},
        {"optimize", "-optimize -quality 85", 3},
        {"progressive", "-progressive", 3},
        {"progressive q100", "-progressive -quality 100 -sample 1x1", 3},
        {"scans successive approximation", "-scans " + sa, 3},
        {"scans spectral selection", "-scans " + sel + " -sample 2x1", 3},
        {"sequential multi-scan", "-scans " + seq, 3},
        {"restart rows", "-restart 2", 3},
        {"restart blocks", "-restart 5B -sample 2x1", 3},
        {"progressive restart", "-progressive -restart 1B -sample 1x2", 3},
        {"sample 1x1", "-sample 1x1", 3},
        {"sample 2x1", "-sample 2x1", 3},
        {"sample 2x2", "-sample 2x2", 3},
        {"sample 1x2", "-sample 1x2", 3},
        {"sample mixed", "-sample 2x1,1x2,1x1 -quality 90", 3},
        {"sample mixed progressive", "-sample 2x2,1x2,2x1 -progressive", 3},
        {"grayscale", "-grayscale", 3},
        {"RGB components (Adobe)", "-rgb -sample 2x1", 3},
        {"gray input", "-quality 60", 1},
        {"gray 2x2 progressive", "-sample 2x2 -progressive -restart 1", 1},
        {"gray scans", "-scans " + gsa, 1},
    };
    return c;
}

TEST(DecodeInterop, CjpegFilesGiveLibjpegCoefficients) {
    // 1x1 is nearly all padding. 17x9 goes one sample past a block edge both ways (2 * 8 + 1 and 8
    // + 1). 227x149 leaves 3 and 5 samples over in 16x16 MCUs.
    const int sizes[3][2] = {{1, 1}, {17, 9}, {227, 149}};
    // Numbers the outputs across cases and sizes, so that each keeps its own name: 25 cases at 3
    // sizes give c0.jpg to c74.jpg.
    int n = 0;
    for (const Case& c : cases())
        for (const auto& s : sizes) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(s[0]) + "x" + std::to_string(s[1]));
            const std::string in = source(s[0], s[1], c.channels);
            const std::string out = dir() + "/c" + std::to_string(n++) + ".jpg";
            // The options go in unquoted so that the shell splits them into separate arguments.
            ASSERT_EQ(peer::run("cjpeg " + c.args + " -outfile '" + out + "' '" + in + "'"), 0) << c.args;
            // Integer IDCT and colour rounding differ from libjpeg's by a unit
            // here and there; 40 dB is far below what that costs and far above
            // any misplaced block or wrong table.
            check_file(out, 40.0);
        }
    std::printf("lowest PSNR against djpeg -dct int over %d files: %.2f dB\n", n, g_minPsnr);
}

// jpegtran recodes the stored coefficients without quantizing again, so a single base file yields
// several entropy codings of the same picture.
TEST(DecodeInterop, JpegtranFilesGiveLibjpegCoefficients) {
    const std::string base = dir() + "/jt_base.jpg";
    const std::string in = source(227, 149, 3);
    ASSERT_EQ(peer::run("cjpeg -quality 80 -outfile '" + base + "' '" + in + "'"), 0);
    // DC goes out in three single-component scans and is refined in one interleaved scan. Chroma
    // AC is complete in one pass, luma AC in three.
    const std::string sa = script("jt_sa.txt",
                                  "0: 0-0, 0, 1;\n1: 0-0, 0, 1;\n2: 0-0, 0, 1;\n0: 1-63, 0, 2;\n1: 1-63, 0, 0;\n"
                                  "2: 1-63, 0, 0;\n0,1,2: 0-0, 1, 0;\n0: 1-63, 2, 1;\n0: 1-63, 1, 0;\n");
    // The null entry ends the loop below, so new options go before it.
    const char* opts[] = {"-progressive", "-optimize", "-restart 3B -optimize", "-restart 1", nullptr};
    int n = 0;
    for (int i = 0; opts[i]; ++i) {
        const std::string out = dir() + "/jt" + std::to_string(n++) + ".jpg";
        ASSERT_EQ(peer::run(std::string("jpegtran ") + opts[i] + " -outfile '" + out + "' '" + base + "'"), 0);
        check_file(out, 40.0);
    }
    const std::string out = dir() + "/jt_scans.jpg";
    ASSERT_EQ(peer::run("jpegtran -restart 2B -scans " + sa + " -outfile '" + out + "' '" + base + "'"), 0);
    check_file(out, 40.0);

    // Segments a decoder skips: a comment from wrjpgcom, and APP1/APP2
    // segments and fill bytes before a marker spliced in by hand.
    const std::string com = dir() + "/jt_com.jpg";
    ASSERT_EQ(peer::run("wrjpgcom -comment 'made by a test' '" + base + "' > '" + com + "'"), 0);
    check_file(com, 40.0);
    std::vector<uint8_t> d = peer::slurp(base);
    // A segment length counts its own two bytes: 8 covers the six bytes of "Exif" and two zeros, 4
    // covers AB CD. The last two FF bytes are fill, so the next marker starts with three FF in a
    // row.
    const uint8_t extra[] = {0xFF, 0xE1, 0x00, 0x08, 'E', 'x', 'i', 'f', 0, 0,
                             0xFF, 0xE2, 0x00, 0x04, 0xAB, 0xCD, 0xFF, 0xFF};
    // Offset 2 is just behind the SOI marker, which has no length field, so the inserted segments
    // come before the first one of the base file.
    d.insert(d.begin() + 2, extra, extra + sizeof extra);
    const std::string app = dir() + "/jt_app.jpg";
    std::string err;
    ASSERT_TRUE(vktc::write_file_atomic(app, d, err)) << err;
    check_file(app, 40.0);
}

// The standard Huffman tables of the encoder are the ones cjpeg writes.
TEST(DecodeInterop, StandardHuffmanTablesMatchCjpeg) {
    const std::string out = dir() + "/std.jpg";
    ASSERT_EQ(peer::run("cjpeg -outfile '" + out + "' '" + source(17, 9, 3) + "'"), 0);
    const std::vector<uint8_t> d = peer::slurp(out);
    // Indexed as [class][id], the two halves of the byte that opens each table: class 0 is DC and
    // 1 is AC, id 0 is luma and 1 is chroma.
    const vktc::HuffRaw* want[2][2] = {{&vktc::kStdDcLuma, &vktc::kStdDcChroma},
                                       {&vktc::kStdAcLuma, &vktc::kStdAcChroma}};
    int found = 0;
    // Walks the segments from behind SOI. The bound keeps the marker and length bytes at p to p +
    // 3 inside the data.
    for (size_t p = 2; p + 4 < d.size();) {
        ASSERT_EQ(d[p], 0xFF);
        const int code = d[p + 1];
        // Big-endian, counting the length field but not the marker, so the next marker lies at p +
        // 2 + len.
        const size_t len = size_t(d[p + 2]) << 8 | d[p + 3];
        // Entropy-coded data follows the SOS header and has no segment lengths, so the walk has to
        // stop here.
        if (code == 0xDA) break;
        // One DHT segment may hold several tables. With the marker code in the loop condition,
        // other segments skip the body.
        for (size_t q = p + 4; code == 0xC4 && q < p + 2 + len;) {
            const int tc = d[q] >> 4, th = d[q] & 15;
            ASSERT_LT(tc, 2);
            ASSERT_LT(th, 2);
            const vktc::HuffRaw& t = *want[tc][th];
            int n = 0;
            for (int i = 0; i < 16; ++i) {
                EXPECT_EQ(d[q + 1 + i], t.bits[i]);
                n += d[q + 1 + i];
            }
            // Fatal, because the next loop indexes t.vals with the count read from the file.
            ASSERT_EQ(n, t.count());
            for (int i = 0; i < n; ++i) EXPECT_EQ(d[q + 17 + i], t.vals[i]) << "value " << i;
            // One class and id byte, 16 counts and n values; a DC table with 12 values takes 29
            // bytes.
            q += 17 + n;
            ++found;
        }
        p += 2 + len;
    }
    // Two classes times two ids. Without this count, a file with no DHT segment would pass.
    EXPECT_EQ(found, 4);
}

}  // namespace
