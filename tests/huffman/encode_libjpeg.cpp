// libjpeg-turbo as a peer: JPEG files whose entropy-coded data and Huffman
// tables come from this library (optimal tables from its statistics, or the
// Annex K tables) must decode in libjpeg to the very coefficients encoded.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

// clang-format off
#include <jpeglib.h>
// clang-format on

#include "common/harness.h"
#include "huffman/encode_ref.h"
#include "vkt/huffman_encode.h"

namespace {

using encref::Spec;
using encref::State;

const uint8_t* ZZ = encref::zigzag();

// ---------------------------------------------------------------------------
// A minimal JPEG writer for one 8-bit grey component with a unit
// quantization table.
struct JpegFile {
    // The whole file so far. The methods append in call order, so the caller must follow the JPEG
    // order: start, tables, scan header, entropy-coded data, end marker.
    std::vector<uint8_t> b;
    void u8(int v) { b.push_back(static_cast<uint8_t>(v)); }
    // JPEG stores 16-bit values high byte first: 500 becomes 0x01, 0xF4.
    void u16(int v) {
        u8(v >> 8);
        u8(v & 0xFF);
    }
    void marker(int m) {
        u8(0xFF);
        u8(m);
    }
    // Writes everything ahead of the Huffman tables. Sizes are given in blocks, so the picture is
    // a whole number of blocks and libjpeg has no padding blocks to add. The unit quantization
    // table keeps coefficient values plain.
    void start(int wBlocks, int hBlocks, bool progressive, int restart) {
        marker(0xD8);
        marker(0xDB);  // DQT: all ones
        // Segment lengths count their own two bytes but not the marker: 2 + 1 + 64 = 67 here, and
        // 8 + 3 for the one component in the frame header below.
        u16(67);
        u8(0);
        for (int i = 0; i < 64; ++i) u8(1);
        marker(progressive ? 0xC2 : 0xC0);
        u16(11);
        u8(8);
        // Height comes before width in a frame header.
        u16(hBlocks * 8);
        u16(wBlocks * 8);
        u8(1);
        u8(1);
        u8(0x11);
        u8(0);
        // The interval is counted in MCUs, and with a single component one MCU is one block, so
        // the number equals the writers' block interval.
        if (restart) {
            marker(0xDD);
            u16(4);
            u16(restart);
        }
    }
    // Class 0 is DC and 1 is AC. Just the first n entries of vals are written, n being the sum of
    // the counts, because optimal() leaves vals 256 long whatever the number of codes. A table of
    // 12 symbols gives a length of 2 + 1 + 16 + 12 = 31.
    void dht(int cls, int id, const encref::RawTable& t) {
        int n = 0;
        for (int i = 0; i < 16; ++i) n += t.bits[i];
        marker(0xC4);
        u16(2 + 1 + 16 + n);
        u8(cls << 4 | id);
        for (int i = 0; i < 16; ++i) u8(t.bits[i]);
        for (int i = 0; i < n; ++i) u8(t.vals[static_cast<size_t>(i)]);
    }
    // Scan header for the one component, whose id must be the 1 that start() wrote. td and ta pick
    // the DC and AC table slots, and Ah and Al share a byte, so Ah 2 with Al 1 is stored as 0x21.
    void sos(int td, int ta, int Ss, int Se, int Ah, int Al) {
        marker(0xDA);
        u16(8);
        u8(1);
        u8(1);
        u8(td << 4 | ta);
        u8(Ss);
        u8(Se);
        u8(Ah << 4 | Al);
    }
};

// libjpeg sees just pub. It must stay the first member, because the callbacks cast the
// jpeg_error_mgr pointer back to ErrMgr.
struct ErrMgr {
    jpeg_error_mgr pub;
    jmp_buf jump;
    char msg[JMSG_LENGTH_MAX];
};
// libjpeg requires that error_exit does not return to it, so this jumps back to the setjmp in
// libjpeg_coefficients. The message is formatted first, while the error's parameters are still in
// place.
void on_error(j_common_ptr c) {
    ErrMgr* e = reinterpret_cast<ErrMgr*>(c->err);
    (*c->err->format_message)(c, e->msg);
    longjmp(e->jump, 1);
}
void on_message(j_common_ptr c, int level) {
    // Levels of 0 and above are trace output and are dropped. A warning lets decoding go on, and a
    // later one overwrites the message. Replacing emit_message also replaces libjpeg's own
    // counting, so the count is kept here.
    if (level < 0) {  // a warning: corrupt data or similar
        ErrMgr* e = reinterpret_cast<ErrMgr*>(c->err);
        (*c->err->format_message)(c, e->msg);
        ++c->err->num_warnings;
    }
}

// Decodes the file with jpeg_read_coefficients; returns the blocks in raster
// order and natural order, or an empty vector with a message.
std::vector<int16_t> libjpeg_coefficients(const std::vector<uint8_t>& file, int wBlocks,
                                          int hBlocks, std::string& err) {
    jpeg_decompress_struct d;
    ErrMgr e;
    // jpeg_std_error fills in the defaults, so the two overrides must come after it, and err must
    // be set before the decompressor is created, as creation can already report errors.
    d.err = jpeg_std_error(&e.pub);
    e.pub.error_exit = on_error;
    e.pub.emit_message = on_message;
    e.msg[0] = 0;
    std::vector<int16_t> out;
    // setjmp returns 0 on the way in and nonzero when on_error jumps here, from any libjpeg call
    // below. The destroy call then releases what libjpeg had allocated.
    if (setjmp(e.jump)) {
        err = std::string("libjpeg error: ") + e.msg;
        jpeg_destroy_decompress(&d);
        return {};
    }
    jpeg_create_decompress(&d);
    // libjpeg reads straight from the vector's memory, so file has to stay unchanged until
    // decoding is done.
    jpeg_mem_src(&d, const_cast<unsigned char*>(file.data()),
                 static_cast<unsigned long>(file.size()));
    jpeg_read_header(&d, TRUE);
    // Reads all scans and stops after entropy decoding, with no dequantization or inverse
    // transform, so what comes back is comparable to the encoder's input value for value.
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&d);
    jpeg_component_info* ci = &d.comp_info[0];
    // The loops below index by the caller's sizes, so a mismatch must return before they run.
    if (static_cast<int>(ci->width_in_blocks) != wBlocks ||
        static_cast<int>(ci->height_in_blocks) != hBlocks) {
        err = "unexpected size";
        jpeg_destroy_decompress(&d);
        return {};
    }
    out.resize(static_cast<size_t>(wBlocks) * static_cast<size_t>(hBlocks) * 64);
    for (int y = 0; y < hBlocks; ++y) {
        // Fetches one row of blocks at a time, read-only (the FALSE). The row pointer belongs to
        // libjpeg's memory manager, which is why the values are copied out at once.
        JBLOCKARRAY row = (*d.mem->access_virt_barray)(
            reinterpret_cast<j_common_ptr>(&d), arrays[0], static_cast<JDIMENSION>(y), 1, FALSE);
        for (int x = 0; x < wBlocks; ++x)
            for (int i = 0; i < 64; ++i)
                out[(static_cast<size_t>(y) * static_cast<size_t>(wBlocks) +
                     static_cast<size_t>(x)) *
                        64 +
                    static_cast<size_t>(i)] = row[0][x][i];
    }
    // A warning fills err yet still returns the blocks, so callers have to test err before
    // trusting the coefficients.
    if (e.pub.num_warnings) err = std::string("libjpeg warning: ") + e.msg;
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return out;
}

