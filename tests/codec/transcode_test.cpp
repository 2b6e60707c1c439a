// Lossless transcoding against jpegtran, the oracle: for files made by cjpeg
// at test time (baseline, progressive, restarts, gray, RGB, every sampling,
// odd sizes, comments and APPn segments) and the encoder's CMYK/YCCK files,
// vktcTranscode with jpegtran's options writes exactly jpegtran's bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "encode_util.h"
#include "jpeg_peer.h"

namespace {

std::string dir() { return peer::temp_dir(); }

void put(const std::string& path, const std::vector<uint8_t>& d) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(d.data(), 1, d.size(), f);
    std::fclose(f);
}

// The name is printed with a failure and also selects inputs: BaselineFromProgressive looks for
// the word progressive in it.
struct Input {
    std::string name;
    std::vector<uint8_t> jpg;
};

// Inserts a segment right after SOI (or after the first segment).
std::vector<uint8_t> insert_segment(const std::vector<uint8_t>& j, bool afterFirst, int code,
                                    const std::vector<uint8_t>& payload) {
    size_t at = 2;
    // A segment's length field counts its own two bytes but not the marker: a JFIF header of
    // length 16 ends at 2 + 2 + 16 = 20, where the new segment goes.
    if (afterFirst) at = 2 + 2 + (size_t(j[4]) << 8 | j[5]);
    // The length is stored high byte first and includes itself, so a comment of nine bytes is
    // announced as 11. A payload may hold at most 65533 bytes.
    std::vector<uint8_t> seg = {0xFF, uint8_t(code), uint8_t((payload.size() + 2) >> 8), uint8_t(payload.size() + 2)};
    seg.insert(seg.end(), payload.begin(), payload.end());
    std::vector<uint8_t> out(j.begin(), j.begin() + long(at));
    out.insert(out.end(), seg.begin(), seg.end());
    out.insert(out.end(), j.begin() + long(at), j.end());
    return out;
}

