// The vkt tool as a program: exit statuses and messages, usage and help,
// output names refused before any work, strip-wise round trips through
// every image file type against djpeg, 16-bit input, threads, transcode
// against jpegtran, ICC profiles through PNG, and memory that does not grow
// with the height of a picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "image_io.h"
#include "jpeg_peer.h"
#include "tool_run.h"

namespace {

using tooltest::exists;
using tooltest::ToolRun;
using tooltest::same_file;
using tooltest::vkt;

const std::string& dir() { return peer::temp_dir(); }

// A picture written as PPM (3 channels) or PGM (1) under `name`.
std::string picture(const std::string& name, int w, int h, int channels, uint32_t seed) {
    const std::string p = dir() + "/" + name;
    EXPECT_TRUE(peer::write_ppm(p, peer::make_image(w, h, channels, seed)));
    return p;
}

double psnr(const vkttool::Picture& a, const vkttool::Picture& b) {
    if (a.width != b.width || a.height != b.height || a.channels != b.channels) return -1;
    double se = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) {
        const double d = double(a.pixels[i]) - b.pixels[i];
        se += d * d;
    }
    return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(a.pixels.size()) / se);
}

vkttool::Picture load(const std::string& path) {
    vkttool::Picture p;
    std::string err;
    EXPECT_TRUE(vkttool::read_picture(path, p, err)) << path << ": " << err;
    return p;
}

// The APP2 ICC_PROFILE chunks of a JPEG file, reassembled in sequence order.
std::vector<uint8_t> icc_of_jpeg(const std::vector<uint8_t>& j) {
    std::vector<std::vector<uint8_t>> parts(256);
    int count = 0;
    for (size_t p = 2; p + 4 <= j.size() && j[p] == 0xFF;) {
        const int code = j[p + 1];
        if (code == 0xDA) break;
        const size_t len = size_t(j[p + 2]) << 8 | j[p + 3];
        if (code == 0xE2 && len >= 16 && std::memcmp(&j[p + 4], "ICC_PROFILE\0", 12) == 0) {
            const int seq = j[p + 16];
            count = j[p + 17];
            parts[seq].assign(j.begin() + long(p) + 18, j.begin() + long(p) + 2 + long(len));
        }
        p += 2 + len;
    }
    std::vector<uint8_t> all;
    for (int s = 1; s <= count; ++s) all.insert(all.end(), parts[s].begin(), parts[s].end());
    return all;
}

TEST(Cli, UsageErrorsExitOneWithTheUsage) {
    struct Case {
        const char* args;
        const char* what;
    } const cases[] = {
        {"", "no command"},
        {"frobnicate", "unknown command frobnicate"},
        {"encode -q 0 a.ppm b.jpg", "quality"},
        {"encode -q 101 a.ppm b.jpg", "quality"},
        {"encode --sample 411 a.ppm b.jpg", "--sample"},
        {"encode --restart x a.ppm b.jpg", "--restart"},
        {"encode --threads -1 a.ppm b.jpg", "--threads"},
        {"decode --max-memory 12X a.jpg b.ppm", "--max-memory"},
        {"decode --max-memory 0 a.jpg b.ppm", "--max-memory"},
        {"decode --quality 5 a.jpg b.ppm", "unknown option --quality"},
        {"decode a.jpg", "an input and an output"},
        {"transcode --progressive --baseline a.jpg b.jpg", "exclude"},
        {"transcode --copy some a.jpg b.jpg", "--copy"},
        {"batch", "encode, decode or transcode"},
        {"batch encode a.ppm", "--out"},
        {"help nosuch", "unknown command nosuch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const ToolRun r = vkt(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind("vkt: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.what), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("usage:"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("exit status"), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty());
    }
}

TEST(Cli, HelpAndVersion) {
    ToolRun r = vkt("help");
    EXPECT_EQ(r.status, 0);
    for (const char* c : {"vkt encode", "vkt decode", "vkt transcode", "vkt batch", "vkt dwt", "exit status"})
        EXPECT_NE(r.out.find(c), std::string::npos) << c;
    r = vkt("help transcode");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("--copy none|comments|all"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("vkt encode"), std::string::npos) << r.out;
    r = vkt("--version");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("vkt 1.", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("libvktcodec"), std::string::npos) << r.out;
    EXPECT_TRUE(r.err.empty());
}

