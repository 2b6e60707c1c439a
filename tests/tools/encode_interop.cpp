// Files this codec writes: libjpeg must read exactly the coefficients the
// encoder produced, without a single warning; our own decoder must read them
// back identically, and the pictures must stay close to libjpeg's decoding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "codec.h"
#include "coef_compare.h"
#include "jpeg_peer.h"

namespace {

using vktc::EncodeOptions;
using vktc::Image;
using vktc::Sampling;

// A row of the matrix. channels chooses the input picture: 1 gray, 3 RGB, 4 CMYK.
struct Case {
    const char* name;
    EncodeOptions opt;
    int channels;
};

// Restart intervals come in two units, rows and mcus, and 0 in both is the default here. The
// arguments are positional, so reaching a later one means spelling out those before it: "true, 0,
// 3" is optimize, no row interval, 3 MCUs.
EncodeOptions o(int q, bool prog, Sampling s, bool optimize = false, int rows = 0, int mcus = 0,
                bool gray = false) {
    // Starts from the defaults of EncodeOptions, so options not assigned below keep them.
    EncodeOptions e;
    e.quality = q;
    e.progressive = prog;
    e.sampling = s;
    e.optimize = optimize;
    e.restartRows = rows;
    e.restartMcus = mcus;
    e.grayscale = gray;
    return e;
}

// Each row changes a few options, and the rows together mix baseline, optimized and progressive
// coding with the three samplings, both restart units and the three channel counts.
std::vector<Case> cases() {
    return {
        {"q1", o(1, false, Sampling::S420), 3},
        {"q10", o(10, false, Sampling::S420), 3},
        {"q50 444", o(50, false, Sampling::S444), 3},
        {"q75 422", o(75, false, Sampling::S422), 3},
        {"q95 optimize", o(95, false, Sampling::S420, true), 3},
        {"q100 444", o(100, false, Sampling::S444), 3},
        {"q100 optimize", o(100, false, Sampling::S444, true), 3},
        {"restart rows", o(75, false, Sampling::S420, false, 1), 3},
        {"restart mcus optimize", o(75, false, Sampling::S422, true, 0, 3), 3},
        {"progressive 420", o(75, true, Sampling::S420), 3},
        {"progressive 422", o(90, true, Sampling::S422), 3},
        {"progressive 444 q100", o(100, true, Sampling::S444), 3},
        {"progressive q5", o(5, true, Sampling::S420), 3},
        {"progressive restart", o(80, true, Sampling::S420, false, 0, 2), 3},
        {"progressive restart rows", o(80, true, Sampling::S444, false, 1), 3},
        {"grayscale from RGB", o(75, false, Sampling::S420, false, 0, 0, true), 3},
        {"gray input", o(85, false, Sampling::S420, true), 1},
        {"gray progressive restart", o(60, true, Sampling::S420, false, 0, 5), 1},
        {"CMYK baseline 420", o(80, false, Sampling::S420), 4},
        {"CMYK progressive 444", o(90, true, Sampling::S444), 4},
        {"CMYK optimize restart", o(70, false, Sampling::S422, true, 1), 4},
    };
}

TEST(EncodeInterop, LibjpegReadsExactlyOurCoefficients) {
    // With 4:2:0 an MCU covers 16x16 pixels, so 17x9 needs two of them side by side, the second
    // holding a single real column. 1x1 fills one MCU from one pixel.
    const int sizes[3][2] = {{1, 1}, {17, 9}, {227, 149}};
    double minPeer = 99;
    int n = 0;
    for (const Case& c : cases())
        for (const auto& s : sizes) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(s[0]) + "x" + std::to_string(s[1]));
            // The seed depends on size and channels, not on the options, so cases of the same
            // shape encode the same picture: 17x9 RGB uses 7 * 17 + 9 + 3 = 131.
            const Image img = peer::make_image(s[0], s[1], c.channels, 7 * s[0] + s[1] + c.channels);
            std::vector<uint8_t> jpg;
            vktc::Frame f;
            std::string err;
            // f receives the frame the encoder worked from. It is the reference for what libjpeg
            // reads back from the bytes in jpg.
            ASSERT_TRUE(vktc::encode_jpeg(img, c.opt, jpg, f, err)) << err;
            peer::Coefs p;
            ASSERT_TRUE(peer::read_coefficients(jpg, p, err)) << err;
            // libjpeg reports damaged entropy data as a warning and carries on, so a successful
            // read alone would not prove the stream well formed.
            EXPECT_EQ(p.warnings, 0) << err;
            expect_same_coefficients(f, p);
            // The numbers are libjpeg's J_COLOR_SPACE values: 1 grayscale, 3 YCbCr, 5 YCCK. RGB
            // input with the grayscale option must therefore come out as 1.
            EXPECT_EQ(p.colorSpace, c.channels == 4 ? 5 /* YCCK */ : (c.channels == 1 || c.opt.grayscale) ? 1 : 3);

