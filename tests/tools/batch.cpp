// `vkt batch`: outputs equal to the single-file commands' byte for byte and
// named DIR/<stem>.<ext>, one line per failed file and a summary, exit
// statuses, existing outputs skipped unless --overwrite, inputs whose stems
// collide, and the same results for every number of jobs.
#include <gtest/gtest.h>

#include "jpeg_peer.h"
#include "tool_run.h"

namespace {

using tooltest::exists;
using tooltest::ToolRun;
using tooltest::same_file;
using tooltest::vkt;

// Inputs shared by every test here. Index k links the two lists: jpg[k] is cjpeg's encoding of
// ppm[k], with stems photo<k> and pic<k>, so the tests rebuild output names from the index alone.
struct Files {
    std::string dir;
    std::vector<std::string> ppm;  // colour and gray pictures
    std::vector<std::string> jpg;  // made by cjpeg: colour, gray, progressive
};

// The static is built on the first call and reused after that, so a test can run alone or in any
// order. Later tests read the same files, so a test must copy an input before damaging it. The
// checks inside are EXPECT because the lambda returns a value, which ASSERT does not allow.
const Files& files() {
    static Files f = [] {
        Files r;
        r.dir = peer::temp_dir() + "/in";
        EXPECT_EQ(peer::run("mkdir -p " + r.dir), 0);
        // Width, height, channels. 33x17 is one more than a multiple of 8 in each direction, so
        // its last blocks are partly filled. Index 2 is the one gray picture, and the tests below
        // rely on that.
        const int sizes[][3] = {{64, 48, 3}, {33, 17, 3}, {50, 20, 1}, {128, 96, 3}};
        for (int k = 0; k < 4; ++k) {
            const std::string p = r.dir + "/pic" + std::to_string(k) + (sizes[k][2] == 1 ? ".pgm" : ".ppm");
            EXPECT_TRUE(peer::write_ppm(p, peer::make_image(sizes[k][0], sizes[k][1], sizes[k][2], uint32_t(k))));
            r.ppm.push_back(p);
            const std::string j = r.dir + "/photo" + std::to_string(k) + ".jpg";
            EXPECT_EQ(peer::run(std::string("cjpeg ") + (k == 3 ? "-progressive " : "") + "-outfile " + j + " " + p), 0);
            r.jpg.push_back(j);
        }
        return r;
    }();
    return f;
}

// Puts a space before each name, so the result can directly follow an option or a command word.
// Names are not quoted and must not contain spaces.
std::string join(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& x : v) s += " " + x;
    return s;
}

// Counts occurrences of the text, not lines. Per-file messages start with "vkt: " and so do not
// match.
int summary_lines(const ToolRun& r) {
    int n = 0;
    for (size_t p = r.err.find("vkt batch "); p != std::string::npos; p = r.err.find("vkt batch ", p + 1)) ++n;
    return n;
}

TEST(Batch, OutputsEqualTheSingleCommands) {
    const Files& f = files();
    // Only the directory for the single commands is created here; the batch runs have to make
    // theirs, including the nested one used for transcoding.
    const std::string out = peer::temp_dir() + "/b1", single = peer::temp_dir() + "/s1";
    ASSERT_EQ(peer::run("mkdir -p " + single), 0);
    for (const char* opts : {"-q 80 --sample 444", "--progressive"}) {
        SCOPED_TRACE(opts);
        // Both rounds of the loop write the same four names. Without --overwrite the second round
        // would skip them, and the progressive files would be compared with the first round's
        // output.
        ToolRun r = vkt(std::string("batch encode ") + opts + join(f.ppm) + " --out " + out + " --overwrite --jobs 3");
        ASSERT_EQ(r.status, 0) << r.err;
        // Not a terminal: nothing but the summary.
        EXPECT_EQ(r.err_lines(), 1) << r.err;
        EXPECT_EQ(summary_lines(r), 1) << r.err;
        EXPECT_EQ(r.err.find('\r'), std::string::npos);
        for (size_t k = 0; k < f.ppm.size(); ++k) {
            const std::string stem = "pic" + std::to_string(k);
            ASSERT_EQ(vkt(std::string("encode ") + opts + " " + f.ppm[k] + " " + single + "/" + stem + ".jpg").status, 0);
            EXPECT_TRUE(same_file(out + "/" + stem + ".jpg", single + "/" + stem + ".jpg")) << stem;
        }
    }
    // Decode: .pgm for the gray file, .ppm for colour; --format png.
    ToolRun r = vkt("batch decode" + join(f.jpg) + " --out " + out);
    ASSERT_EQ(r.status, 0) << r.err;
    for (size_t k = 0; k < f.jpg.size(); ++k) {
        // The output type follows the content of the input: photo2 comes from the gray picture and
        // becomes .pgm, although all four inputs end in .jpg.
        const std::string stem = "photo" + std::to_string(k), ext = k == 2 ? ".pgm" : ".ppm";
        ASSERT_EQ(vkt("decode " + f.jpg[k] + " " + single + "/" + stem + ext).status, 0);
        EXPECT_TRUE(same_file(out + "/" + stem + ext, single + "/" + stem + ext)) << stem;
    }
    r = vkt("batch decode --format png --jobs 2" + join(f.jpg) + " --out " + out);
    ASSERT_EQ(r.status, 0) << r.err;
    for (size_t k = 0; k < f.jpg.size(); ++k) {
        const std::string stem = "photo" + std::to_string(k);
        ASSERT_EQ(vkt("decode " + f.jpg[k] + " " + single + "/" + stem + ".png").status, 0);
        EXPECT_TRUE(same_file(out + "/" + stem + ".png", single + "/" + stem + ".png")) << stem;
    }
    // Transcode.
    r = vkt("batch transcode --progressive --copy all" + join(f.jpg) + " --out " + out + "/t");
    ASSERT_EQ(r.status, 0) << r.err;
    for (size_t k = 0; k < f.jpg.size(); ++k) {
        const std::string stem = "photo" + std::to_string(k);
        ASSERT_EQ(vkt("transcode --progressive --copy all " + f.jpg[k] + " " + single + "/" + stem + ".jpg").status, 0);
        EXPECT_TRUE(same_file(out + "/t/" + stem + ".jpg", single + "/" + stem + ".jpg")) << stem;
    }
}