// The man page documents every command, every option of the usage text and
// every exit status.
TEST(Cli, ManPageCoversEveryOption) {
    const std::string page = tooltest::text_of(VKT_MAN_PAGE);
    ASSERT_FALSE(page.empty());
    const std::string usage = vkt("help").out;
    size_t n = 0;
    for (size_t p = usage.find("--"); p != std::string::npos; p = usage.find("--", p + 2)) {
        size_t e = p + 2;
        while (e < usage.size() && (std::isalnum(static_cast<unsigned char>(usage[e])) || usage[e] == '-')) ++e;
        std::string opt = usage.substr(p, e - p);
        if (opt == "--") continue;
        // roff writes each '-' as "\-".
        std::string roff;
        for (char c : opt) roff += c == '-' ? std::string("\\-") : std::string(1, c);
        EXPECT_NE(page.find(roff), std::string::npos) << opt;
        ++n;
    }
    EXPECT_GT(n, 15u);
    for (const char* s : {".B encode", ".B decode", ".B transcode", ".B batch", ".B dwt", ".B demo", ".SH EXIT STATUS",
                          ".B 0\n", ".B 1\n", ".B 2\n"})
        EXPECT_NE(page.find(s), std::string::npos) << s;
}

// An output name the tool does not write is refused before the input is
// even opened (the input here does not exist), and nothing is created.
TEST(Cli, UnknownOutputTypeRefusedBeforeWork) {
    const std::string d = dir();
    struct Case {
        std::string args, out;
    } const cases[] = {
        {"decode " + d + "/missing.jpg " + d + "/o.bmp", d + "/o.bmp"},
        {"decode " + d + "/missing.jpg " + d + "/o", d + "/o"},
        {"encode " + d + "/missing.ppm " + d + "/o.png", d + "/o.png"},
        {"transcode " + d + "/missing.jpg " + d + "/o.ppm", d + "/o.ppm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const ToolRun r = vkt(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err_lines(), 1) << r.err;
        EXPECT_EQ(r.err.rfind("vkt: " + c.out + ": cannot write a file of this type", 0), 0u) << r.err;
        EXPECT_FALSE(exists(c.out));
    }
    // A missing input with a good output name names the input.
    const ToolRun r = vkt("decode " + d + "/missing.jpg " + d + "/o.ppm");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("vkt: " + d + "/missing.jpg: ", 0), 0u) << r.err;
    EXPECT_FALSE(exists(d + "/o.ppm"));
}