            // Our own decoder gives the same coefficients back.
            vktc::Frame g;
            // Reads into a new frame, so nothing is left over from the encoder's. Since p was
            // already compared with f, comparing g with p ties all three together.
            ASSERT_TRUE(vktc::read_jpeg(jpg.data(), jpg.size(), g, err)) << err;
            expect_same_coefficients(g, p);
            // The scan count is not part of expect_same_coefficients, so it is compared here.
            EXPECT_EQ(g.scans, f.scans);

            // Pixels: ours against djpeg -dct int on the same file.
            const std::string path = peer::temp_dir() + "/e" + std::to_string(n++) + ".jpg";
            ASSERT_TRUE(vktc::write_file_atomic(path, jpg, err)) << err;
            Image ours;
            ASSERT_TRUE(vktc::frame_to_image(g, ours, err)) << err;
            // Four-channel pictures are compared in memory through the peer; the others go through
            // a djpeg output file.
            if (c.channels == 4) {
                // CMYK through the library's YCCK conversion, against libjpeg's.
                Image ref;
                ASSERT_TRUE(peer::decode_pixels(jpg, ref, err)) << err;
                const double q = vktc::psnr(ours, ref);
                EXPECT_GE(q, 40.0);
                minPeer = std::min(minPeer, q);
                // The same file marked as plain Adobe CMYK (transform 0) decodes
                // to the stored components as they are.
                std::vector<uint8_t> cmyk = jpg;
                // The patch below uses a fixed offset, which holds only if the Adobe segment (FF
                // EE) directly follows SOI.
                ASSERT_EQ(cmyk[2], 0xFF);
                ASSERT_EQ(cmyk[3], 0xEE);
                // Offset 17 is the transform byte: 2 bytes of SOI, 4 of marker and length, then 11
                // of payload, made up of "Adobe" (5), version (2) and two flag words (4).
                cmyk[2 + 4 + 11] = 0;
                vktc::Frame h;
                Image plain, plainRef;
                ASSERT_TRUE(vktc::read_jpeg(cmyk.data(), cmyk.size(), h, err)) << err;
                // With transform 0 the reader must no longer report YCCK, so frame_to_image gives
                // the components without a colour conversion.
                EXPECT_EQ(h.color, vktc::ColorModel::CMYK);
                ASSERT_TRUE(vktc::frame_to_image(h, plain, err)) << err;
                ASSERT_TRUE(peer::decode_pixels(cmyk, plainRef, err)) << err;
                EXPECT_GE(vktc::psnr(plain, plainRef), 40.0);
            } else {
                const std::string out = path + (ours.channels == 1 ? ".pgm" : ".ppm");
                ASSERT_EQ(peer::run("djpeg -dct int -outfile '" + out + "' '" + path + "'"), 0);
                Image ref;
                ASSERT_TRUE(vktc::read_image(out, ref, err)) << err;
                const double q = vktc::psnr(ours, ref);
                EXPECT_GE(q, 40.0);
                minPeer = std::min(minPeer, q);
            }
        }
    // n reaches 63, from 21 cases at 3 sizes.
    std::printf("%d files: lowest PSNR against djpeg -dct int %.2f dB\n", n, minPeer);
}