// Makes both forms of one optimal table: raw goes into the file through dht(), and spec drives the
// encoder. They must come from the same counts, or libjpeg would read the codes with another
// table.
bool optimal(const std::vector<int32_t>& counts, encref::RawTable& raw, Spec& spec) {
    raw.vals.assign(256, 0);
    return vktiEncodeHuffmanRawTableInit_JPEG_8u(counts.data(), raw.bits, raw.vals.data()) ==
               vktOk &&
           vktiEncodeHuffmanSpecInit_JPEG_8u(raw.bits, raw.vals.data(), spec.p()) == vktOk;
}

// Style 0 gives realistic blocks, style 1 a new extreme shape for each block, and any other style
// one shape for the whole image.
std::vector<int16_t> random_image(std::mt19937& rng, int n, int style) {
    std::vector<int16_t> img(static_cast<size_t>(n) * 64);
    int16_t dc = 0;
    const int shape = static_cast<int>(rng() % 6);
    for (int i = 0; i < n; ++i) {
        int16_t* b = &img[static_cast<size_t>(i) * 64];
        if (style == 0)
            encref::realistic_block(rng, b, dc);
        else
            encref::extreme_block(rng, b, style == 1 ? static_cast<int>(rng() % 6) : shape,
                                  1 + static_cast<int>(rng() % 1023));
    }
    return img;
}