// The same pixels given as PPM, PAM and PNG encode to the same bytes; the
// file decodes through every output type to what djpeg gives.
TEST(Cli, EveryImageTypeRoundTripsAgainstDjpeg) {
    const std::string d = dir();
    const int w = 227, h = 149;  // odd sizes: partial MCUs and strips
    const std::string ppm = picture("rt.ppm", w, h, 3, 11);
    const vkttool::Picture src = load(ppm);
    std::string err;
    for (const char* ext : {".pam", ".png"}) {
        vkttool::ImageType t;
        ASSERT_TRUE(vkttool::image_type_for(ext, t));
        vkttool::ImageWriter wr;
        ASSERT_TRUE(wr.create(d + "/rt" + ext, t, w, h, 3, nullptr, 0, err)) << err;
        ASSERT_TRUE(wr.write_rows(src.pixels.data(), size_t(w) * 3, h, err)) << err;
        ASSERT_TRUE(wr.finish(err)) << err;
    }
    for (const char* opts : {"", "--progressive --sample 444", "--restart 1 --sample 422"}) {
        SCOPED_TRACE(opts);
        ASSERT_EQ(vkt(std::string("encode -q 90 ") + opts + " " + ppm + " " + d + "/rt.jpg").status, 0);
        for (const char* in : {"/rt.pam", "/rt.png"}) {
            ASSERT_EQ(vkt(std::string("encode -q 90 ") + opts + " " + d + in + " " + d + "/rt2.jpg").status, 0);
            EXPECT_TRUE(same_file(d + "/rt.jpg", d + "/rt2.jpg")) << in;
        }
        ASSERT_EQ(peer::run("djpeg -dct int -outfile " + d + "/ref.ppm " + d + "/rt.jpg"), 0);
        ASSERT_EQ(peer::run("djpeg -dct int -grayscale -outfile " + d + "/ref.pgm " + d + "/rt.jpg"), 0);
        const vkttool::Picture ref = load(d + "/ref.ppm"), refGray = load(d + "/ref.pgm");
        EXPECT_GT(psnr(ref, src), 20.0);  // the noisy picture at q90: about 24 dB
        for (const char* out : {".ppm", ".pam", ".png", ".pgm"}) {
            SCOPED_TRACE(out);
            const ToolRun r = vkt("decode " + d + "/rt.jpg " + d + "/dec" + out);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(r.err.empty()) << r.err;
            const vkttool::Picture got = load(d + "/dec" + out);
            EXPECT_GE(psnr(got, std::string(out) == ".pgm" ? refGray : ref), 40.0);
        }
        // PPM and PAM carry the same samples; PAM's header says RGB.
        const std::vector<uint8_t> a = peer::slurp(d + "/dec.ppm"), b = peer::slurp(d + "/dec.pam");
        const std::string pamHeader = "P7\nWIDTH 227\nHEIGHT 149\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n";
        ASSERT_EQ(std::string(b.begin(), b.begin() + long(pamHeader.size())), pamHeader);
        EXPECT_TRUE(std::equal(a.end() - long(w) * h * 3, a.end(), b.begin() + long(pamHeader.size())));
    }
    // A gray file: .pgm and .pam (GRAYSCALE) hold its one channel, .ppm
    // replicates it.
    const std::string pgm = picture("g.pgm", 64, 40, 1, 3);
    ASSERT_EQ(vkt("encode " + pgm + " " + d + "/g.jpg").status, 0);
    ASSERT_EQ(peer::run("djpeg -dct int -outfile " + d + "/gref.pgm " + d + "/g.jpg"), 0);
    const vkttool::Picture gref = load(d + "/gref.pgm");
    ASSERT_EQ(vkt("decode " + d + "/g.jpg " + d + "/g.pgm").status, 0);
    ASSERT_EQ(vkt("decode " + d + "/g.jpg " + d + "/g.ppm").status, 0);
    EXPECT_GE(psnr(load(d + "/g.pgm"), gref), 45.0);
    const vkttool::Picture rgb = load(d + "/g.ppm");
    ASSERT_EQ(rgb.channels, 3);
    const vkttool::Picture gray = load(d + "/g.pgm");
    for (size_t i = 0; i < gray.pixels.size(); ++i)
        ASSERT_TRUE(rgb.pixels[3 * i] == gray.pixels[i] && rgb.pixels[3 * i + 1] == gray.pixels[i] &&
                    rgb.pixels[3 * i + 2] == gray.pixels[i]);
}

// 16-bit PPM input whose samples are exact multiples of 257 encodes to the
// very bytes of its 8-bit form.
TEST(Cli, SixteenBitPpmInput) {
    const std::string d = dir();
    const vktc::Image img = peer::make_image(45, 31, 3, 5);
    const std::string p8 = d + "/e8.ppm";
    ASSERT_TRUE(peer::write_ppm(p8, img));
    std::vector<uint8_t> p16;
    const std::string header = "P6\n45 31\n65535\n";
    p16.assign(header.begin(), header.end());
    for (uint8_t v : img.pixels) p16.push_back(v), p16.push_back(v);  // v * 257
    tooltest::put(d + "/e16.ppm", p16);
    ASSERT_EQ(vkt("encode " + p8 + " " + d + "/e8.jpg").status, 0);
    const ToolRun r = vkt("encode " + d + "/e16.ppm " + d + "/e16.jpg");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(same_file(d + "/e8.jpg", d + "/e16.jpg"));
}

