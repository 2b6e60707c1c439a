// The block decoders against libjpeg-turbo on real files: cjpeg and jpegtran
// write baseline, progressive, successive-approximation and restart-interval
// files at test time; every block of every scan is decoded with our decoders
// and the coefficients must equal what jpeg_read_coefficients returns.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "huffman/decode.h"
#include "huffman/jpeg_ref.h"
#include "vkt/huffman_decode.h"

namespace {

using jpeg_ref::File;
using jpeg_ref::Scan;

// The entries are positional, so they must follow the member order of HuffDecodeKernels. acFirst
// and acRefine are called below with identical argument lists, so the compiler may not catch a
// swap of those two.
const vkt::HuffDecodeKernels kExported = {
    vktiDecodeHuffman8x8_JPEG_1u16s_C1, vktiDecodeHuffman8x8_DCFirst_JPEG_1u16s_C1,
    vktiDecodeHuffman8x8_DCRefine_JPEG_1u16s_C1, vktiDecodeHuffman8x8_ACFirst_JPEG_1u16s_C1,
    vktiDecodeHuffman8x8_ACRefine_JPEG_1u16s_C1};

// Reads the pending end-of-band run straight from the opaque state, as the four bytes at offset 8.
// This ties the test to the state layout: if that field moves, the segment-end check reads
// something else. memcpy keeps the read free of alignment and aliasing trouble.
int32_t eob_run_of(const vktiDecodeHuffmanState* st) {
    int32_t v;
    std::memcpy(&v, reinterpret_cast<const uint8_t*>(st) + 8, 4);
    return v;
}

struct Counters {
    long blocks = 0;
    long markerInCall = 0;  // progressive calls that met the marker and still completed
};

// Decodes every scan of the file. whole: the stream is the whole rest of the
// file, so the reader meets each marker itself; otherwise each restart
// segment is cut just before its marker. coefs[c] holds storeW x storeH
// blocks of component c.
void decode_file(const std::vector<uint8_t>& jpeg, const File& f, const vkt::HuffDecodeKernels& k,
                 bool whole, std::vector<std::vector<int16_t>>& coefs, Counters& n) {
    // The buffers outlive the scan loop because each progressive scan builds on coefficients left
    // by earlier ones, and zero is the right value for a coefficient that no scan codes.
    coefs.assign(f.comps.size(), {});
    for (size_t c = 0; c < f.comps.size(); ++c)
        coefs[c].assign(static_cast<size_t>(f.storeW(static_cast<int>(c)) * f.storeH(static_cast<int>(c))) * 64, 0);
    alignas(8) uint8_t stateMem[12];
    auto* state = reinterpret_cast<vktiDecodeHuffmanState*>(stateMem);
    // Four table slots per class, each 1644 bytes, so slot 2 starts at byte 3288. They are
    // declared outside the scan loop, so a slot keeps its table until a later scan rebuilds it.
    std::vector<uint8_t> dcMem(4 * 1644), acMem(4 * 1644);
    auto dcSpec = [&](int i) { return reinterpret_cast<vktiDecodeHuffmanSpec*>(&dcMem[static_cast<size_t>(i) * 1644]); };
    auto acSpec = [&](int i) { return reinterpret_cast<vktiDecodeHuffmanSpec*>(&acMem[static_cast<size_t>(i) * 1644]); };

    for (size_t si = 0; si < f.scans.size(); ++si) {
        const Scan& s = f.scans[si];
        SCOPED_TRACE("scan " + std::to_string(si) + " Ss=" + std::to_string(s.Ss) + " Se=" +
                     std::to_string(s.Se) + " Ah=" + std::to_string(s.Ah) + " Al=" + std::to_string(s.Al));
        for (int i = 0; i < 4; ++i) {
            if (s.dc[i].present) {
                ASSERT_EQ(vktiDecodeHuffmanSpecInit_JPEG_8u(s.dc[i].bits, s.dc[i].vals.data(), dcSpec(i)), vktOk);
            }
            if (s.ac[i].present) {
                ASSERT_EQ(vktiDecodeHuffmanSpecInit_JPEG_8u(s.ac[i].bits, s.ac[i].vals.data(), acSpec(i)), vktOk);
            }
        }
        // Consulted only for progressive files; the baseline branch below is tested first.
        const bool dcScan = s.Ss == 0;
        const int32_t len = static_cast<int32_t>(jpeg.size());
        size_t seg = 0;
        // Captures seg by reference, so the result moves on with each ++seg. With two restart
        // markers, seg 0 and 1 end at rst[0] and rst[1], and seg 2 ends at dataEnd.
        auto segEnd = [&] { return seg < s.rst.size() ? s.rst[seg] : s.dataEnd; };
        int32_t srcLen = whole ? len : static_cast<int32_t>(segEnd());
        int32_t pos = static_cast<int32_t>(s.dataStart), marker = 0;
        // Indexed by the component's index in the file, not its position in the scan, so an index
        // must stay below 4.
        int16_t pred[4] = {0, 0, 0, 0};
        ASSERT_EQ(vktiDecodeHuffmanStateInit_JPEG_8u(state), vktOk);

        // Where the reader must stand after the last block of a segment:
        // just before the marker, or past it if it met it.
        auto check_segment_end = [&](size_t at, int code) {
            // For a marker at offset 500, pos must be 500 if the reader never met it, or 502 if it
            // consumed the two marker bytes.
            if (marker == 0) {
                EXPECT_EQ(static_cast<size_t>(pos), at);
            } else {
                // A cut segment ends before the marker bytes, so only the whole stream can report
                // one.
                EXPECT_TRUE(whole);
                EXPECT_EQ(marker, code);
                EXPECT_EQ(static_cast<size_t>(pos), at + 2);
            }
            // A run left over here would mean the segment promised more empty blocks than its MCUs
            // contain.
            EXPECT_EQ(eob_run_of(state), 0);
        };

        const int mcus = f.scanMcus(s);
        for (int m = 0; m < mcus; ++m) {
            // With an interval of 3 this fires before MCUs 3, 6, 9 and so on; MCU 0 needs no
            // marker because the scan setup has already reset everything.
            if (s.restartInterval > 0 && m > 0 && m % s.restartInterval == 0) {
                ASSERT_LT(seg, s.rst.size());
                // Restart codes cycle through 0xD0 to 0xD7, so segment 9 must end with 0xD1.
                ASSERT_EQ(s.rstCode[seg], 0xD0 + static_cast<int>(seg & 7));
                // Must run before the resets below, since it inspects the pos, marker and state
                // that the finished segment left behind.
                check_segment_end(s.rst[seg], s.rstCode[seg]);
                // Set from the parsed offset, so decoding resumes after the marker whether or not
                // the reader already stepped over it.
                pos = static_cast<int32_t>(s.rst[seg] + 2);
                marker = 0;
                // A restart makes segments independent: buffered bits and any end-of-band run are
                // dropped here, and the DC predictors return to zero on the next line.
                ASSERT_EQ(vktiDecodeHuffmanStateInit_JPEG_8u(state), vktOk);
                for (auto& p : pred) p = 0;
                ++seg;
                if (!whole) srcLen = static_cast<int32_t>(segEnd());
            }
            for (size_t j = 0; j < s.comps.size(); ++j) {
                const auto& sc = s.comps[j];
                const int c = sc.index;
                for (int b = 0; b < f.scanBlocksPerMcu(s, j); ++b) {
                    int row, col;
                    f.scanBlock(s, m, j, b, row, col);
                    // Blocks are stored row by row with a stride of storeW. With storeW 10, row 2
                    // and column 3 give block 23, which starts at coefficient 1472.
                    int16_t* blk = &coefs[static_cast<size_t>(c)]
                                         [(static_cast<size_t>(row) * static_cast<size_t>(f.storeW(c)) + static_cast<size_t>(col)) * 64];
                    // marker stays set until the segment ends, so comparing before and after
                    // counts only the call that first met it.
                    const int32_t markerBefore = marker;
                    vktResult st;
                    if (!f.progressive) {
                        st = k.baseline(jpeg.data(), srcLen, &pos, blk, &pred[c], &marker, dcSpec(sc.td), acSpec(sc.ta), state);
                        if (st == vktWarnMarker) st = vktOk;  // a block ending at 63 may report the marker
                    } else if (dcScan && s.Ah == 0) {
                        st = k.dcFirst(jpeg.data(), srcLen, &pos, blk, &pred[c], &marker, s.Al, dcSpec(sc.td), state);
                    } else if (dcScan) {
                        // Takes neither a predictor nor a table, because DC refinement sends one
                        // raw bit per block.
                        st = k.dcRefine(jpeg.data(), srcLen, &pos, blk, &marker, s.Al, state);
                    } else if (s.Ah == 0) {
                        st = k.acFirst(jpeg.data(), srcLen, &pos, blk, &marker, s.Ss, s.Se, s.Al, acSpec(sc.ta), state);
                    } else {
                        st = k.acRefine(jpeg.data(), srcLen, &pos, blk, &marker, s.Ss, s.Se, s.Al, acSpec(sc.ta), state);
                    }
                    // A fatal assertion leaves only decode_file, so the caller has to test
                    // HasFatalFailure itself.
                    ASSERT_EQ(st, vktOk) << "mcu " << m << " component " << c << " block " << b;
                    ++n.blocks;
                    if (f.progressive && markerBefore == 0 && marker != 0) ++n.markerInCall;
                }
            }
        }
        // Every restart marker found by the parser must have been used up by the MCU count.
        ASSERT_EQ(seg, s.rst.size());
        check_segment_end(s.dataEnd, s.endMarker);
    }
}

struct Case {
    const char* name;
    int width, height;
    bool grayInput;
    std::string args;       // cjpeg switches
    std::string script;     // scan script, if any (named @scans@ in args)
    std::string transcode;  // if set: jpegtran switches applied to cjpeg's output
};

// Each line reads components: Ss-Se, Ah, Al. Luma coefficients 1-9 start at Al 3 and 10-63 at Al
// 2; the 3-to-2 pass on 1-9 brings both bands level, so the later passes can refine 1-63 together.
// Each Ah must equal the Al of the previous pass over the same coefficients.
const char* const kSuccessiveScript =
    "0,1,2: 0-0, 0, 2;\n"
    "0: 1-9, 0, 3;\n"
    "0: 10-63, 0, 2;\n"
    "1: 1-63, 0, 1;\n"
    "2: 1-5, 0, 1;\n"
    "2: 6-63, 0, 1;\n"
    "0,1,2: 0-0, 2, 1;\n"
    "0: 1-9, 3, 2;\n"
    "0: 1-63, 2, 1;\n"
    "0,1,2: 0-0, 1, 0;\n"
    "0: 1-63, 1, 0;\n"
    "1: 1-63, 1, 0;\n"
    "2: 1-63, 1, 0;\n";

// Many sizes are not multiples of the MCU, to exercise padding. At 4:2:0 a width of 67 needs 5
// MCUs, hence 10 luma blocks per row, of which only 9 carry image. A B suffix on -restart counts
// MCUs; without it the number counts MCU rows. Names become test names, so they must be unique and
// use only letters, digits and underscores.
const Case kCases[] = {
    {"baseline_420", 67, 45, false, "", "", ""},
    {"baseline_444_q100_optimize", 64, 48, false, "-quality 100 -sample 1x1 -optimize", "", ""},
    {"baseline_422_restart_rows", 83, 37, false, "-sample 2x1 -restart 1", "", ""},
    {"baseline_gray_restart_blocks", 45, 61, true, "-grayscale -restart 3B", "", ""},
    {"baseline_420_restart_every_mcu", 50, 34, false, "-quality 95 -restart 1B", "", ""},
    {"progressive_420", 67, 45, false, "-progressive", "", ""},
    {"progressive_444_q100", 40, 40, false, "-progressive -quality 100 -sample 1x1", "", ""},
    {"progressive_restart_blocks", 57, 43, false, "-progressive -restart 2B", "", ""},
    {"progressive_gray_restart_rows", 70, 52, true, "-grayscale -progressive -restart 1", "", ""},
    {"progressive_successive_approximation", 61, 47, false, "-quality 90 -scans @scans@", kSuccessiveScript, ""},
    {"progressive_successive_restart", 61, 47, false, "-quality 98 -restart 3B -scans @scans@", kSuccessiveScript, ""},
    {"jpegtran_progressive_restart", 76, 58, false, "-quality 85", "", "-progressive -restart 5B"},
    {"progressive_420_large", 203, 157, false, "-progressive -quality 92", "", ""},
    {"baseline_one_pixel", 1, 1, false, "", "", ""},
    {"progressive_one_pixel_gray", 1, 1, true, "-grayscale -progressive", "", ""},
    {"progressive_17x9_restart_every_mcu", 17, 9, false, "-progressive -quality 100 -restart 1B", "", ""},
    {"baseline_420_large_restart", 203, 157, false, "-quality 92 -restart 2", "", ""},
};

// Found by argument-dependent lookup, so it must stay in the same namespace as Case; gtest then
// prints the name instead of raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class DecodeJpeg : public ::testing::TestWithParam<Case> {};

TEST_P(DecodeJpeg, CoefficientsEqualLibjpeg) {
    const Case& c = GetParam();
    std::string err;
    const auto pnm = jpeg_ref::make_pnm(c.width, c.height, c.grayInput, 1234u + static_cast<uint32_t>(c.width));
    std::vector<std::pair<std::string, std::string>> extra;
    // The key must match the @scans@ placeholder used in args.
    if (!c.script.empty()) extra.push_back({"scans", c.script});
    std::vector<uint8_t> jpeg = jpeg_ref::run_tool("cjpeg", c.args, pnm, err, extra);
    ASSERT_FALSE(jpeg.empty()) << err;
    if (!c.transcode.empty()) {
        jpeg = jpeg_ref::run_tool("jpegtran", c.transcode, jpeg, err);
        ASSERT_FALSE(jpeg.empty()) << err;
    }
    File f;
    ASSERT_TRUE(jpeg_ref::parse(jpeg, f, err)) << err;
    std::vector<std::vector<int16_t>> ref;
    ASSERT_TRUE(jpeg_ref::read_coefficients(jpeg, ref, err)) << err;
    ASSERT_EQ(ref.size(), f.comps.size());
    const bool restarts = c.args.find("-restart") != std::string::npos || c.transcode.find("-restart") != std::string::npos;

    long markerInCall = 0;
    for (int form = 0; form < 2; ++form) {
        const vkt::HuffDecodeKernels& k = form == 0 ? kExported : vkt::huff_decode_careful();
        for (int whole = 1; whole >= 0; --whole) {
            // Without restarts, cutting changes only where the stream ends at each scan's closing
            // marker; that variant is run for the exported decoders alone.
            if (!whole && !restarts && form == 1) continue;
            SCOPED_TRACE(std::string(form == 0 ? "exported" : "careful") + (whole ? ", whole stream" : ", cut segments"));
            std::vector<std::vector<int16_t>> got;
            Counters n;
            decode_file(jpeg, f, k, whole != 0, got, n);
            if (HasFatalFailure()) return;
            // Taken from the whole-stream run, since cut segments never expose a marker.
            if (whole && form == 0) markerInCall = n.markerInCall;
            for (size_t ci = 0; ci < f.comps.size(); ++ci) {
                const auto& comp = f.comps[ci];
                long bad = 0;
                // Only blocks that carry image are compared; padding blocks that fill out the last
                // MCUs are decoded but left out.
                for (int r = 0; r < comp.heightInBlocks; ++r)
                    for (int b = 0; b < comp.widthInBlocks; ++b)
                        for (int i = 0; i < 64; ++i) {
                            const int16_t want = ref[ci][(static_cast<size_t>(r) * static_cast<size_t>(comp.widthInBlocks) + static_cast<size_t>(b)) * 64 + static_cast<size_t>(i)];
                            // The two arrays have different strides: the reference is
                            // widthInBlocks wide, while ours is storeW wide.
                            const int16_t have = got[ci][(static_cast<size_t>(r) * static_cast<size_t>(f.storeW(static_cast<int>(ci))) + static_cast<size_t>(b)) * 64 + static_cast<size_t>(i)];
                            // bad grows only on a mismatch, so the first five are printed while
                            // the total keeps counting.
                            if (want != have && bad++ < 5)
                                ADD_FAILURE() << "component " << ci << " block (" << r << "," << b << ") coef " << i
                                              << ": libjpeg " << want << ", ours " << have;
                        }
                EXPECT_EQ(bad, 0) << "component " << ci;
            }
        }
    }
    if (f.progressive) {
        // The progressive decoders met markers inside their own calls and
        // still completed the block (the stream was not cut at the marker).
        EXPECT_GT(markerInCall, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, DecodeJpeg, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
