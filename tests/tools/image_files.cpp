// The tool's image files, read and written in strips: every file type
// round-trips whatever the strip heights; PNG output is what libpng's own
// whole-image reader sees; 16-bit PNM and 16-bit PNG input reduce to the
// same 8-bit samples; alpha, small maxvals, comments and truncation.
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <fstream>

#include "image_io.h"
#include "jpeg_peer.h"

namespace {

using vkttool::ImageReader;
using vkttool::ImageType;
using vkttool::ImageWriter;

// A linear congruential generator with 32-bit wraparound, so a seed gives the same bytes on each
// run. The top byte is taken because the low bits of such a generator repeat after short periods.
std::vector<uint8_t> pattern(int w, int h, int ch, uint32_t seed) {
    std::vector<uint8_t> v(size_t(w) * h * ch);
    for (auto& b : v) {
        seed = seed * 1664525u + 1013904223u;
        b = uint8_t(seed >> 24);
    }
    return v;
}

// Binary mode and a std::string with its own length let zero bytes and newlines through unchanged.
// The stream is closed when the statement ends, so the file can be opened right after the call.
void put(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Writes `pix` with strips of `writeStrip` rows and reads it back with
// strips of `readStrip` rows.
std::vector<uint8_t> round_trip(const std::string& path, ImageType t, int w, int h, int ch,
                                const std::vector<uint8_t>& pix, int writeStrip, int readStrip) {
    // The checks in this helper are EXPECTs because it returns a value; after a failure it runs
    // on, and the caller's comparison fails as well.
    std::string err;
    {
        // The inner scope destroys the writer before the reader opens the same path.
        ImageWriter wr;
        EXPECT_TRUE(wr.create(path, t, w, h, ch, nullptr, 0, err)) << err;
        for (int y = 0; y < h; y += writeStrip) {
            // The last strip may be shorter: 37 rows in strips of 16 are written as 16, 16 and 5.
            const int n = std::min(writeStrip, h - y);
            EXPECT_TRUE(wr.write_rows(pix.data() + size_t(y) * w * ch, size_t(w) * ch, n, err)) << err;
        }
        EXPECT_TRUE(wr.finish(err)) << err;
    }
    ImageReader rd;
    EXPECT_TRUE(rd.open(path, err)) << err;
    EXPECT_EQ(rd.width(), w);
    EXPECT_EQ(rd.height(), h);
    EXPECT_EQ(rd.channels(), ch);
    // Read into a wider pitch than the rows, to catch pitch mistakes.
    const size_t pitch = size_t(w) * ch + 5;
    // The 0xAB fill marks bytes the reader has not touched, including the five spare ones at the
    // end of each row.
    std::vector<uint8_t> back(pitch * h, 0xAB), packed;
    for (int y = 0; y < h; y += readStrip) {
        const int n = std::min(readStrip, h - y);
        EXPECT_TRUE(rd.read_rows(back.data() + pitch * y, pitch, n, err)) << err;
    }
    for (int y = 0; y < h; ++y) {
        // Copies only the real samples of a row, dropping the spare bytes, so that the result
        // compares directly with the tightly packed input.
        packed.insert(packed.end(), back.begin() + pitch * y, back.begin() + pitch * y + size_t(w) * ch);
        // The spare bytes must still hold the fill; a reader that writes past the row width
        // changes them.
        for (int k = 0; k < 5; ++k) EXPECT_EQ(back[pitch * y + size_t(w) * ch + k], 0xAB) << "row " << y;
    }
    return packed;
}

TEST(ImageFiles, StripsRoundTripEveryType) {
    const std::string d = peer::temp_dir();
    struct Case {
        ImageType type;
        const char* ext;
        int channels;
    } const cases[] = {{ImageType::PPM, ".ppm", 3}, {ImageType::PGM, ".pgm", 1}, {ImageType::PAM, ".pam", 1},
                       {ImageType::PAM, ".pam", 3}, {ImageType::PAM, ".pam", 4}, {ImageType::PNG, ".png", 1},
                       {ImageType::PNG, ".png", 3}};
    // One pixel, an odd size, and a height that is not a multiple of the strips of 3 and 16.
    const int sizes[][2] = {{1, 1}, {17, 9}, {64, 37}};
    int n = 0;
    for (const Case& c : cases)
        for (const auto& s : sizes)
            for (const int strip : {1, 3, 16}) {
                SCOPED_TRACE(std::string(c.ext) + " " + std::to_string(c.channels) + "ch " + std::to_string(s[0]) +
                             "x" + std::to_string(s[1]) + " strip " + std::to_string(strip));
                // n gives each of the 63 combinations its own seed and its own file, so a stale
                // file from an earlier one cannot pass for the current output.
                const std::vector<uint8_t> pix = pattern(s[0], s[1], c.channels, uint32_t(++n));
                const std::string path = d + "/rt" + std::to_string(n) + c.ext;
                // The read strip is derived so that it differs from the write strip: 1 is read by
                // 4, 3 by 2 and 16 by 5.
                EXPECT_EQ(round_trip(path, c.type, s[0], s[1], c.channels, pix, strip, 5 - strip % 4), pix);
            }
}

TEST(ImageFiles, HeadersAreExactlyTheDocumentedOnes) {
    const std::string d = peer::temp_dir();
    // Sized for the widest case, 3 * 2 * 4 = 24 bytes; the 3- and 1-channel cases use the first 18
    // and 6.
    const std::vector<uint8_t> pix = pattern(3, 2, 4, 7);
    std::string err;
    struct Case {
        ImageType type;
        int ch;
        const char* header;
    } const cases[] = {{ImageType::PPM, 3, "P6\n3 2\n255\n"},
                       {ImageType::PGM, 1, "P5\n3 2\n255\n"},
                       {ImageType::PAM, 4, "P7\nWIDTH 3\nHEIGHT 2\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\n"},
                       {ImageType::PAM, 1, "P7\nWIDTH 3\nHEIGHT 2\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n"}};
    for (const Case& c : cases) {
        // All cases write to the same path, so a finish must also replace the file of the case
        // before.
        const std::string path = d + "/h.out";
        ImageWriter w;
        ASSERT_TRUE(w.create(path, c.type, 3, 2, c.ch, nullptr, 0, err)) << err;
        ASSERT_TRUE(w.write_rows(pix.data(), size_t(3) * c.ch, 2, err)) << err;
        ASSERT_TRUE(w.finish(err)) << err;
        const std::vector<uint8_t> f = peer::slurp(path);
        std::string want = c.header;
        // Appends by pointer and length, since the samples may contain zero bytes that would end a
        // C string.
        want.append(reinterpret_cast<const char*>(pix.data()), size_t(6) * c.ch);
        EXPECT_EQ(std::string(f.begin(), f.end()), want);
    }
    // Rows that do not fit the type are refused before anything is written.
    ImageWriter w;
    // PPM needs three channels and gets one; the PNG below gets four, which this writer does not
    // take.
    EXPECT_FALSE(w.create(d + "/bad.ppm", ImageType::PPM, 3, 2, 1, nullptr, 0, err));
    EXPECT_FALSE(w.create(d + "/bad.png", ImageType::PNG, 3, 2, 4, nullptr, 0, err));
}

// Our PNG, read by libpng's simplified whole-image reader, gives our pixels;
// the ICC profile comes back through our reader.
TEST(ImageFiles, PngOutputIsWhatLibpngReads) {
    const std::string d = peer::temp_dir();
    const int w = 33, h = 21;
    const std::vector<uint8_t> pix = pattern(w, h, 3, 99);
    const std::vector<uint8_t> icc = peer::test_icc_profile(false);
    std::string err;
    {
        ImageWriter wr;
        // Unlike the other writers here, this one is given a profile, which must go into the file
        // and come back unchanged at the end of the test.
        ASSERT_TRUE(wr.create(d + "/o.png", ImageType::PNG, w, h, 3, icc.data(), icc.size(), err)) << err;
        ASSERT_TRUE(wr.write_rows(pix.data(), size_t(w) * 3, h, err)) << err;
        ASSERT_TRUE(wr.finish(err)) << err;
    }
    png_image pi;
    // libpng's simplified API needs the structure zeroed and its version set before the first
    // call.
    std::memset(&pi, 0, sizeof pi);
    pi.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&pi, (d + "/o.png").c_str())) << pi.message;
    // Set after the header has been read, because begin_read stores the file's own format here.
    // PNG_IMAGE_SIZE depends on this field, so the buffer is sized after it.
    pi.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> back(PNG_IMAGE_SIZE(pi));
    // Row stride 0 means tightly packed rows, which matches the layout of pix.
    ASSERT_TRUE(png_image_finish_read(&pi, nullptr, back.data(), 0, nullptr)) << pi.message;
    EXPECT_EQ(back, pix);
    ImageReader rd;
    ASSERT_TRUE(rd.open(d + "/o.png", err)) << err;
    // No rows are read here: the profile has to be available as soon as open returns.
    EXPECT_EQ(rd.icc(), icc);
}