TEST(Cli, ThreadCountsGiveTheSameFiles) {
    const std::string d = dir();
    const std::string ppm = picture("t.ppm", 301, 203, 3, 8);
    for (const char* opts : {"", "--restart 1", "--progressive"}) {
        SCOPED_TRACE(opts);
        ASSERT_EQ(vkt(std::string("encode ") + opts + " --threads 1 " + ppm + " " + d + "/t1.jpg").status, 0);
        ASSERT_EQ(vkt(std::string("encode ") + opts + " --threads 4 " + ppm + " " + d + "/t4.jpg").status, 0);
        EXPECT_TRUE(same_file(d + "/t1.jpg", d + "/t4.jpg"));
        ASSERT_EQ(vkt("decode --threads 1 " + d + "/t1.jpg " + d + "/t1.ppm").status, 0);
        ASSERT_EQ(vkt("decode --threads 0 " + d + "/t1.jpg " + d + "/t0.ppm").status, 0);
        EXPECT_TRUE(same_file(d + "/t1.ppm", d + "/t0.ppm"));
    }
}

// Errors: exit 1, one line naming the file and the problem, no output and
// no temporary file left.
TEST(Cli, ErrorsNameTheFileAndWriteNothing) {
    const std::string d = dir() + "/err";
    ASSERT_EQ(peer::run("mkdir -p " + d), 0);
    tooltest::put(d + "/short.ppm", {'P', '6', '\n', '9', ' ', '9', '\n', '2', '5', '5', '\n', 1, 2, 3});
    tooltest::put(d + "/text.jpg", {'h', 'e', 'l', 'l', 'o'});
    struct Case {
        std::string args, file, what, out;
    } const cases[] = {
        {"encode " + d + "/short.ppm " + d + "/a.jpg", d + "/short.ppm", "pixel data ends early", d + "/a.jpg"},
        {"decode " + d + "/text.jpg " + d + "/b.ppm", d + "/text.jpg", "", d + "/b.ppm"},
        {"transcode " + d + "/text.jpg " + d + "/c.jpg", d + "/text.jpg", "", d + "/c.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const ToolRun r = vkt(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err_lines(), 1) << r.err;
        EXPECT_EQ(r.err.rfind("vkt: " + c.file + ": ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.what), std::string::npos) << r.err;
        EXPECT_FALSE(exists(c.out));
    }
    // Output into a directory that does not exist names the output.
    const std::string ppm = picture("ok.ppm", 8, 8, 3, 1);
    const ToolRun r = vkt("encode " + ppm + " " + d + "/nodir/a.jpg");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("vkt: " + d + "/nodir/a.jpg: cannot create output", 0), 0u) << r.err;
    EXPECT_EQ(peer::run("ls " + d + " | grep -q tmp"), 1) << "temporary file left";
}

// A memory limit below what a progressive file must hold is refused with
// exit 1 and no output; the same file decodes within a sufficient limit.
TEST(Cli, MaxMemoryBoundsWholeBuffers) {
    const std::string d = dir();
    const std::string ppm = picture("mm.ppm", 640, 480, 3, 2);
    ASSERT_EQ(vkt("encode --progressive " + ppm + " " + d + "/mm.jpg").status, 0);
    ToolRun r = vkt("decode --max-memory 64K " + d + "/mm.jpg " + d + "/mm_out.ppm");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("vkt: " + d + "/mm.jpg: ", 0), 0u) << r.err;
    EXPECT_FALSE(exists(d + "/mm_out.ppm"));
    r = vkt("decode --max-memory 64M " + d + "/mm.jpg " + d + "/mm_out.ppm");
    EXPECT_EQ(r.status, 0) << r.err;
    r = vkt("encode --progressive --max-memory 64K " + ppm + " " + d + "/mm2.jpg");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(exists(d + "/mm2.jpg"));
}

// For the options jpegtran has, the transcoded file is jpegtran's, byte for
// byte.
TEST(Cli, TranscodeEqualsJpegtran) {
    const std::string d = dir();
    const std::string ppm = picture("tc.ppm", 227, 149, 3, 21);
    ASSERT_EQ(peer::run("cjpeg -quality 85 -outfile " + d + "/tc420.jpg " + ppm), 0);
    ASSERT_EQ(peer::run("cjpeg -quality 92 -sample 1x1 -progressive -outfile " + d + "/tc444p.jpg " + ppm), 0);
    struct Case {
        const char* ours;
        const char* theirs;
    } const cases[] = {{"", ""},
                       {"--progressive", "-progressive"},
                       {"--optimize", "-optimize"},
                       {"--restart 2", "-restart 2"},
                       {"--copy all", "-copy all"},
                       {"--copy none --gray", "-copy none -grayscale"}};
    for (const char* in : {"/tc420.jpg", "/tc444p.jpg"})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(in) + " " + c.ours);
            const ToolRun r = vkt(std::string("transcode ") + c.ours + " " + d + in + " " + d + "/ours.jpg");
            ASSERT_EQ(r.status, 0) << r.err;
            ASSERT_EQ(peer::run(std::string("jpegtran ") + c.theirs + " -outfile " + d + "/theirs.jpg " + d + in), 0);
            EXPECT_TRUE(same_file(d + "/ours.jpg", d + "/theirs.jpg"));
        }
}

