// Truncated, corrupt and unsupported input: one clear line on stderr that
// names the file and the problem, a non-zero exit, no output file, and never
// a crash or a hang.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "codec.h"
#include "jpeg_peer.h"

namespace {

using vktc::Image;

std::vector<uint8_t> make_jpeg(const vktc::EncodeOptions& opt, int w = 48, int h = 40, int channels = 3) {
    std::vector<uint8_t> jpg;
    vktc::Frame f;
    std::string err;
    EXPECT_TRUE(vktc::encode_jpeg(peer::make_image(w, h, channels, 3), opt, jpg, f, err)) << err;
    return jpg;
}

vktc::EncodeOptions progressive_restart() {
    vktc::EncodeOptions o;
    o.progressive = true;
    o.restartMcus = 2;
    return o;
}

bool exists(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

bool temp_files_left(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    bool found = false;
    while (dirent* e = d ? readdir(d) : nullptr)
        if (std::strstr(e->d_name, ".tmp")) found = true;
    if (d) closedir(d);
    return found;
}

// Runs the tool; returns its exit status and its stderr.
int tool(const std::string& args, std::string& stderrText) {
    const std::string errFile = peer::temp_dir() + "/stderr.txt";
    const int rc = peer::run(std::string(VKT_TOOL) + " " + args + " 2>" + errFile + " >/dev/null");
    const std::vector<uint8_t> e = peer::slurp(errFile);
    stderrText.assign(e.begin(), e.end());
    return rc;
}

// A failed decode: exit 1, exactly one stderr line that names the input and
// contains `what`, and no output or temporary file.
void expect_clean_failure(const std::string& name, const std::vector<uint8_t>& data, const char* what,
                          const std::string& options = "") {
    SCOPED_TRACE(name + " " + options);
    const std::string d = peer::temp_dir();
    const std::string in = d + "/" + name, out = d + "/" + name + ".ppm";
    std::string err;
    ASSERT_TRUE(vktc::write_file_atomic(in, data, err));
    std::string text;
    EXPECT_EQ(tool("decode " + options + " " + in + " " + out, text), 1);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_EQ(text.rfind("vkt: " + in + ": ", 0), 0u) << text;
    EXPECT_NE(text.find(what), std::string::npos) << text;
    EXPECT_FALSE(exists(out));
    EXPECT_FALSE(temp_files_left(d));
}

// Offset of the first SOS marker, found by walking the segments (its two
// bytes may also occur inside a table).
size_t first_sos(const std::vector<uint8_t>& d) {
    for (size_t p = 2; p + 4 <= d.size() && d[p] == 0xFF; p += 2 + (size_t(d[p + 2]) << 8 | d[p + 3]))
        if (d[p + 1] == 0xDA) return p;
    return std::string::npos;
}

size_t find_marker(const std::vector<uint8_t>& d, int code) {
    for (size_t i = 0; i + 1 < d.size(); ++i)
        if (d[i] == 0xFF && d[i + 1] == code) return i;
    return std::string::npos;
}

TEST(BadInput, UnsupportedFilesAreNamedClearly) {
    const std::string d = peer::temp_dir();
    ASSERT_TRUE(peer::write_ppm(d + "/src.ppm", peer::make_image(40, 24, 3, 1)));
    ASSERT_EQ(peer::run("cjpeg -arithmetic -outfile " + d + "/arith.jpg " + d + "/src.ppm"), 0);
    expect_clean_failure("arith.jpg", peer::slurp(d + "/arith.jpg"), "arithmetic coding");
    // 16-bit quantization tables (cjpeg's default at low quality) decode.
    ASSERT_EQ(peer::run("cjpeg -quality 4 -outfile " + d + "/q16.jpg " + d + "/src.ppm 2>/dev/null"), 0);
    std::string text;
    EXPECT_EQ(tool("decode " + d + "/q16.jpg " + d + "/q16.ppm", text), 0) << text;
    EXPECT_TRUE(exists(d + "/q16.ppm"));

    const std::vector<uint8_t> base = make_jpeg(vktc::EncodeOptions());
    const size_t sof = find_marker(base, 0xC0);
    ASSERT_NE(sof, std::string::npos);
    std::vector<uint8_t> v = base;
    v[sof + 4] = 12;
    expect_clean_failure("twelve.jpg", v, "12-bit");
    v = base;
    v[sof + 1] = 0xC3;
    expect_clean_failure("lossless.jpg", v, "lossless");
    v = base;
    v[sof + 1] = 0xC5;
    expect_clean_failure("hier.jpg", v, "hierarchical");
    v = base;
    v[sof + 1] = 0xC9;
    expect_clean_failure("arith2.jpg", v, "arithmetic");
    v = base;
    v[sof + 9] = 5;  // five components
    expect_clean_failure("five.jpg", v, "5 components");
    v = base;
    v[sof + 5] = v[sof + 6] = v[sof + 7] = v[sof + 8] = 0xFF;  // 65535 x 65535 in a tiny file
    expect_clean_failure("huge.jpg", v, "65535x65535");
    v = base;
    v[sof + 5] = v[sof + 6] = 0;  // height 0: defined by a DNL marker
    expect_clean_failure("dnl.jpg", v, "DNL");
    v = base;
    v[sof + 11] = 0x31;  // sampling factor 3
    expect_clean_failure("samp3.jpg", v, "sampling factors");
    expect_clean_failure("notjpeg.jpg", peer::slurp(d + "/src.ppm"), "not a JPEG");
}

// A failed run leaves an existing output file as it was.
TEST(BadInput, FailureKeepsExistingOutput) {
    const std::string d = peer::temp_dir();
    std::vector<uint8_t> jpg = make_jpeg(vktc::EncodeOptions());
    jpg.resize(jpg.size() / 2);
    std::string err, text;
    ASSERT_TRUE(vktc::write_file_atomic(d + "/half.jpg", jpg, err));
    std::ofstream(d + "/keep.ppm") << "previous contents";
    EXPECT_EQ(tool("decode " + d + "/half.jpg " + d + "/keep.ppm", text), 1);
    const std::vector<uint8_t> kept = peer::slurp(d + "/keep.ppm");
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "previous contents");
    EXPECT_FALSE(temp_files_left(d));
}

TEST(BadInput, TruncatedFiles) {
    const std::vector<uint8_t> files[2] = {make_jpeg(vktc::EncodeOptions()), make_jpeg(progressive_restart())};
    const std::string d = peer::temp_dir();
    for (int k = 0; k < 2; ++k) {
        const size_t sos = first_sos(files[k]);
        ASSERT_NE(sos, std::string::npos);
        // Cut in the header: an error, with or without --strict.
        for (size_t cut : {size_t(3), size_t(100), sos + 4}) {
            std::vector<uint8_t> t(files[k].begin(), files[k].begin() + long(cut));
            const std::string name = "hcut" + std::to_string(k) + "_" + std::to_string(cut) + ".jpg";
            expect_clean_failure(name, t, "");
            expect_clean_failure(name, t, "", "--strict");
        }
        // Cut in the entropy-coded data: the picture is written with one
        // warning line and exit status 2; --strict makes it an error.
        for (size_t cut : {sos + 40, (sos + files[k].size()) / 2, files[k].size() - 3}) {
            std::vector<uint8_t> t(files[k].begin(), files[k].begin() + long(cut));
            const std::string name = "dcut" + std::to_string(k) + "_" + std::to_string(cut) + ".jpg";
            SCOPED_TRACE(name);
            std::string err, text;
            ASSERT_TRUE(vktc::write_file_atomic(d + "/" + name, t, err));
            EXPECT_EQ(tool("decode " + d + "/" + name + " " + d + "/" + name + ".ppm", text), 2);
            EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
            EXPECT_EQ(text.rfind("vkt: " + d + "/" + name + ": warning: ", 0), 0u) << text;
            EXPECT_TRUE(exists(d + "/" + name + ".ppm"));
            std::remove((d + "/" + name + ".ppm").c_str());
            expect_clean_failure(name, t, "", "--strict");
        }
    }
    // In process at every length: each strict prefix is rejected.
    for (const auto& f : files)
        for (size_t n = 0; n < f.size(); ++n) {
            vktc::Frame fr;
            std::string err;
            ASSERT_FALSE(vktc::read_jpeg(f.data(), n, fr, err)) << "prefix of " << n << " bytes";
            ASSERT_FALSE(err.empty());
        }
}

// Random damage: decoding either fails with a message or yields an image;
// it never reads or writes outside its buffers (checked by the sanitizer
// build) and always terminates.
TEST(BadInput, CorruptFilesNeverCrash) {
    vktc::EncodeOptions s422;
    s422.sampling = vktc::Sampling::S422;
    s422.restartRows = 1;
    const std::vector<uint8_t> files[3] = {make_jpeg(vktc::EncodeOptions(), 33, 17), make_jpeg(progressive_restart(), 33, 17),
                                           make_jpeg(s422, 20, 20, 4)};
    uint32_t seed = peer::run("true") + 99;
    int failures = 0, decoded = 0;
    for (const auto& f : files)
        for (int it = 0; it < 300; ++it) {
            std::vector<uint8_t> v = f;
            const int edits = 1 + it % 4;
            for (int e = 0; e < edits; ++e) {
                seed = seed * 1103515245u + 12345u;
                const size_t at = (seed >> 8) % v.size();
                seed = seed * 1103515245u + 12345u;
                v[at] = (it & 1) ? uint8_t(seed >> 16) : uint8_t(v[at] ^ (1u << ((seed >> 16) & 7)));
            }
            vktc::Frame fr;
            Image img;
            std::string err;
            if (vktc::read_jpeg(v.data(), v.size(), fr, err) && vktc::frame_to_image(fr, img, err)) {
                ++decoded;
                EXPECT_EQ(img.pixels.size(), size_t(img.width) * img.height * img.channels);
            } else {
                ++failures;
                EXPECT_FALSE(err.empty());
            }
        }
    EXPECT_GT(failures, 0);
    EXPECT_GT(decoded, 0);
}

TEST(BadInput, BadImagesForTheEncoder) {
    const std::string d = peer::temp_dir();
    std::string text;
    {
        std::ofstream(d + "/short.ppm") << "P6\n10 10\n255\nabc";
        EXPECT_EQ(tool("encode " + d + "/short.ppm " + d + "/short.jpg", text), 1);
        EXPECT_EQ(text.rfind("vkt: " + d + "/short.ppm: pixel data ends early", 0), 0u) << text;
        EXPECT_FALSE(exists(d + "/short.jpg"));
    }
    {
        std::ofstream(d + "/bad.png") << "\x89PNG\r\n\x1a\nnot really";
        EXPECT_EQ(tool("encode " + d + "/bad.png " + d + "/bad.jpg", text), 1);
        EXPECT_EQ(text.rfind("vkt: " + d + "/bad.png: PNG", 0), 0u) << text;
        EXPECT_FALSE(exists(d + "/bad.jpg"));
    }
    EXPECT_EQ(tool("encode " + d + "/missing.ppm " + d + "/m.jpg", text), 1);
    EXPECT_EQ(text.rfind("vkt: " + d + "/missing.ppm: No such file", 0), 0u) << text;
    EXPECT_EQ(tool("encode -q 0 a b", text), 1);  // usage errors: 1, never 2
    EXPECT_NE(text.find("quality"), std::string::npos);
    EXPECT_FALSE(temp_files_left(d));
}

}  // namespace