// An interlaced PNG is read whole, within the memory limit.
TEST(ImageFiles, InterlacedPngWithinTheLimit) {
    const std::string d = peer::temp_dir();
    const int w = 41, h = 29;
    const std::vector<uint8_t> pix = pattern(w, h, 3, 17);
    {
        FILE* fp = std::fopen((d + "/il.png").c_str(), "wb");
        ASSERT_NE(fp, nullptr);
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        png_init_io(png, fp);
        png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_ADAM7, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        std::vector<png_bytep> rows(h);
        // libpng's row pointers are not const. With the identity transform it only reads from
        // them, so pix stays as it was for the comparison below.
        for (int y = 0; y < h; ++y) rows[y] = const_cast<png_bytep>(pix.data() + size_t(y) * w * 3);
        png_set_rows(png, info, rows.data());
        // Writes header, rows and end in one call and makes the seven Adam7 passes itself. It uses
        // the pointers given to png_set_rows, so rows and pix must outlive it.
        png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
        png_destroy_write_struct(&png, &info);
        // Closing flushes the file before read_picture opens it by name.
        std::fclose(fp);
    }
    vkttool::Picture p;
    std::string err;
    ASSERT_TRUE(vkttool::read_picture(d + "/il.png", p, err)) << err;
    EXPECT_EQ(p.pixels, pix);
    ImageReader r;
    // Must come before open, which is the call that refuses. The picture needs 41 * 29 * 3 = 3567
    // bytes, well above 1000.
    r.set_memory_limit(1000);
    EXPECT_FALSE(r.open(d + "/il.png", err));
    EXPECT_NE(err.find("more than the memory limit"), std::string::npos) << err;
}