// Restart handling shared by the writers below: flush, marker, fresh state.
template <typename Flush>
void restart_marker(JpegFile& f, std::vector<uint8_t>& seg, int32_t& pos, State& st, int& rst,
                    Flush flush) {
    // flush writes into seg and moves pos, so it has to run before the bytes are copied. flush
    // must refer to the same pos and st that are passed in here.
    ASSERT_EQ(flush(), vktOk);
    f.b.insert(f.b.end(), seg.begin(), seg.begin() + pos);
    // rst counts the markers of the current scan, and the low three bits select 0xD0 to 0xD7 in
    // turn.
    f.marker(0xD0 + (rst++ & 7));
    // The interval is already copied into the file, so the next one reuses seg from the start. The
    // caller still has to reset its DC predictor.
    pos = 0;
    vktiEncodeHuffmanStateInit_JPEG_8u(st.p());
}

// Compares the reference tables that BaselineFilesDecode uses with those libjpeg installs by
// default, so a wrong symbol there is not mistaken for an encoder fault.
TEST(EncodeLibjpeg, StandardTablesAreLibjpegs) {
    jpeg_compress_struct c;
    jpeg_error_mgr e;
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    // jpeg_set_defaults reads the input colour space, so these fields must be set before the call.
    c.in_color_space = JCS_YCbCr;
    c.input_components = 3;
    jpeg_set_defaults(&c);
    const encref::RawTable* ours[4] = {&encref::k3_dc_luma(), &encref::k3_dc_chroma(),
                                       &encref::k3_ac_luma(), &encref::k3_ac_chroma()};
    JHUFF_TBL* theirs[4] = {c.dc_huff_tbl_ptrs[0], c.dc_huff_tbl_ptrs[1], c.ac_huff_tbl_ptrs[0],
                            c.ac_huff_tbl_ptrs[1]};
    for (int t = 0; t < 4; ++t) {
        ASSERT_NE(theirs[t], nullptr);
        int n = 0;
        for (int i = 0; i < 16; ++i) {
            // libjpeg keeps the count for length L in bits[L] and leaves bits[0] unused, while
            // ours starts with length 1 at index 0, hence the shift by one.
            EXPECT_EQ(ours[t]->bits[i], theirs[t]->bits[i + 1]) << t;
            n += ours[t]->bits[i];
        }
        // Stops before the symbol loop if the counts and the symbol list disagree, as that loop
        // indexes vals up to n.
        ASSERT_EQ(static_cast<size_t>(n), ours[t]->vals.size());
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(ours[t]->vals[static_cast<size_t>(i)], theirs[t]->huffval[i]) << t;
    }
    jpeg_destroy_compress(&c);
}

