// Encoder output read back by the library's own block decoders: baseline
// images and whole progressive scan scripts, with restart intervals,
// reconstructing exactly the point-transformed coefficients after every scan.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/harness.h"
#include "huffman/encode_ref.h"
#include "vkt/huffman_decode.h"
#include "vkt/huffman_encode.h"

namespace {

using EncState = encref::State;

// Maps a zigzag index k to its position in a block stored in natural order; run_scans needs it
// because scan bands are given in zigzag order while images are not.
const uint8_t* ZZ = encref::zigzag();

// One Huffman table in its encoder and decoder forms. Both are built from the same raw bits and
// vals, so a code written through e() has the same meaning when read through d(). Neither accessor
// may be used for coding until from_counts or from_raw has returned true.
struct Tables {
    alignas(32) uint8_t enc[1024];
    alignas(32) uint8_t dec[1644];
    encref::RawTable raw{};
    const vktiEncodeHuffmanSpec* e() const {
        return reinterpret_cast<const vktiEncodeHuffmanSpec*>(enc);
    }
    const vktiDecodeHuffmanSpec* d() const {
        return reinterpret_cast<const vktiDecodeHuffmanSpec*>(dec);
    }
    // Builds an optimal table from 256 symbol counts. vals is sized to 256 first, room for each
    // possible byte symbol, because the library writes through the bare pointer. A failed first
    // step short-circuits, so from_raw does not run on a half-made raw table.
    bool from_counts(const std::vector<int32_t>& counts) {
        raw.vals.assign(256, 0);
        return vktiEncodeHuffmanRawTableInit_JPEG_8u(counts.data(), raw.bits, raw.vals.data()) ==
                   vktOk &&
               from_raw();
    }
    // Expects raw.bits and raw.vals to be filled already. The encoder form is built first, and the
    // decoder form is skipped if that fails.
    bool from_raw() {
        return vktiEncodeHuffmanSpecInit_JPEG_8u(raw.bits, raw.vals.data(),
                                                 reinterpret_cast<vktiEncodeHuffmanSpec*>(enc)) ==
                   vktOk &&
               vktiDecodeHuffmanSpecInit_JPEG_8u(raw.bits, raw.vals.data(),
                                                 reinterpret_cast<vktiDecodeHuffmanSpec*>(dec)) ==
                   vktOk;
    }
};

// Decoder bit state, initialised on construction so that each scan starts clean. run_scans
// initialises it again at each restart, since bits buffered before a marker must not reach the
// next interval.
struct DecState {
    alignas(32) uint8_t mem[12];
    DecState() { vktiDecodeHuffmanStateInit_JPEG_8u(p()); }
    vktiDecodeHuffmanState* p() { return reinterpret_cast<vktiDecodeHuffmanState*>(mem); }
};

using encref::kAcFirst;
using encref::kAcRefine;
using encref::kBaseline;
using encref::kDcFirst;
using encref::kDcRefine;
using encref::Scan;

// A scan's segment: the entropy-coded bytes with the RSTn markers the test
// wrote, and where each interval starts.
struct Segment {
    std::vector<uint8_t> bytes;
    // Byte offsets into bytes. starts[0] is 0 and each later entry points just past an RSTn
    // marker, so starts[i] is where interval i begins.
    std::vector<int32_t> starts;
};

// Counts the symbols that enc_call would emit for the same block. A call with flush set passes a
// null block and matters just for the AC progressive kinds, where a run of blocks without further
// coefficients can still be pending. Baseline and first DC scans keep nothing between blocks but
// the predictor.
vktResult stat_call(const Scan& sc, const int16_t* b, std::vector<int32_t>& dc,
                    std::vector<int32_t>& ac, int16_t& pred, EncState& st, int flush) {
    switch (sc.kind) {
        case kBaseline:
            return flush ? vktOk
                         : vktiGetHuffmanStatistics8x8_JPEG_16s_C1(b, dc.data(), ac.data(), &pred);
        case kDcFirst:
            return flush ? vktOk
                         : vktiGetHuffmanStatistics8x8_DCFirst_JPEG_16s_C1(b, dc.data(), &pred,
                                                                           sc.Al);
        // DC refinement sends one raw bit per block and no Huffman symbols, so there is nothing to
        // count.
        case kDcRefine:
            return vktOk;
        case kAcFirst:
            return vktiGetHuffmanStatistics8x8_ACFirst_JPEG_16s_C1(b, ac.data(), sc.Ss, sc.Se,
                                                                   sc.Al, st.p(), flush);
        case kAcRefine:
            return vktiGetHuffmanStatistics8x8_ACRefine_JPEG_16s_C1(b, ac.data(), sc.Ss, sc.Se,
                                                                    sc.Al, st.p(), flush);
    }
    return vktOk;
}

// Routes a block, or a flush with a null block, to the encoder for the scan kind. Each kind is
// handed just the tables it uses, so run_scans may leave the others unbuilt. pos is both the place
// to write and, on return, the end of the output so far.
vktResult enc_call(const Scan& sc, const int16_t* b, std::vector<uint8_t>& out, int32_t& pos,
                   int16_t& pred, const Tables& dc, const Tables& ac, EncState& st, int flush) {
    uint8_t* d = out.data();
    const int32_t len = static_cast<int32_t>(out.size());
    switch (sc.kind) {
        case kBaseline:
            return vktiEncodeHuffman8x8_JPEG_16s1u_C1(b, d, len, &pos, &pred, dc.e(), ac.e(),
                                                      st.p(), flush);
        case kDcFirst:
            return vktiEncodeHuffman8x8_DCFirst_JPEG_16s1u_C1(b, d, len, &pos, &pred, sc.Al, dc.e(),
                                                              st.p(), flush);
        case kDcRefine:
            return vktiEncodeHuffman8x8_DCRefine_JPEG_16s1u_C1(b, d, len, &pos, sc.Al, st.p(),
                                                               flush);
        case kAcFirst:
            return vktiEncodeHuffman8x8_ACFirst_JPEG_16s1u_C1(b, d, len, &pos, sc.Ss, sc.Se, sc.Al,
                                                              ac.e(), st.p(), flush);
        case kAcRefine:
            return vktiEncodeHuffman8x8_ACRefine_JPEG_16s1u_C1(b, d, len, &pos, sc.Ss, sc.Se, sc.Al,
                                                               ac.e(), st.p(), flush);
    }
    return vktOk;
}

// Decoder counterpart of enc_call, without a flush. pos, pred, marker and the state carry over
// from block to block, and b must still hold the result of earlier scans, because refinement adds
// to coefficients already there.
vktResult dec_call(const Scan& sc, const Segment& seg, int32_t& pos, int16_t* b, int16_t& pred,
                   int32_t& marker, const Tables& dc, const Tables& ac, DecState& st) {
    const uint8_t* s = seg.bytes.data();
    const int32_t len = static_cast<int32_t>(seg.bytes.size());
    switch (sc.kind) {
        case kBaseline:
            return vktiDecodeHuffman8x8_JPEG_1u16s_C1(s, len, &pos, b, &pred, &marker, dc.d(),
                                                      ac.d(), st.p());
        case kDcFirst:
            return vktiDecodeHuffman8x8_DCFirst_JPEG_1u16s_C1(s, len, &pos, b, &pred, &marker,
                                                              sc.Al, dc.d(), st.p());
        case kDcRefine:
            return vktiDecodeHuffman8x8_DCRefine_JPEG_1u16s_C1(s, len, &pos, b, &marker, sc.Al,
                                                               st.p());
        case kAcFirst:
            return vktiDecodeHuffman8x8_ACFirst_JPEG_1u16s_C1(s, len, &pos, b, &marker, sc.Ss,
                                                              sc.Se, sc.Al, ac.d(), st.p());
        case kAcRefine:
            return vktiDecodeHuffman8x8_ACRefine_JPEG_1u16s_C1(s, len, &pos, b, &marker, sc.Ss,
                                                               sc.Se, sc.Al, ac.d(), st.p());
    }
    return vktOk;
}

int16_t point_transformed(int16_t v, bool dc, int Al) {
    // A negative Al stands for a coefficient that no scan has sent yet, which must still be zero.
    if (Al < 0) return 0;
    // DC uses an arithmetic shift, which rounds down: -5 with Al 1 gives -3, then -6. Multiplying
    // scales back without left-shifting a negative number.
    if (dc) return static_cast<int16_t>((v >> Al) * (1 << Al));
    // AC shifts the magnitude, which rounds towards zero: -5 with Al 1 gives 5 >> 1 = 2, then 4,
    // and the sign makes it -4.
    const int m = ((v < 0 ? -v : v) >> Al) << Al;
    return static_cast<int16_t>(v < 0 ? -m : m);
}

// Takes an image through a scan script. Each scan is counted, given optimal tables, encoded,
// decoded into dec and compared, so a fault shows at the scan that causes it. dec and curAl live
// across the scans; predictors, bit states and tables are fresh for each one. restart is the
// interval in blocks, with 0 for none.
void run_scans(const std::vector<int16_t>& img, const std::vector<Scan>& script, int restart) {
    const int n = static_cast<int>(img.size() / 64);
    std::vector<int16_t> dec(img.size(), 0);
    int curAl[64];
    for (int& a : curAl) a = -1;
    for (size_t si = 0; si < script.size(); ++si) {
        const Scan& sc = script[si];
        SCOPED_TRACE("scan " + std::to_string(si) + " restart " + std::to_string(restart));
        // Block 0 is excluded because the scan's own start already serves it: with restart 4, new
        // intervals begin at blocks 4, 8, 12 and so on.
        auto interval_start = [&](int i) { return restart && i && i % restart == 0; };
        // Statistics, optimal tables.
        std::vector<int32_t> dcStat(256), acStat(256);
        {
            EncState st;
            int16_t pred = 0;
            for (int i = 0; i < n; ++i) {
                if (interval_start(i)) {
                    // Counting must break runs and reset the predictor at the same blocks as
                    // encoding. Otherwise the encoder could need a symbol that was never counted
                    // and so has no code.
                    ASSERT_EQ(stat_call(sc, nullptr, dcStat, acStat, pred, st, 1), vktOk);
                    pred = 0;
                }
                ASSERT_EQ(
                    stat_call(sc, &img[static_cast<size_t>(i) * 64], dcStat, acStat, pred, st, 0),
                    vktOk);
            }
            // The last pending run has to be counted too before the tables are built.
            ASSERT_EQ(stat_call(sc, nullptr, dcStat, acStat, pred, st, 1), vktOk);
        }
        Tables dc, ac;
        if (sc.kind == kBaseline || sc.kind == kDcFirst) {
            ASSERT_TRUE(dc.from_counts(dcStat));
        }
        if (sc.kind == kBaseline || sc.kind == kAcFirst || sc.kind == kAcRefine) {
            ASSERT_TRUE(ac.from_counts(acStat));
        }
        // Encode, with RSTn markers between intervals.
        Segment seg;
        // Room for 400 bytes a block plus slack. The markers below are stored directly, outside
        // the length check that the encoder is given.
        std::vector<uint8_t> out(static_cast<size_t>(n) * 400 + 64);
        int32_t pos = 0;
        EncState st;
        int16_t pred = 0;
        seg.starts.push_back(0);
        for (int i = 0; i < n; ++i) {
            if (interval_start(i)) {
                // The flush has to come before the marker, so that pending runs and a partly
                // filled byte belong to the interval that is ending.
                ASSERT_EQ(enc_call(sc, nullptr, out, pos, pred, dc, ac, st, 1), vktOk);
                out[static_cast<size_t>(pos)] = 0xFF;
                // starts.size() - 1 is the number of markers written so far, so the first is 0xD0,
                // the eighth 0xD7 and the ninth 0xD0 again.
                out[static_cast<size_t>(pos) + 1] =
                    static_cast<uint8_t>(0xD0 + ((seg.starts.size() - 1) & 7));
                pos += 2;
                seg.starts.push_back(pos);
                vktiEncodeHuffmanStateInit_JPEG_8u(st.p());
                pred = 0;
            }
            ASSERT_EQ(
                enc_call(sc, &img[static_cast<size_t>(i) * 64], out, pos, pred, dc, ac, st, 0),
                vktOk)
                << i;
        }
        ASSERT_EQ(enc_call(sc, nullptr, out, pos, pred, dc, ac, st, 1), vktOk);
        out[static_cast<size_t>(pos)] = 0xFF;  // EOI after the scan
        out[static_cast<size_t>(pos) + 1] = 0xD9;
        // Cuts the buffer to the bytes written, including the two of the end marker, so that the
        // decoder's length limit is the true end.
        seg.bytes.assign(out.begin(), out.begin() + pos + 2);
        // Decode.
        DecState ds;
        int32_t rpos = 0, marker = 0;
        int16_t dpred = 0;
        int interval = 0;
        for (int i = 0; i < n; ++i) {
            if (interval_start(i)) {
                ++interval;
                // The decoder may or may not have run into the marker by the last block of an
                // interval, so 0 is accepted. If it did report one, it must be the one written
                // there: interval 1 follows 0xD0, interval 9 follows 0xD0 again.
                ASSERT_TRUE(marker == 0 || marker == 0xD0 + ((interval - 1) & 7)) << marker;
                marker = 0;
                // Reading resumes at the recorded offset, not where the decoder stopped, which
                // steps over the marker in both cases.
                rpos = seg.starts[static_cast<size_t>(interval)];
                vktiDecodeHuffmanStateInit_JPEG_8u(ds.p());
                dpred = 0;
            }
            int16_t* b = &dec[static_cast<size_t>(i) * 64];
            const vktResult r = dec_call(sc, seg, rpos, b, dpred, marker, dc, ac, ds);
            // A marker warning is accepted since reading ahead near the end of an interval can
            // meet the marker while the block is still good. The coefficient comparison below
            // decides whether it was.
            ASSERT_TRUE(r == vktOk || r == vktWarnMarker) << "block " << i << " status " << r;
        }
        // A baseline scan carries full precision, so the image must match without any point
        // transform.
        if (sc.kind == kBaseline) {
            ASSERT_EQ(dec, img);
            continue;
        }
        if (sc.kind == kDcFirst || sc.kind == kDcRefine) {
            curAl[0] = sc.Al;
        } else {
            // Just the band of this scan moves to the new precision; the other coefficients keep
            // the one they had.
            for (int k = sc.Ss; k <= sc.Se; ++k) curAl[k] = sc.Al;
        }
        // Checks all 64 coefficients, not just the band sent, so a scan that disturbs others is
        // caught. An AC value of 7 is expected as 0 before its first scan, 4 after Al 2, 6 after
        // Al 1 and 7 after Al 0.
        for (int i = 0; i < n; ++i)
            for (int k = 0; k < 64; ++k) {
                const size_t at = static_cast<size_t>(i) * 64 + ZZ[k];
                ASSERT_EQ(dec[at], point_transformed(img[at], k == 0, curAl[k]))
                    << "block " << i << " k " << k;
            }
    }
}

// Styles 0 and 1 give realistic blocks that share one dc variable, style 2 draws a new extreme
// shape for each block, and any other style keeps one shape for the whole image.
std::vector<int16_t> image(std::mt19937& rng, int n, int style) {
    std::vector<int16_t> img(static_cast<size_t>(n) * 64);
    int16_t dc = 0;
    const int shape = static_cast<int>(rng() % 6);
    for (int i = 0; i < n; ++i) {
        int16_t* b = &img[static_cast<size_t>(i) * 64];
        if (style < 2)
            encref::realistic_block(rng, b, dc);
        else
            encref::extreme_block(rng, b, style == 2 ? static_cast<int>(rng() % 6) : shape,
                                  1 + static_cast<int>(rng() % 1023));
    }
    return img;
}

TEST(EncodeDecode, BaselineImages) {
    std::mt19937 rng(vkt_test::test_seed() + 21);
    for (int iter = 0; iter < 16; ++iter) {
        const int n = 1 + static_cast<int>(rng() % 500);
        const int restart = iter % 3 == 2 ? 1 + static_cast<int>(rng() % 12) : 0;
        run_scans(image(rng, n, iter % 4), {{kBaseline, 0, 63, 0}}, restart);
        // An ASSERT inside run_scans leaves just that function, so the loop has to check for the
        // failure itself.
        if (HasFatalFailure()) return;
    }
}

TEST(EncodeDecode, ProgressiveScripts) {
    const auto& scripts = encref::progressive_scripts();
    std::mt19937 rng(vkt_test::test_seed() + 22);
    for (int iter = 0; iter < 32; ++iter) {
        // The first eight rounds stay at 1 to 10 blocks, where runs end with the image almost at
        // once; later ones go up to 600.
        const int n = 1 + static_cast<int>(rng() % (iter < 8 ? 10 : 600));
        const int restart = iter % 3 == 1 ? 1 + static_cast<int>(rng() % 30) : 0;
        run_scans(image(rng, n, iter % 4), scripts[static_cast<size_t>(iter) % scripts.size()],
                  restart);
        if (HasFatalFailure()) return;
    }
}

// Long EOB runs (past 32767 blocks) and correction bits past 937.
TEST(EncodeDecode, ProgressiveLongRuns) {
    std::mt19937 rng(vkt_test::test_seed() + 23);
    const int n = 40000;
    std::vector<int16_t> img(static_cast<size_t>(n) * 64, 0);
    int16_t dc = 0;
    // The 34000 zero blocks ahead exceed the longest run one symbol can express, 32767, so the run
    // must be split. From block 34100 on, each magnitude is 4 to 63 and so already nonzero at Al
    // 2. Each refinement then has 63 correction bits a block and no new coefficients, and 15
    // blocks make 945 bits.
    for (int i = 34000; i < 35000; ++i) {
        int16_t* b = &img[static_cast<size_t>(i) * 64];
        if (i < 34100)
            encref::realistic_block(rng, b, dc);
        else
            for (int k = 0; k < 64; ++k)
                b[k] =
                    static_cast<int16_t>((rng() % 2 ? 1 : -1) * (4 + static_cast<int>(rng() % 60)));
    }
    // The restart interval is 0 because a restart would end the runs and correction bits this test
    // is meant to pile up.
    run_scans(img,
              {{kDcFirst, 0, 0, 1},
               {kAcFirst, 1, 63, 2},
               {kAcRefine, 1, 63, 1},
               {kAcRefine, 1, 63, 0},
               {kDcRefine, 0, 0, 0}},
              0);
}

}  // namespace