TEST(Batch, FailuresGetOneLineEachAndExitOne) {
    const Files& f = files();
    const std::string d = peer::temp_dir() + "/b2";
    ASSERT_EQ(peer::run("mkdir -p " + d), 0);
    // Begins like a JPEG but stops after five bytes, so this input can be opened and fails in
    // decoding, while the missing one cannot be opened at all.
    tooltest::put(d + "/broken.jpg", {0xFF, 0xD8, 0xFF, 0xDB, 0x00});
    const std::string missing = d + "/missing.jpg";
    // The two bad inputs stand between good ones, so finding photo1.ppm afterwards shows that a
    // failure does not end the run.
    const ToolRun r = vkt("batch decode " + f.jpg[0] + " " + d + "/broken.jpg " + missing + " " + f.jpg[1] + " --out " +
                      d + "/out");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err_lines(), 3) << r.err;  // two failures and the summary
    EXPECT_NE(r.err.find("vkt: " + d + "/broken.jpg: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("vkt: " + missing + ": "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("2 failed"), std::string::npos) << r.err;
    EXPECT_TRUE(exists(d + "/out/photo0.ppm"));
    EXPECT_TRUE(exists(d + "/out/photo1.ppm"));
    EXPECT_FALSE(exists(d + "/out/broken.ppm"));
    // grep exits with 1 when no line matches, so 1 means that no name in the directory contains
    // "tmp".
    EXPECT_EQ(peer::run("ls " + d + "/out | grep -q tmp"), 1) << "temporary file left";
}

// A damaged file is decoded and written with a warning line: exit status 2
// when nothing failed; --strict turns it into a failure.
TEST(Batch, DamagedFilesWarnAndExitTwo) {
    const Files& f = files();
    const std::string d = peer::temp_dir() + "/b5";
    ASSERT_EQ(peer::run("mkdir -p " + d), 0);
    std::vector<uint8_t> cut = peer::slurp(f.jpg[0]);
    // Cuts off the end of the file. The file must be longer than 200 bytes, as the unsigned
    // subtraction would wrap otherwise.
    cut.resize(cut.size() - 200);
    tooltest::put(d + "/cut.jpg", cut);
    ToolRun r = vkt("batch decode " + f.jpg[1] + " " + d + "/cut.jpg --out " + d + "/o");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err_lines(), 2) << r.err;
    // rfind with position 0 matches only at the start, so the warning has to come before the
    // summary.
    EXPECT_EQ(r.err.rfind("vkt: " + d + "/cut.jpg: warning: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("1 with warnings, 0 failed"), std::string::npos) << r.err;
    EXPECT_TRUE(exists(d + "/o/cut.ppm"));
    // Uses a fresh directory, since the first run left a cut.ppm in /o that would defeat the check
    // that none is written.
    r = vkt("batch decode --strict " + f.jpg[1] + " " + d + "/cut.jpg --out " + d + "/s");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(exists(d + "/s/cut.ppm"));
    EXPECT_TRUE(exists(d + "/s/photo1.ppm"));
}

TEST(Batch, ExistingOutputsAreSkippedUnlessOverwrite) {
    const Files& f = files();
    const std::string d = peer::temp_dir() + "/b3";
    ToolRun r = vkt("batch transcode" + join(f.jpg) + " --out " + d);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<uint8_t> good = peer::slurp(d + "/photo1.jpg");
    // Three bytes that no transcode could produce: finding them later proves a skip, and finding
    // the saved bytes proves a rewrite. They also show that an existing output is skipped whatever
    // it contains.
    tooltest::put(d + "/photo1.jpg", {'o', 'l', 'd'});
    r = vkt("batch transcode" + join(f.jpg) + " --out " + d);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("4 skipped"), std::string::npos) << r.err;
    EXPECT_EQ(peer::slurp(d + "/photo1.jpg"), (std::vector<uint8_t>{'o', 'l', 'd'}));
    r = vkt("batch transcode --overwrite" + join(f.jpg) + " --out " + d);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("0 skipped"), std::string::npos) << r.err;
    EXPECT_EQ(peer::slurp(d + "/photo1.jpg"), good);
    // Decode output names depend on the file; skipping sees them too.
    ASSERT_EQ(vkt("batch decode " + f.jpg[2] + " --out " + d).status, 0);
    // The directory already holds photo2.jpg, but decoding gives photo2.pgm, so the first decode
    // wrote its file and only this second one has something to skip.
    r = vkt("batch decode " + f.jpg[2] + " --out " + d);
    EXPECT_NE(r.err.find("1 skipped"), std::string::npos) << r.err;
    EXPECT_TRUE(exists(d + "/photo2.pgm"));
}