TEST(EncodeLibjpeg, BaselineFilesDecode) {
    std::mt19937 rng(vkt_test::test_seed() + 11);
    for (int iter = 0; iter < 24; ++iter) {
        const int wb = 1 + static_cast<int>(rng() % 24), hb = 1 + static_cast<int>(rng() % 16);
        const int n = wb * hb;
        const std::vector<int16_t> img = random_image(rng, n, iter % 3);
        // Every fourth round uses the fixed tables. Rounds 3, 7 and 11 have styles 0, 1 and 2, so
        // the fixed tables meet each kind of image.
        const bool useOptimal = iter % 4 != 3;
        const int restart = iter % 5 == 4 ? 1 + static_cast<int>(rng() % 10) : 0;
        Spec dcs, acs;
        encref::RawTable dcRaw{}, acRaw{};
        if (useOptimal) {
            std::vector<int32_t> dcStat(256), acStat(256);
            int16_t pred = 0;
            for (int i = 0; i < n; ++i) {
                // Baseline coding carries nothing from block to block except the predictor, so
                // resetting it is all that counting needs at a restart.
                if (restart && i && i % restart == 0) pred = 0;
                ASSERT_EQ(
                    vktiGetHuffmanStatistics8x8_JPEG_16s_C1(&img[static_cast<size_t>(i) * 64],
                                                            dcStat.data(), acStat.data(), &pred),
                    vktOk);
            }
            ASSERT_TRUE(optimal(dcStat, dcRaw, dcs));
            ASSERT_TRUE(optimal(acStat, acRaw, acs));
        } else {
            dcRaw = encref::k3_dc_luma();
            acRaw = encref::k3_ac_luma();
            ASSERT_EQ(vktiEncodeHuffmanSpecInit_JPEG_8u(dcRaw.bits, dcRaw.vals.data(), dcs.p()),
                      vktOk);
            ASSERT_EQ(vktiEncodeHuffmanSpecInit_JPEG_8u(acRaw.bits, acRaw.vals.data(), acs.p()),
                      vktOk);
        }
        JpegFile f;
        f.start(wb, hb, false, restart);
        f.dht(0, 0, dcRaw);
        f.dht(1, 0, acRaw);
        f.sos(0, 0, 0, 63, 0, 0);
        std::vector<uint8_t> seg(static_cast<size_t>(n) * 300 + 64);
        const int32_t len = static_cast<int32_t>(seg.size());
        int32_t pos = 0;
        State st;
        int16_t pred = 0;
        int rst = 0;
        // A flush has no block to code, so the block, predictor and table pointers are null. pos
        // and st are captured by reference, which lets restart_marker rewind pos and have the next
        // flush see it.
        auto flush = [&]() {
            return vktiEncodeHuffman8x8_JPEG_16s1u_C1(nullptr, seg.data(), len, &pos, nullptr,
                                                      nullptr, nullptr, st.p(), 1);
        };
        for (int i = 0; i < n; ++i) {
            if (restart && i && i % restart == 0) {
                restart_marker(f, seg, pos, st, rst, flush);
                pred = 0;
            }
            ASSERT_EQ(
                vktiEncodeHuffman8x8_JPEG_16s1u_C1(&img[static_cast<size_t>(i) * 64], seg.data(),
                                                   len, &pos, &pred, dcs.p(), acs.p(), st.p(), 0),
                vktOk);
        }
        // Writes out the bits still held in the state. Without it the end of the last block could
        // be lost.
        ASSERT_EQ(flush(), vktOk);
        f.b.insert(f.b.end(), seg.begin(), seg.begin() + pos);
        f.marker(0xD9);
        std::string err;
        const std::vector<int16_t> got = libjpeg_coefficients(f.b, wb, hb, err);
        // err comes first so that a libjpeg message is reported instead of a long list of
        // differing coefficients, and so that a mere warning fails the test too.
        ASSERT_EQ(err, "") << "iteration " << iter;
        ASSERT_EQ(got, img) << "iteration " << iter;
    }
}

enum Kind { kDcFirst, kDcRefine, kAcFirst, kAcRefine };
// One progressive scan. Ah, the precision of the scan before, goes just into the scan header; the
// library calls take Al alone.
struct Scan {
    Kind kind;
    int Ss, Se, Ah, Al;
};