// Built on the first call and shared after that, so cjpeg runs once per file. The order counts:
// ArgumentsAndBadInput takes entry 0 as a baseline file and entry 4 as a progressive one, so new
// cjpeg arguments belong behind the first five.
const std::vector<Input>& inputs() {
    static const std::vector<Input> in = [] {
        std::vector<Input> v;
        const std::string d = dir();
        // 64x48 is made of whole 16x16 MCUs; the others leave partly filled MCUs at the right and
        // bottom edges, as 227 is 14 * 16 + 3 and 149 is 9 * 16 + 5.
        struct {
            int w, h;
        } sizes[] = {{227, 149}, {17, 9}, {64, 48}};
        int n = 0;
        for (const auto& s : sizes) {
            const vktc::Image img = peer::make_image(s.w, s.h, 3, uint32_t(s.w + s.h));
            const std::string ppm = d + "/src" + std::to_string(n++) + ".ppm";
            EXPECT_TRUE(peer::write_ppm(ppm, img));
            const char* args[] = {"-quality 75",
                                  "-quality 90 -sample 1x1",
                                  "-quality 80 -sample 2x1",
                                  "-quality 85 -sample 1x2,1x1,1x1",
                                  "-quality 70 -progressive",
                                  "-quality 60 -restart 1",
                                  "-quality 95 -optimize -restart 2B",
                                  "-quality 75 -grayscale",
                                  "-quality 50 -grayscale -progressive",
                                  "-quality 88 -rgb",
                                  "-quality 30 -sample 2x2,1x1,2x1 -progressive",
                                  "-quality 5",  // 16-bit quantization tables (an extended frame)
                                  "-quality 12 -progressive"};
            for (const char* a : args) {
                const std::string out = d + "/in.jpg";
                EXPECT_EQ(peer::run(std::string("cjpeg ") + a + " -outfile " + out + " " + ppm), 0) << a;
                v.push_back({std::to_string(s.w) + "x" + std::to_string(s.h) + " cjpeg " + a, peer::slurp(out)});
            }
        }
        // Comments and APPn segments, a JFIF 1.02 header with a
        // density, and an extension APP0 after it.
        Input base = v[0];
        // base is a copy because the push_back calls below may move the elements of v, and its
        // bytes are needed again for the file without JFIF.
        std::vector<uint8_t> j = base.jpg;
        // 2 bytes of SOI and 4 of marker and length come before the payload, whose first five
        // bytes are the JFIF identifier and the sixth the major version. Writing in place keeps
        // the segment length valid.
        j[2 + 4 + 6] = 2;                        // minor version 1.02
        j[2 + 4 + 7] = 1;                        // dots per inch
        j[2 + 4 + 8] = 1, j[2 + 4 + 9] = 44;     // 300
        j[2 + 4 + 10] = 0, j[2 + 4 + 11] = 72;   // 72
        // Each insertion lands directly behind the JFIF header and pushes the earlier ones back,
        // so the file holds them in reverse: the second comment, APP2, the extension APP0, APP1,
        // the first comment.
        j = insert_segment(j, true, 0xFE, {'a', ' ', 'c', 'o', 'm', 'm', 'e', 'n', 't'});
        j = insert_segment(j, true, 0xE1, {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42});
        j = insert_segment(j, true, 0xE0, {'J', 'F', 'X', 'X', 0, 0x13});
        j = insert_segment(j, true, 0xE2, {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 1, 1, 9, 9});
        j = insert_segment(j, true, 0xFE, {'s', 'e', 'c', 'o', 'n', 'd'});
        v.push_back({"markers and JFIF 1.02", j});
        // CMYK and YCCK from the encoder (Adobe transforms 2 and 0).
        const vktc::Image cmyk = peer::make_image(45, 31, 4, 5);
        enc::Settings st;
        st.subsamp = VKTC_SAMP_422;
        std::vector<uint8_t> y = enc::encode(cmyk, st);
        v.push_back({"YCCK 422", y});
        std::vector<uint8_t> c = y;
        // Payload byte 11 of the first segment, the Adobe marker, is the transform flag, after the
        // name (5 bytes) and three 16-bit fields. Setting it to 0 relabels the same coefficients
        // as CMYK; the colours change, which does not matter to a comparison of lossless
        // transcodes.
        c[2 + 4 + 11] = 0;
        v.push_back({"CMYK marked", c});
        // No JFIF marker at all, components 1, 2, 3.
        std::vector<uint8_t> nj(base.jpg.begin(), base.jpg.begin() + 2);
        const size_t app0 = 2 + 2 + (size_t(base.jpg[4]) << 8 | base.jpg[5]);
        nj.insert(nj.end(), base.jpg.begin() + long(app0), base.jpg.end());
        v.push_back({"no JFIF", nj});
        return v;
    }();
    return in;
}

// args and o have to say the same thing in two forms; if they drift apart, the byte comparison
// fails though the transcoder is right.
struct Option {
    const char* args;  // jpegtran's
    vktcTranscodeOptions o;
};

std::vector<Option> options() {
    auto d = [] {
        vktcTranscodeOptions o;
        vktcTranscodeDefaults(&o);
        return o;
    };
    std::vector<Option> v;
    v.push_back({"", d()});
    Option p{"-progressive", d()};
    p.o.progressive = 1;
    v.push_back(p);
    Option op{"-optimize", d()};
    op.o.optimize = 1;
    v.push_back(op);
    Option r{"-restart 1", d()};
    r.o.restartRows = 1;
    v.push_back(r);
    Option rb{"-restart 3B -optimize", d()};
    // jpegtran counts restart intervals in MCU rows, or in MCUs when the number has the suffix B,
    // hence restartMcus here and restartRows above.
    rb.o.restartMcus = 3;
    rb.o.optimize = 1;
    v.push_back(rb);
    Option pr{"-progressive -restart 2", d()};
    pr.o.progressive = 1;
    pr.o.restartRows = 2;
    v.push_back(pr);
    Option prb{"-progressive -restart 5B", d()};
    prb.o.progressive = 1;
    prb.o.restartMcus = 5;
    v.push_back(prb);
    Option cn{"-copy none", d()};
    cn.o.copy = VKTC_COPY_NONE;
    v.push_back(cn);
    Option ca{"-copy all", d()};
    ca.o.copy = VKTC_COPY_ALL;
    v.push_back(ca);
    Option g{"-grayscale", d()};
    g.o.grayscale = 1;
    v.push_back(g);
    Option gp{"-grayscale -progressive -copy all", d()};
    gp.o.grayscale = 1;
    gp.o.progressive = 1;
    gp.o.copy = VKTC_COPY_ALL;
    v.push_back(gp);
    return v;
}