// 16-bit samples (PPM/PGM maxval above 255, 16-bit PNG) come out as
// round(v * 255 / maxval), the same from either file type; small maxvals
// scale up the same way.
TEST(ImageFiles, SixteenBitAndSmallMaxvalInput) {
    const std::string d = peer::temp_dir();
    const int w = 7, h = 3;
    // One entry per sample, 7 * 3 * 3 = 63, shared by the PPM and the PNG.
    std::vector<uint16_t> s16(size_t(w) * h * 3);
    uint32_t seed = 5;
    for (auto& v : s16) {
        seed = seed * 1664525u + 1013904223u;
        v = uint16_t(seed >> 16);
    }
    // Fixed values at the ends and near rounding steps: 32767 gives 127, 32768 gives 128, and 128
    // gives 0, since 128 * 255 / 65535 is just under one half.
    s16[0] = 0, s16[1] = 65535, s16[2] = 128, s16[3] = 32767, s16[4] = 32768, s16[5] = 257;
    // The line starting with # makes the header parser skip a comment between the magic number and
    // the size.
    std::string ppm = "P6\n# sixteen bits\n7 3\n65535\n";
    // PNM stores 16-bit samples with the high byte first.
    for (uint16_t v : s16) ppm += char(v >> 8), ppm += char(v & 255);
    put(d + "/s16.ppm", ppm);
    // The same samples as a 16-bit RGB PNG, through libpng's writer.
    {
        png_image pi;
        std::memset(&pi, 0, sizeof pi);
        pi.version = PNG_IMAGE_VERSION;
        pi.width = w;
        pi.height = h;
        pi.format = PNG_FORMAT_LINEAR_RGB;  // 16-bit samples, written as they are
        // The first 0 keeps the samples at 16 bits instead of converting them to 8; the second
        // selects tightly packed rows.
        ASSERT_TRUE(png_image_write_to_file(&pi, (d + "/s16.png").c_str(), 0, s16.data(), 0, nullptr)) << pi.message;
    }
    std::vector<uint8_t> want(s16.size());
    // Adding 32767, half the divisor, rounds to nearest. The largest sum, 65535 * 255 + 32767, is
    // about 16.7 million and fits in 32 bits.
    for (size_t i = 0; i < s16.size(); ++i) want[i] = uint8_t((uint32_t(s16[i]) * 255 + 32767) / 65535);
    EXPECT_EQ(want[0], 0);
    EXPECT_EQ(want[1], 255);
    EXPECT_EQ(want[5], 1);  // 257 * 255 / 65535 = 1 exactly
    std::string err;
    vkttool::Picture a, b;
    ASSERT_TRUE(vkttool::read_picture(d + "/s16.ppm", a, err)) << err;
    EXPECT_EQ(a.pixels, want);
    ASSERT_TRUE(vkttool::read_picture(d + "/s16.png", b, err)) << err;
    // PNG_FORMAT_LINEAR_RGB stores linear samples; libpng writes them as
    // 16-bit values with a gAMA chunk, which the tool ignores (it keeps the
    // stored values). Both files hold the same numbers, so the same result.
    EXPECT_EQ(b.channels, 3);
    EXPECT_EQ(b.pixels, want);

    // maxval 15 PGM: v * 255 / 15 = 17 v; values above maxval clamp to 255.
    put(d + "/m15.pgm", std::string("P5 3 1 15\n") + char(0) + char(15) + char(7));
    ASSERT_TRUE(vkttool::read_picture(d + "/m15.pgm", a, err)) << err;
    // Sample 7 becomes 7 * 17 = 119.
    EXPECT_EQ(a.pixels, (std::vector<uint8_t>{0, 255, 119}));
    // 16-bit PGM, maxval 1000.
    put(d + "/m1000.pgm", std::string("P5\n2 1\n1000\n") + char(1000 >> 8) + char(1000 & 255) + char(0) + char(2));
    // The two samples are 1000, the maxval itself, stored as bytes 3 and 232, and 2.
    ASSERT_TRUE(vkttool::read_picture(d + "/m1000.pgm", a, err)) << err;
    EXPECT_EQ(a.pixels, (std::vector<uint8_t>{255, 1}));  // 2 * 255 / 1000 = 0.51 -> 1
}