// Fidelity and size next to cjpeg with the same quality and sampling: the
// same tables and rounding rules give the same quality for about the same
// number of bytes.
TEST(EncodeInterop, QualityAndSizeMatchCjpeg) {
    // One picture serves the nine combinations of quality and sampling, so the numbers differ only
    // through the settings.
    const Image img = peer::make_image(227, 149, 3, 11);
    const std::string d = peer::temp_dir();
    ASSERT_TRUE(peer::write_ppm(d + "/q.ppm", img));
    // Pairs our sampling with cjpeg's luma factors. Chroma stays at 1x1, so "2x1" halves it
    // horizontally and "2x2" both ways.
    struct {
        Sampling s;
        const char* arg;
    } samp[] = {{Sampling::S444, "1x1"}, {Sampling::S422, "2x1"}, {Sampling::S420, "2x2"}};
    for (int q : {30, 75, 95})
        for (const auto& sm : samp) {
            SCOPED_TRACE("quality " + std::to_string(q) + " sample " + sm.arg);
            std::vector<uint8_t> jpg;
            vktc::Frame f;
            std::string err;
            ASSERT_TRUE(vktc::encode_jpeg(img, o(q, false, sm.s), jpg, f, err)) << err;
            ASSERT_TRUE(vktc::write_file_atomic(d + "/q.jpg", jpg, err));
            ASSERT_EQ(peer::run("cjpeg -quality " + std::to_string(q) + " -sample " + sm.arg + " -outfile " + d +
                                "/c.jpg " + d + "/q.ppm"),
                      0);
            // The same djpeg decodes both files, so a difference in PSNR comes from the encoders
            // and not from the decoders.
            ASSERT_EQ(peer::run("djpeg -dct int -outfile " + d + "/q.jpg.ppm " + d + "/q.jpg"), 0);
            ASSERT_EQ(peer::run("djpeg -dct int -outfile " + d + "/c.jpg.ppm " + d + "/c.jpg"), 0);
            Image a, b;
            ASSERT_TRUE(vktc::read_image(d + "/q.jpg.ppm", a, err));
            ASSERT_TRUE(vktc::read_image(d + "/c.jpg.ppm", b, err));
            // Both are measured against the source picture, not against each other; two encoders
            // may round differently and still be equally faithful.
            const double pa = vktc::psnr(a, img), pb = vktc::psnr(b, img);
            const double sa = double(jpg.size()), sb = double(peer::slurp(d + "/c.jpg").size());
            // The bounds are one-sided: being better or smaller than cjpeg passes. Up to 0.3 dB of
            // loss and 5% of extra size are accepted, so 10000 bytes from cjpeg allow 10500 from
            // us.
            EXPECT_GE(pa, pb - 0.3) << "ours " << pa << " dB, cjpeg " << pb << " dB";
            EXPECT_LE(sa, sb * 1.05) << "ours " << sa << " bytes, cjpeg " << sb;
        }
}

// Two-pass tables are never larger than the standard ones, and the default
// progression is the ten-scan script for colour, the six-scan one for gray.
TEST(EncodeInterop, OptimizedTablesAndProgression) {
    const Image img = peer::make_image(227, 149, 3, 5);
    std::vector<uint8_t> std_, opt_, prog;
    vktc::Frame f;
    std::string err;
    ASSERT_TRUE(vktc::encode_jpeg(img, o(75, false, Sampling::S420), std_, f, err)) << err;
    ASSERT_TRUE(vktc::encode_jpeg(img, o(75, false, Sampling::S420, true), opt_, f, err)) << err;
    // Strictly smaller: on a picture of this size the fitted tables have to save more than
    // nothing.
    EXPECT_LT(opt_.size(), std_.size());
    ASSERT_TRUE(vktc::encode_jpeg(img, o(75, true, Sampling::S420), prog, f, err)) << err;
    // f was refilled by the progressive call just above, so this counts the scans of that file
    // alone.
    EXPECT_EQ(f.scans, 10);
    const Image g = peer::make_image(40, 30, 1, 2);
    ASSERT_TRUE(vktc::encode_jpeg(g, o(75, true, Sampling::S420), prog, f, err)) << err;
    EXPECT_EQ(f.scans, 6);
}