TEST(EncodeLibjpeg, ProgressiveFilesDecode) {
    // Each script must bring all 64 coefficients down to Al 0, as the final check expects the
    // exact image. A band needs its first scan before any refinement, and each refinement has Ah
    // equal to the previous Al and Al one lower. In the third script a DC value of 13 is sent as
    // 13 >> 3 = 1, then the bits 1, 0 and 1.
    const std::vector<std::vector<Scan>> scripts = {
        {{kDcFirst, 0, 0, 0, 1},
         {kAcFirst, 1, 5, 0, 2},
         {kAcFirst, 6, 63, 0, 2},
         {kAcRefine, 1, 63, 2, 1},
         {kDcRefine, 0, 0, 1, 0},
         {kAcRefine, 1, 63, 1, 0}},
        {{kDcFirst, 0, 0, 0, 0}, {kAcFirst, 1, 63, 0, 0}},
        {{kDcFirst, 0, 0, 0, 3},
         {kDcRefine, 0, 0, 3, 2},
         {kAcFirst, 1, 1, 0, 4},
         {kAcFirst, 2, 63, 0, 4},
         {kDcRefine, 0, 0, 2, 1},
         {kAcRefine, 1, 63, 4, 3},
         {kAcRefine, 1, 63, 3, 2},
         {kDcRefine, 0, 0, 1, 0},
         {kAcRefine, 1, 63, 2, 1},
         {kAcRefine, 1, 63, 1, 0}},
        {{kDcFirst, 0, 0, 0, 0},
         {kAcFirst, 1, 1, 0, 0},
         {kAcFirst, 2, 9, 0, 1},
         {kAcFirst, 10, 63, 0, 1},
         {kAcRefine, 2, 9, 1, 0},
         {kAcRefine, 10, 63, 1, 0}},
    };
    std::mt19937 rng(vkt_test::test_seed() + 12);
    for (int iter = 0; iter < 24; ++iter) {
        const int wb = 1 + static_cast<int>(rng() % 24), hb = 1 + static_cast<int>(rng() % 16);
        const int n = wb * hb;
        const std::vector<int16_t> img = random_image(rng, n, iter % 3);
        // iter % 3 picks the image style as well, so restarts go with style 1. The 24 rounds take
        // each of the four scripts through each of the three styles twice.
        const int restart = iter % 3 == 1 ? 1 + static_cast<int>(rng() % 10) : 0;
        const auto& script = scripts[static_cast<size_t>(iter) % scripts.size()];
        JpegFile f;
        f.start(wb, hb, true, restart);
        for (const Scan& sc : script) {
            // Statistics, then an optimal table for this scan.
            std::vector<int32_t> counts(256);
            // Separate from the encoder's state st below: the counting pass runs over the whole
            // image before the first byte of the scan is written.
            State sst;
            int16_t pred = 0;
            // Only the AC kinds can hold a pending run of finished blocks. The band arguments are
            // zero because no block is given.
            auto statFlush = [&]() -> vktResult {
                if (sc.kind == kAcFirst)
                    return vktiGetHuffmanStatistics8x8_ACFirst_JPEG_16s_C1(nullptr, counts.data(),
                                                                           0, 0, 0, sst.p(), 1);
                if (sc.kind == kAcRefine)
                    return vktiGetHuffmanStatistics8x8_ACRefine_JPEG_16s_C1(nullptr, counts.data(),
                                                                            0, 0, 0, sst.p(), 1);
                return vktOk;
            };
            for (int i = 0; i < n; ++i) {
                const int16_t* b = &img[static_cast<size_t>(i) * 64];
                if (restart && i && i % restart == 0) {
                    // Ends the run where the encoder will end it for its marker, so the counted
                    // run symbols are the ones emitted later.
                    ASSERT_EQ(statFlush(), vktOk);
                    pred = 0;
                }
                vktResult r = vktOk;
                if (sc.kind == kDcFirst)
                    r = vktiGetHuffmanStatistics8x8_DCFirst_JPEG_16s_C1(b, counts.data(), &pred,
                                                                        sc.Al);
                if (sc.kind == kAcFirst)
                    r = vktiGetHuffmanStatistics8x8_ACFirst_JPEG_16s_C1(b, counts.data(), sc.Ss,
                                                                        sc.Se, sc.Al, sst.p(), 0);
                if (sc.kind == kAcRefine)
                    r = vktiGetHuffmanStatistics8x8_ACRefine_JPEG_16s_C1(b, counts.data(), sc.Ss,
                                                                         sc.Se, sc.Al, sst.p(), 0);
                ASSERT_EQ(r, vktOk);
            }
            // The run still open after the last block must be in the counts before the table is
            // made, or its symbol might get no code.
            ASSERT_EQ(statFlush(), vktOk);
            Spec spec;
            encref::RawTable raw{};
            // DC refinement sends raw bits, so it needs no table and spec stays unbuilt. The other
            // kinds redefine slot 0 of their class ahead of each scan header, which JPEG allows
            // between scans.
            if (sc.kind != kDcRefine) {
                ASSERT_TRUE(optimal(counts, raw, spec));
                f.dht(sc.kind == kDcFirst ? 0 : 1, 0, raw);
            }
            f.sos(0, 0, sc.Ss, sc.Se, sc.Ah, sc.Al);
            // The scan's entropy-coded data.
            std::vector<uint8_t> seg(static_cast<size_t>(n) * 400 + 64);
            const int32_t len = static_cast<int32_t>(seg.size());
            int32_t pos = 0;
            State st;
            pred = 0;
            int rst = 0;
            // The AC flushes need the table, since a pending run is written as a Huffman symbol.
            // The DC flushes have just leftover bits to write, so they get no table.
            auto flush = [&]() -> vktResult {
                switch (sc.kind) {
                    case kDcFirst:
                        return vktiEncodeHuffman8x8_DCFirst_JPEG_16s1u_C1(
                            nullptr, seg.data(), len, &pos, nullptr, 0, nullptr, st.p(), 1);
                    case kDcRefine:
                        return vktiEncodeHuffman8x8_DCRefine_JPEG_16s1u_C1(nullptr, seg.data(), len,
                                                                           &pos, 0, st.p(), 1);
                    case kAcFirst:
                        return vktiEncodeHuffman8x8_ACFirst_JPEG_16s1u_C1(
                            nullptr, seg.data(), len, &pos, 0, 0, 0, spec.p(), st.p(), 1);
                    default:
                        return vktiEncodeHuffman8x8_ACRefine_JPEG_16s1u_C1(
                            nullptr, seg.data(), len, &pos, 0, 0, 0, spec.p(), st.p(), 1);
                }
            };
            for (int i = 0; i < n; ++i) {
                const int16_t* b = &img[static_cast<size_t>(i) * 64];
                if (restart && i && i % restart == 0) {
                    restart_marker(f, seg, pos, st, rst, flush);
                    // Matters for the first DC scan, the one kind here that codes differences; it
                    // matches the reset made while counting.
                    pred = 0;
                }
                vktResult r = vktOk;
                switch (sc.kind) {
                    case kDcFirst:
                        r = vktiEncodeHuffman8x8_DCFirst_JPEG_16s1u_C1(
                            b, seg.data(), len, &pos, &pred, sc.Al, spec.p(), st.p(), 0);
                        break;
                    case kDcRefine:
                        r = vktiEncodeHuffman8x8_DCRefine_JPEG_16s1u_C1(b, seg.data(), len, &pos,
                                                                        sc.Al, st.p(), 0);
                        break;
                    case kAcFirst:
                        r = vktiEncodeHuffman8x8_ACFirst_JPEG_16s1u_C1(
                            b, seg.data(), len, &pos, sc.Ss, sc.Se, sc.Al, spec.p(), st.p(), 0);
                        break;
                    case kAcRefine:
                        r = vktiEncodeHuffman8x8_ACRefine_JPEG_16s1u_C1(
                            b, seg.data(), len, &pos, sc.Ss, sc.Se, sc.Al, spec.p(), st.p(), 0);
                        break;
                }
                ASSERT_EQ(r, vktOk);
            }
            ASSERT_EQ(flush(), vktOk);
            // Adds the last interval, or the whole scan if there were no restarts. The next scan's
            // table and header then follow directly, and the end marker is written once, after the
            // last scan.
            f.b.insert(f.b.end(), seg.begin(), seg.begin() + pos);
        }
        f.marker(0xD9);
        std::string err;
        const std::vector<int16_t> got = libjpeg_coefficients(f.b, wb, hb, err);
        ASSERT_EQ(err, "") << "iteration " << iter;
        // Exact equality holds because each script ends at full precision, so nothing cut off by
        // an early scan may be missing.
        ASSERT_EQ(got, img) << "iteration " << iter;
    }
}

}  // namespace