std::vector<uint8_t> ours(const std::vector<uint8_t>& in, const vktcTranscodeOptions& o, int* status, std::string* msg) {
    uint8_t* out = nullptr;
    size_t n = 0;
    char m[256];
    *status = vktcTranscode(in.data(), in.size(), &o, nullptr, nullptr, &out, &n, m, sizeof m);
    *msg = m;
    std::vector<uint8_t> v;
    // Output is handed back for VKTC_OK alone: a warning gives an empty vector, so a comparison
    // with jpegtran's file then fails. The copy has to be made before vktcFree.
    if (*status == VKTC_OK) v.assign(out, out + n);
    vktcFree(out);
    return v;
}

TEST(Transcode, ByteIdenticalToJpegtran) {
    const std::string d = dir();
    int compared = 0;
    for (const Input& in : inputs()) {
        put(d + "/t.jpg", in.jpg);
        for (const Option& op : options()) {
            SCOPED_TRACE(in.name + " | jpegtran " + op.args);
            const int rc = peer::run(std::string("jpegtran ") + op.args + " -outfile " + d + "/ref.jpg " + d +
                                     "/t.jpg 2>/dev/null");
            int st;
            std::string msg;
            const std::vector<uint8_t> got = ours(in.jpg, op.o, &st, &msg);
            if (rc != 0) {
                // jpegtran refuses (gray output from a non-YCbCr file): so do we.
                EXPECT_NE(st, VKTC_OK);
                // ref.jpg may still hold the output of an earlier option, so there is nothing to
                // compare. A jpegtran warning, exit status 2, also ends here.
                continue;
            }
            ASSERT_EQ(st, VKTC_OK) << msg;
            const std::vector<uint8_t> ref = peer::slurp(d + "/ref.jpg");
            if (got != ref) {
                size_t k = 0;
                while (k < got.size() && k < ref.size() && got[k] == ref[k]) ++k;
                ADD_FAILURE() << "first difference at byte " << k << " of " << ref.size() << " (ours " << got.size()
                              << ")";
                put(d + "/bad.jpg", got);
            }
            ++compared;
        }
    }
    std::printf("%d transcodes byte-identical to jpegtran\n", compared);
}

// A progressive input written back as a sequential file: what jpegtran
// writes without -progressive.
TEST(Transcode, BaselineFromProgressive) {
    const std::string d = dir();
    for (const Input& in : inputs()) {
        if (in.name.find("progressive") == std::string::npos) continue;
        SCOPED_TRACE(in.name);
        put(d + "/p.jpg", in.jpg);
        ASSERT_EQ(peer::run("jpegtran -outfile " + d + "/b.jpg " + d + "/p.jpg"), 0);
        vktcTranscodeOptions o;
        vktcTranscodeDefaults(&o);
        // ByteIdenticalToJpegtran compares the plain defaults with the same jpegtran command, so
        // for these inputs both settings have to give the same file.
        o.baseline = 1;
        int st;
        std::string msg;
        EXPECT_TRUE(ours(in.jpg, o, &st, &msg) == peer::slurp(d + "/b.jpg")) << msg;
    }
}