// The tool end to end: PNG and PPM in, JPEG out, decoded by djpeg.
TEST(EncodeInterop, ToolWritesFilesDjpegReads) {
    const std::string d = peer::temp_dir();
    const Image img = peer::make_image(64, 48, 3, 9);
    std::vector<uint8_t> png;
    std::string err;
    ASSERT_TRUE(vktc::encode_image_file(d + "/t.png", img, png, err)) << err;
    ASSERT_TRUE(vktc::write_file_atomic(d + "/t.png", png, err));
    ASSERT_TRUE(peer::write_ppm(d + "/t.ppm", img));
    const std::string tool = VKT_TOOL;
    // Together the two commands cover PNG and PPM input, progressive and optimized output, and a
    // restart interval with and without the B suffix. The second gives no -q and so runs at the
    // tool's default quality.
    ASSERT_EQ(peer::run(tool + " encode -q 90 --progressive --sample 422 --restart 2B " + d + "/t.png " + d +
                        "/t1.jpg"),
              0);
    ASSERT_EQ(peer::run(tool + " encode --optimize --restart 1 --sample 444 " + d + "/t.ppm " + d + "/t2.jpg"),
              0);
    for (const char* name : {"/t1.jpg", "/t2.jpg"}) {
        ASSERT_EQ(peer::run("djpeg -dct int -outfile " + d + name + ".ppm " + d + name), 0);
        Image back;
        ASSERT_TRUE(vktc::read_image(d + name + ".ppm", back, err)) << err;
        EXPECT_GE(vktc::psnr(back, img), 25.0) << name;  // a noisy picture at quality 75/90
        // The new extension is added to the full name, so t1.jpg.ppm from djpeg and t1.jpg.png
        // from the tool sit side by side.
        ASSERT_EQ(peer::run(tool + " decode " + d + name + " " + d + name + ".png"), 0);
        Image ours;
        ASSERT_TRUE(vktc::read_image(d + name + ".png", ours, err)) << err;
        // The limit is far tighter than the one against the source: here two decoders read the
        // same file, so the coding loss is in both pictures and cancels out.
        EXPECT_GE(vktc::psnr(back, ours), 40.0) << name;
    }
}

// The main job: the demo encodes and decodes its built-in image both ways.
TEST(EncodeInterop, DemoRuns) {
    const std::string d = peer::temp_dir();
    // --save puts the files that are read back below into d, and the redirect keeps the printed
    // report for the text checks.
    ASSERT_EQ(peer::run(std::string(VKT_TOOL) + " demo --save " + d + " > " + d + "/demo.txt"), 0);
    const std::vector<uint8_t> t = peer::slurp(d + "/demo.txt");
    const std::string text(t.begin(), t.end());
    EXPECT_NE(text.find("baseline"), std::string::npos) << text;
    EXPECT_NE(text.find("progressive q75 4:2:0 10 scans"), std::string::npos) << text;
    // Both files written by the demo are what libjpeg decodes to the same picture.
    Image a, b;
    std::string err;
    ASSERT_TRUE(peer::decode_pixels(peer::slurp(d + "/demo_baseline.jpg"), a, err)) << err;
    ASSERT_TRUE(peer::decode_pixels(peer::slurp(d + "/demo_progressive.jpg"), b, err)) << err;
    // Progressive coding only sends the quantized coefficients in another order. With the same
    // tables and sampling, the same decoder must give equal bytes, so no PSNR margin is allowed.
    EXPECT_EQ(a.pixels, b.pixels);
    Image orig;
    ASSERT_TRUE(vktc::read_image(d + "/demo.ppm", orig, err)) << err;
    // Measuring a is enough, as b has just been compared with it byte for byte.
    EXPECT_GE(vktc::psnr(a, orig), 28.0);
}

}  // namespace