TEST(Batch, InputsWithTheSameStemAndJobCounts) {
    const Files& f = files();
    const std::string d = peer::temp_dir() + "/b4";
    // The two inputs differ in directory, extension and picture, yet both map to o/x.jpg. Because
    // the pictures differ, the comparison below can tell which one was written.
    ASSERT_EQ(peer::run("mkdir -p " + d + "/a " + d + "/b && cp " + f.jpg[0] + " " + d + "/a/x.jpg && cp " +
                        f.jpg[1] + " " + d + "/b/x.jpeg"),
              0);
    // The input named first keeps the output name; the later one fails, which makes the exit
    // status 1.
    ToolRun r = vkt("batch transcode " + d + "/a/x.jpg " + d + "/b/x.jpeg --out " + d + "/o");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("vkt: " + d + "/b/x.jpeg: its output name is taken by " + d + "/a/x.jpg"),
              std::string::npos)
        << r.err;
    ASSERT_EQ(vkt("transcode " + d + "/a/x.jpg " + d + "/x1.jpg").status, 0);
    EXPECT_TRUE(same_file(d + "/o/x.jpg", d + "/x1.jpg"));
    // One job or many: the same files.
    std::vector<std::string> many;
    for (int k = 0; k < 6; ++k)
        for (size_t i = 0; i < f.ppm.size(); ++i) {
            // Makes 24 inputs, m0_0 to m5_3, more than the 8 jobs used below. The gray copies are
            // named .ppm too, so all extensions have the same length.
            const std::string p = d + "/m" + std::to_string(k) + "_" + std::to_string(i) + ".ppm";
            EXPECT_EQ(peer::run("cp " + f.ppm[i] + " " + p), 0);
            many.push_back(p);
        }
    ASSERT_EQ(vkt("batch encode --jobs 1" + join(many) + " --out " + d + "/j1").status, 0);
    ASSERT_EQ(vkt("batch encode --jobs 8 --threads 2" + join(many) + " --out " + d + "/j8").status, 0);
    for (const std::string& p : many) {
        // The 5 covers the slash and ".ppm": for "/m0_1.ppm" the length is 9 - 5 = 4, which gives
        // "m0_1".
        const std::string stem = p.substr(p.rfind('/') + 1, p.size() - p.rfind('/') - 5);
        EXPECT_TRUE(same_file(d + "/j1/" + stem + ".jpg", d + "/j8/" + stem + ".jpg")) << stem;
    }
}

// On a terminal (a pseudo-terminal from script(1)) the bar shows files
// done, MB/s and the time left, and is cleared before the summary.
TEST(Batch, ProgressBarOnATerminal) {
    if (peer::run("command -v script >/dev/null") != 0) GTEST_SKIP() << "script(1) is not installed";
    const Files& f = files();
    const std::string d = peer::temp_dir() + "/b6";
    // With -e script returns the tool's own exit status. The typescript goes to /dev/null, and the
    // copy that script prints, with the tool's stdout and stderr mixed, goes to the .tty file. The
    // command stands in single quotes, so no path in it may contain one.
    const int rc = peer::run("script -qec '" + std::string(VKT_TOOL) + " batch encode" + join(f.ppm) + " --out " + d +
                             "' /dev/null < /dev/null > " + d + ".tty");
    EXPECT_EQ(rc, 0);
    const std::string t = tooltest::text_of(d + ".tty");
    // Carriage return, the terminal's erase-to-end-of-line sequence, then the bar's own opening
    // bracket: the bar is redrawn in place.
    EXPECT_NE(t.find("\r\033[K["), std::string::npos) << t;
    EXPECT_NE(t.find("/4 files"), std::string::npos) << t;
    EXPECT_NE(t.find("MB/s"), std::string::npos) << t;
    EXPECT_NE(t.find(" left"), std::string::npos) << t;
    EXPECT_NE(t.find("vkt batch encode: 4 files: 4 written"), std::string::npos) << t;
    EXPECT_TRUE(exists(d + "/pic3.jpg"));
}

}  // namespace