// An ICC profile goes from a PNG into APP2 ICC_PROFILE segments (split in
// chunks when large), and from those into the iCCP chunk of a decoded PNG.
TEST(Cli, IccProfileRoundTripThroughPng) {
    const std::string d = dir();
    const vktc::Image img = peer::make_image(40, 30, 3, 4);
    for (const size_t tag : {size_t(300), size_t(150000)}) {
        SCOPED_TRACE(tag);
        const std::vector<uint8_t> icc = peer::test_icc_profile(false, tag);
        std::string err;
        {
            vkttool::ImageWriter w;
            ASSERT_TRUE(w.create(d + "/icc.png", vkttool::ImageType::PNG, 40, 30, 3, icc.data(), icc.size(), err));
            ASSERT_TRUE(w.write_rows(img.pixels.data(), 120, 30, err)) << err;
            ASSERT_TRUE(w.finish(err)) << err;
        }
        ToolRun r = vkt("encode " + d + "/icc.png " + d + "/icc.jpg");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(icc_of_jpeg(peer::slurp(d + "/icc.jpg")), icc);
        peer::Coefs c;
        ASSERT_TRUE(peer::read_coefficients(peer::slurp(d + "/icc.jpg"), c, err)) << err;
        EXPECT_EQ(c.warnings, 0);
        r = vkt("decode " + d + "/icc.jpg " + d + "/back.png");
        ASSERT_EQ(r.status, 0) << r.err;
        vkttool::ImageReader rd;
        ASSERT_TRUE(rd.open(d + "/back.png", err)) << err;
        EXPECT_EQ(rd.icc(), icc);
        // PPM output has no place for a profile; a file without one gives a
        // PNG without iCCP.
        r = vkt("decode " + d + "/icc.jpg " + d + "/back.ppm");
        EXPECT_EQ(r.status, 0) << r.err;
    }
    ASSERT_EQ(peer::run("cjpeg -outfile " + d + "/noicc.jpg " + picture("noicc.ppm", 16, 16, 3, 1)), 0);
    ASSERT_EQ(vkt("decode " + d + "/noicc.jpg " + d + "/noicc.png").status, 0);
    vkttool::ImageReader rd;
    std::string err;
    ASSERT_TRUE(rd.open(d + "/noicc.png", err)) << err;
    EXPECT_TRUE(rd.icc().empty());
}

// Peak memory of a baseline decode and encode does not grow with the
// picture's height: 16 times the rows (24 MB more pixels) cost less than
// 3 MiB more resident memory. The picture is smooth so that its JPEG stays
// small (the compressed file may be held whole).
TEST(Cli, MemoryDoesNotGrowWithHeight) {
    if (peer::run("test -x /usr/bin/time") != 0) GTEST_SKIP() << "GNU time is not installed (Debian package time)";
    const std::string d = dir();
    auto peak_kib = [&](const std::string& args) {
        const int rc = peer::run("/usr/bin/time -f %M -o " + d + "/rss.txt " + std::string(VKT_TOOL) + " " + args +
                                 " 2>/dev/null");
        EXPECT_EQ(rc, 0) << args;
        return std::atol(tooltest::text_of(d + "/rss.txt").c_str());
    };
    long enc[2], dec[2];
    for (int k = 0; k < 2; ++k) {
        const int h = k ? 8192 : 512;
        const std::string name = d + "/tall" + std::to_string(k);
        std::string header = "P6\n1024 " + std::to_string(h) + "\n255\n";
        std::vector<uint8_t> f(header.begin(), header.end());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < 1024; ++x) f.push_back(uint8_t(x / 4)), f.push_back(uint8_t(y / 32)), f.push_back(90);
        tooltest::put(name + ".ppm", f);
        enc[k] = peak_kib("encode " + name + ".ppm " + name + ".jpg");
        dec[k] = peak_kib("decode " + name + ".jpg " + name + "_out.ppm");
    }
    EXPECT_LT(enc[1] - enc[0], 3072) << "encode peak KiB: " << enc[0] << " -> " << enc[1];
    EXPECT_LT(dec[1] - dec[0], 3072) << "decode peak KiB: " << dec[0] << " -> " << dec[1];
}