TEST(ImageFiles, AlphaIsComposedOntoBlack) {
    const std::string d = peer::temp_dir();
    // RGB_ALPHA PAM: (200, 100, 50, a) for a = 255, 128, 0.
    std::string pam = "P7\nWIDTH 3\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    // The same colour at three alphas, so the output shows it unchanged, about halved and black.
    for (int a : {255, 128, 0}) pam += char(200), pam += char(100), pam += char(50), pam += char(a);
    put(d + "/a.pam", pam);
    vkttool::Picture p;
    std::string err;
    ASSERT_TRUE(vkttool::read_picture(d + "/a.pam", p, err)) << err;
    // Alpha is used up by the composition, so four channels in the file become three in the
    // picture.
    EXPECT_EQ(p.channels, 3);
    // round(c * a / 255): 200*128/255 = 100.39, 100*128/255 = 50.2, 50*128/255 = 25.1
    EXPECT_EQ(p.pixels, (std::vector<uint8_t>{200, 100, 50, 100, 50, 25, 0, 0, 0}));
    // A gray+alpha PNG the same way.
    png_image pi;
    std::memset(&pi, 0, sizeof pi);
    pi.version = PNG_IMAGE_VERSION;
    pi.width = 2;
    pi.height = 1;
    pi.format = PNG_FORMAT_GA;
    // Two pixels of gray 90, one opaque and one with alpha 51, which is exactly a fifth of 255.
    const uint8_t ga[4] = {90, 255, 90, 51};
    ASSERT_TRUE(png_image_write_to_file(&pi, (d + "/ga.png").c_str(), 0, ga, 0, nullptr)) << pi.message;
    ASSERT_TRUE(vkttool::read_picture(d + "/ga.png", p, err)) << err;
    // p still held the RGB picture from above, so this also shows that a second read replaces the
    // channel count.
    EXPECT_EQ(p.channels, 1);
    EXPECT_EQ(p.pixels, (std::vector<uint8_t>{90, 18}));  // 90 * 51 / 255 = 18
}