TEST(Transcode, ArgumentsAndBadInput) {
    vktcTranscodeOptions o;
    vktcTranscodeDefaults(&o);
    EXPECT_EQ(o.copy, VKTC_COPY_COMMENTS);
    EXPECT_EQ(o.progressive | o.optimize | o.grayscale | o.restartRows | o.restartMcus | o.baseline, 0);
    uint8_t* out = nullptr;
    size_t n = 0;
    char m[64];
    // SOI, a DQT segment without a table, EOI and zeros: nothing that can be transcoded. The
    // argument cases below expect VKTC_ERR_ARGUMENT with it, so arguments have to be judged before
    // the data.
    const uint8_t junk[16] = {0xFF, 0xD8, 0xFF, 0xDB, 0, 2, 0xFF, 0xD9};
    EXPECT_EQ(vktcTranscode(nullptr, 10, &o, nullptr, nullptr, &out, &n, m, sizeof m), VKTC_ERR_ARGUMENT);
    EXPECT_EQ(vktcTranscode(junk, sizeof junk, nullptr, nullptr, nullptr, &out, &n, m, sizeof m), VKTC_ERR_ARGUMENT);
    EXPECT_EQ(vktcTranscode(junk, sizeof junk, &o, nullptr, nullptr, nullptr, &n, m, sizeof m), VKTC_ERR_ARGUMENT);
    vktcTranscodeOptions bad = o;
    bad.copy = 3;
    EXPECT_EQ(vktcTranscode(junk, sizeof junk, &bad, nullptr, nullptr, &out, &n, m, sizeof m), VKTC_ERR_ARGUMENT);
    bad = o;
    bad.progressive = bad.baseline = 1;
    EXPECT_EQ(vktcTranscode(junk, sizeof junk, &bad, nullptr, nullptr, &out, &n, m, sizeof m), VKTC_ERR_ARGUMENT);
    EXPECT_LT(vktcTranscode(junk, sizeof junk, &o, nullptr, nullptr, &out, &n, m, sizeof m), 0);
    EXPECT_STRNE(m, "");
    EXPECT_EQ(out, nullptr);
    // Every cut of a file fails cleanly or transcodes; never more.
    const std::vector<uint8_t>& good = inputs()[4].jpg;
    for (size_t cut = 0; cut < good.size(); cut += 37) {
        const int st = vktcTranscode(good.data(), cut, &o, nullptr, nullptr, &out, &n, m, sizeof m);
        if (st >= 0) vktcFree(out);
        out = nullptr;
    }
    // Damaged entropy-coded data: the decoder fills what it cannot read and
    // the transcode is written with a warning, as jpegtran does.
    std::vector<uint8_t> damaged = inputs()[0].jpg;
    // Within coded data 0xFF stands for a data byte only when 0x00 follows, so this run cannot be
    // read as coefficients.
    for (size_t k = damaged.size() / 2; k < damaged.size() / 2 + 40; ++k) damaged[k] = 0xFF;
    out = nullptr;
    EXPECT_EQ(vktcTranscode(damaged.data(), damaged.size(), &o, nullptr, nullptr, &out, &n, m, sizeof m),
              VKTC_WARNING);
    EXPECT_STRNE(m, "");
    ASSERT_NE(out, nullptr);
    std::vector<uint8_t> back(out, out + n);
    vktcFree(out);
    peer::Coefs pc;
    std::string err;
    EXPECT_TRUE(peer::read_coefficients(back, pc, err)) << err;
    // The damage must not be passed on: libjpeg has to read the written file without a warning.
    EXPECT_EQ(pc.warnings, 0) << err;
    // Random damage anywhere (headers included): a clean error, or a file
    // libjpeg reads.
    uint32_t seed = 99;
    // With 43 inputs a file comes round again after 43 trials, with a different number of damaged
    // bytes (1 to 4), as 43 is not a multiple of 4. The fixed seed repeats the same sequence of
    // damage on each run.
    for (int trial = 0; trial < 300; ++trial) {
        const std::vector<uint8_t>& src = inputs()[size_t(trial) % inputs().size()].jpg;
        std::vector<uint8_t> mutated(src);
        for (int k = 0; k < 1 + trial % 4; ++k) {
            seed = seed * 1664525u + 1013904223u;
            mutated[(seed >> 8) % mutated.size()] = uint8_t(seed >> 3);
        }
        out = nullptr;
        const int st = vktcTranscode(mutated.data(), mutated.size(), &o, nullptr, nullptr, &out, &n, m, sizeof m);
        // A warning counts as success here and comes with a buffer to free. libjpeg must be able
        // to read the file; its own warnings are not checked.
        if (st >= 0) {
            ASSERT_NE(out, nullptr);
            peer::Coefs q;
            EXPECT_TRUE(peer::read_coefficients(std::vector<uint8_t>(out, out + n), q, err)) << err << " trial " << trial;
            vktcFree(out);
        } else {
            EXPECT_STRNE(m, "");
        }
    }
    // A callback that stops.
    auto stop = [](void*, const void*, size_t) -> int { return 1; };
    // Null output pointers are accepted here because the callback receives the data, while a null
    // output without a callback is an argument error above. The callback's return value of 1 ends
    // the transcode.
    EXPECT_EQ(vktcTranscode(good.data(), good.size(), &o, stop, nullptr, nullptr, nullptr, m, sizeof m),
              VKTC_ERR_STOPPED);
}

}  // namespace