// Peak memory of the whole process for a baseline 12-megapixel picture,
// against libjpeg-turbo's programs on the same files: `vkt decode` within 1.5
// times djpeg's, `vkt encode` within 1.5 times cjpeg's, both writing the same
// format to a file. Only the statically linked tool run natively is held to
// it: a tool on shared libraries starts above djpeg's whole peak, and under
// a sanitizer or an emulator the resident set is the runtime's.
TEST(Cli, PeakMemoryOfTwelveMegapixelsNearLibjpegs) {
    if (std::string(VKT_TOOL_LINK) != "static") GTEST_SKIP() << "the tool is linked " << VKT_TOOL_LINK;
    if (VKT_TOOL_EMULATED) GTEST_SKIP() << "the tool runs under an emulator";
    if (peer::run("test -x /usr/bin/time") != 0) GTEST_SKIP() << "GNU time is not installed (Debian package time)";
    const std::string d = dir();
    auto peak_kib = [&](const std::string& cmd) {
        const int rc = peer::run("/usr/bin/time -f %M -o " + d + "/rss.txt " + cmd + " >/dev/null 2>&1");
        EXPECT_EQ(rc, 0) << cmd;
        return std::atol(tooltest::text_of(d + "/rss.txt").c_str());
    };
    // 4000x3000, smooth with some texture (a JPEG of about 0.3 bit per pixel).
    const int w = 4000, h = 3000;
    std::string header = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    std::vector<uint8_t> f(header.begin(), header.end());
    f.reserve(f.size() + size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int t = ((x * 7) ^ (y * 5)) & 15;
            f.push_back(uint8_t(x / 16 + t)), f.push_back(uint8_t(y / 12)), f.push_back(uint8_t(128 + t * 4));
        }
    const std::string ppm = d + "/big.ppm", jpg = d + "/big.jpg";
    tooltest::put(ppm, f);
    f = {};
    ASSERT_EQ(peer::run("cjpeg -quality 90 -dct int -outfile " + jpg + " " + ppm), 0);
    // Three interleaved runs of each, the median of each side.
    long dec[2][3], enc[2][3];
    for (int k = 0; k < 3; ++k) {
        dec[0][k] = peak_kib(std::string(VKT_TOOL) + " decode " + jpg + " " + d + "/big_vkt.ppm");
        dec[1][k] = peak_kib("djpeg -dct int -outfile " + d + "/big_djpeg.ppm " + jpg);
        enc[0][k] = peak_kib(std::string(VKT_TOOL) + " encode -q 90 " + ppm + " " + d + "/big_vkt.jpg");
        enc[1][k] = peak_kib("cjpeg -quality 90 -dct int -outfile " + d + "/big_cjpeg.jpg " + ppm);
    }
    auto median = [](long* v) {
        std::sort(v, v + 3);
        return v[1];
    };
    const long dv = median(dec[0]), dp = median(dec[1]), ev = median(enc[0]), ep = median(enc[1]);
    EXPECT_LE(dv * 2, dp * 3) << "decode peak KiB: vkt " << dv << ", djpeg " << dp;
    EXPECT_LE(ev * 2, ep * 3) << "encode peak KiB: vkt " << ev << ", cjpeg " << ep;
    for (const char* n : {"/big.ppm", "/big_vkt.ppm", "/big_djpeg.ppm"}) std::remove((d + n).c_str());
}

}  // namespace