TEST(ImageFiles, BadFilesGiveClearMessages) {
    const std::string d = peer::temp_dir();
    struct Case {
        const char* name;
        std::string bytes;
        const char* what;
        // Tells header errors, found by open, from missing pixel data, found only when rows are
        // read. Of these files only short.ppm opens: its header is complete, but it has 3 of the
        // 48 bytes needed.
        bool failsAtOpen;
    } const cases[] = {
        {"short.ppm", "P6\n4 4\n255\nabc", "pixel data ends early", false},
        {"nohdr.ppm", "P6\n4", "bad PNM header", true},
        {"zero.pgm", "P5\n0 4\n255\n", "dimensions out of range", true},
        {"big.pgm", "P5\n70000 1\n255\n", "dimensions out of range", true},
        {"maxval.pgm", "P5\n1 1\n70000\n", "maxval", true},
        {"tuple.pam", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\nab", "TUPLTYPE RGB", true},
        {"endless.pam", "P7\nWIDTH 1\nHEIGHT 1\n", "PAM header ends early", true},
        {"text.ppm", "P3\n1 1\n255\n0 0 0\n", "not a PPM, PGM, PAM or PNG", true},
        {"bad.png", "\x89PNG\r\n\x1a\nnot really", "PNG", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        put(d + "/" + c.name, c.bytes);
        ImageReader r;
        std::string err;
        const bool opened = r.open(d + "/" + c.name, err);
        // Opening too readily is a failure as well: a file with a bad header must not get as far
        // as its rows.
        EXPECT_EQ(opened, !c.failsAtOpen) << err;
        if (opened) {
            // Sized from the header and asked for in one call, so the read has to run into the
            // missing data.
            std::vector<uint8_t> buf(size_t(r.width()) * r.channels() * r.height());
            EXPECT_FALSE(r.read_rows(buf.data(), size_t(r.width()) * r.channels(), r.height(), err));
        }
        // err comes from whichever call failed, open or read_rows; the test looks for a part of
        // the message, not its full wording.
        EXPECT_NE(err.find(c.what), std::string::npos) << err;
    }
}

// A failed or abandoned write leaves no file and no temporary behind, and an
// existing file under the name is kept until the new one is complete.
TEST(ImageFiles, OutputAppearsOnlyWhenComplete) {
    // A directory of its own, since the checks below count the files in it.
    const std::string d = peer::temp_dir() + "/atomic";
    ASSERT_EQ(peer::run("mkdir -p " + d), 0);
    // Three bytes, so the size alone tells the old content from the new.
    put(d + "/keep.ppm", "old");
    const std::vector<uint8_t> pix = pattern(4, 4, 3, 1);
    std::string err;
    {
        ImageWriter w;
        ASSERT_TRUE(w.create(d + "/keep.ppm", ImageType::PPM, 4, 4, 3, nullptr, 0, err)) << err;
        // The pitch is 4 pixels * 3 bytes = 12. Only two of the four rows are given, which leaves
        // the picture incomplete.
        ASSERT_TRUE(w.write_rows(pix.data(), 12, 2, err));
        // While rows are being written, the name must still lead to the old file.
        EXPECT_EQ(peer::slurp(d + "/keep.ppm").size(), 3u);
        EXPECT_FALSE(w.finish(err));  // two rows missing
    }
    EXPECT_EQ(peer::slurp(d + "/keep.ppm").size(), 3u);
    // keep.ppm must be the single entry; a temporary listed beside it would make the count 2.
    EXPECT_EQ(peer::run("test $(ls " + d + " | wc -l) -eq 1"), 0);
    {
        ImageWriter w;
        ASSERT_TRUE(w.create(d + "/keep.ppm", ImageType::PPM, 4, 4, 3, nullptr, 0, err)) << err;
        ASSERT_TRUE(w.write_rows(pix.data(), 12, 4, err));
        ASSERT_TRUE(w.finish(err)) << err;
    }
    // The header "P6\n4 4\n255\n" has 11 bytes and the pixels 4 * 4 * 3 = 48.
    EXPECT_EQ(peer::slurp(d + "/keep.ppm").size(), 11u + 48u);
    EXPECT_EQ(peer::run("test $(ls " + d + " | wc -l) -eq 1"), 0);
}

// Damaged files of every type (bytes changed, files cut anywhere) either
// fail with a message or give rows; they never read or write outside the
// buffers (the sanitizer build checks that) and always end.
TEST(ImageFiles, DamagedFilesNeverCrash) {
    const std::string d = peer::temp_dir();
    const int w = 13, h = 7;
    // Holds intact files in memory; each round damages a fresh copy, so damage does not add up.
    std::vector<std::vector<uint8_t>> files;
    std::string err;
    const struct {
        ImageType type;
        int ch;
        const char* ext;
    } kinds[] = {{ImageType::PPM, 3, ".ppm"}, {ImageType::PAM, 4, ".pam"}, {ImageType::PNG, 3, ".png"},
                 {ImageType::PNG, 1, ".png"}};
    for (const auto& k : kinds) {
        const std::vector<uint8_t> pix = pattern(w, h, k.ch, uint32_t(k.ch));
        ImageWriter wr;
        ASSERT_TRUE(wr.create(d + "/src" + k.ext, k.type, w, h, k.ch, nullptr, 0, err)) << err;
        ASSERT_TRUE(wr.write_rows(pix.data(), size_t(w) * k.ch, h, err)) << err;
        ASSERT_TRUE(wr.finish(err)) << err;
        // Read back at once, because the two PNG kinds share the name src.png and the second
        // replaces the first.
        files.push_back(peer::slurp(d + "/src" + k.ext));
    }
    files.push_back({});  // a 16-bit PGM with a comment
    const std::string pgm16 = "P5\n# c\n4 3\n4095\n";
    files.back().assign(pgm16.begin(), pgm16.end());
    // 4 * 3 samples of two bytes are 24 bytes. Each sample is 0x0F0F = 3855, below the maxval of
    // 4095, so the file is valid before it is damaged.
    files.back().resize(files.back().size() + 24, 0x0F);
    // A fixed start value makes the sequence of damage the same on each run, so a failure can be
    // repeated.
    uint32_t seed = 1;
    int opened = 0, failed = 0;
    for (const std::vector<uint8_t>& f : files)
        for (int it = 0; it < 150; ++it) {
            std::vector<uint8_t> v = f;
            seed = seed * 1103515245u + 12345u;
            // Every third round cuts the file to a length from 0 to one byte short of full, so
            // empty files can occur. The other rounds overwrite two or three bytes, as it % 3 is
            // then 1 or 2.
            if (it % 3 == 0) {
                v.resize((seed >> 8) % v.size());
            } else {
                for (int e = 0; e < 1 + it % 3; ++e) {
                    seed = seed * 1103515245u + 12345u;
                    // The shift drops the low bits of the generator, which repeat too soon to
                    // spread the positions.
                    const size_t at = (seed >> 8) % v.size();
                    seed = seed * 1103515245u + 12345u;
                    v[at] = uint8_t(seed >> 16);
                }
            }
            const std::string path = d + "/damaged.img";
            FILE* fp = std::fopen(path.c_str(), "wb");
            ASSERT_NE(fp, nullptr);
            std::fwrite(v.data(), 1, v.size(), fp);
            std::fclose(fp);
            ImageReader r;
            // A refusal is a valid outcome, but it must come with a message.
            if (!r.open(path, err)) {
                ++failed;
                EXPECT_FALSE(err.empty());
                continue;
            }
            ++opened;
            // A damaged header can still parse, so the size is checked before it is used for the
            // buffers below.
            ASSERT_GE(r.width(), 1);
            ASSERT_LE(r.width(), 65535);
            // Rows in strips of 2 into exactly sized buffers.
            bool ok = true;
            // Stops at 64 rows, because a changed header may claim a huge height and 750 files are
            // tried.
            for (int y = 0; y < r.height() && ok && y < 64; y += 2) {
                const int n = std::min(2, r.height() - y);
                // Allocated anew for exactly n rows, one for the last strip of an odd height, so a
                // write past the strip leaves the allocation and the sanitizer sees it.
                std::vector<uint8_t> buf(size_t(r.width()) * r.channels() * n);
                ok = r.read_rows(buf.data(), size_t(r.width()) * r.channels(), n, err);
            }
            if (!ok) {
                EXPECT_FALSE(err.empty());
            }
        }
    // Both outcomes must occur; otherwise the loop would have exercised only the header checks or
    // only the row reading.
    EXPECT_GT(opened, 0);
    EXPECT_GT(failed, 0);
}

TEST(ImageFiles, NamesAndExtensions) {
    ImageType t;
    // Extensions match in either case.
    EXPECT_TRUE(vkttool::image_type_for("a/b.PNG", t));
    EXPECT_EQ(t, ImageType::PNG);
    EXPECT_TRUE(vkttool::image_type_for("x.pgm", t));
    EXPECT_EQ(t, ImageType::PGM);
    EXPECT_FALSE(vkttool::image_type_for("x.bmp", t));
    // The dot belongs to a directory, so the file itself has no extension.
    EXPECT_FALSE(vkttool::image_type_for("dir.png/x", t));
    EXPECT_TRUE(vkttool::is_jpeg_name("A.JPEG"));
    // Only the last extension counts, so a JPEG name inside a longer one does not match.
    EXPECT_FALSE(vkttool::is_jpeg_name("a.jpg.ppm"));
    // Drops the directory, dots included, and then only the last extension.
    EXPECT_EQ(vkttool::stem_of("/d/e.f/photo.01.jpg"), "photo.01");
    // A leading dot starts the name rather than an extension, so the stem does not become empty.
    EXPECT_EQ(vkttool::stem_of(".hidden"), ".hidden");
    EXPECT_EQ(vkttool::stem_of("noext"), "noext");
}

}  // namespace
