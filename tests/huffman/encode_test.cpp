// Encoder tables, encoder state, the bit writer and the baseline encoder.
#include "huffman/encode.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/harness.h"
#include "core/cpu.h"
#include "huffman/encode_ref.h"
#include "vkt/huffman_decode.h"
#include "vkt/huffman_encode.h"

namespace {

using encref::Spec;
using encref::State;

using encref::RawTable;

Spec build(const RawTable& t, vktResult expect = vktOk) {
    Spec s;
    std::memset(s.mem, 0x5A, sizeof s.mem);
    EXPECT_EQ(vktiEncodeHuffmanSpecInit_JPEG_8u(t.bits, t.vals.data(), s.p()), expect);
    return s;
}

uint32_t code_of(const char* bits) {
    uint32_t c = 0;
    int n = 0;
    for (; *bits; ++bits, ++n) c = (c << 1) | static_cast<uint32_t>(*bits - '0');
    return (static_cast<uint32_t>(n) << 16) | c;
}

// ---------------------------------------------------------------------------
// Tables.

TEST(EncodeSpec, SizesAndAnnexKDcLuminance) {
    int32_t size = 0;
    EXPECT_EQ(vktiEncodeHuffmanSpecGetBufSize_JPEG_8u(&size), vktOk);
    EXPECT_EQ(size, 1024);
    EXPECT_EQ(vktiEncodeHuffmanSpecGetBufSize_JPEG_8u(nullptr), vktErrNullPtr);
    EXPECT_EQ(vktiEncodeHuffmanStateGetBufSize_JPEG_8u(&size), vktOk);
    EXPECT_EQ(size, 1040);
    EXPECT_EQ(vktiEncodeHuffmanStateGetBufSize_JPEG_8u(nullptr), vktErrNullPtr);

    Spec s = build(encref::k3_dc_luma());
    EXPECT_EQ(s.at(0), 0x20000u);
    EXPECT_EQ(s.at(1), 0x30002u);
    EXPECT_EQ(s.at(5), 0x30006u);
    EXPECT_EQ(s.at(6), 0x4000Eu);
    EXPECT_EQ(s.at(10), 0x800FEu);
    EXPECT_EQ(s.at(11), 0x901FEu);
    for (int i = 12; i < 256; ++i) EXPECT_EQ(s.at(i), 0u) << i;
}

// Code words as printed in Tables K.3 to K.6 of T.81.
TEST(EncodeSpec, AnnexKCodeWords) {
    struct Case {
        const RawTable* table;
        int sym;
        const char* code;
    };
    const Case cases[] = {
        // K.3 luminance DC
        {&encref::k3_dc_luma(), 0, "00"},
        {&encref::k3_dc_luma(), 2, "011"},
        {&encref::k3_dc_luma(), 4, "101"},
        {&encref::k3_dc_luma(), 7, "11110"},
        {&encref::k3_dc_luma(), 8, "111110"},
        {&encref::k3_dc_luma(), 9, "1111110"},
        // K.4 chrominance DC
        {&encref::k3_dc_chroma(), 0, "00"},
        {&encref::k3_dc_chroma(), 1, "01"},
        {&encref::k3_dc_chroma(), 2, "10"},
        {&encref::k3_dc_chroma(), 3, "110"},
        {&encref::k3_dc_chroma(), 4, "1110"},
        {&encref::k3_dc_chroma(), 5, "11110"},
        {&encref::k3_dc_chroma(), 11, "11111111110"},
        // K.5 luminance AC
        {&encref::k3_ac_luma(), 0x00, "1010"},
        {&encref::k3_ac_luma(), 0x01, "00"},
        {&encref::k3_ac_luma(), 0x02, "01"},
        {&encref::k3_ac_luma(), 0x03, "100"},
        {&encref::k3_ac_luma(), 0x04, "1011"},
        {&encref::k3_ac_luma(), 0x05, "11010"},
        {&encref::k3_ac_luma(), 0x06, "1111000"},
        {&encref::k3_ac_luma(), 0x07, "11111000"},
        {&encref::k3_ac_luma(), 0x08, "1111110110"},
        {&encref::k3_ac_luma(), 0x09, "1111111110000010"},
        {&encref::k3_ac_luma(), 0x0A, "1111111110000011"},
        {&encref::k3_ac_luma(), 0x11, "1100"},
        {&encref::k3_ac_luma(), 0x12, "11011"},
        {&encref::k3_ac_luma(), 0x13, "1111001"},
        {&encref::k3_ac_luma(), 0x14, "111110110"},
        {&encref::k3_ac_luma(), 0x15, "11111110110"},
        {&encref::k3_ac_luma(), 0x16, "1111111110000100"},
        {&encref::k3_ac_luma(), 0x21, "11100"},
        {&encref::k3_ac_luma(), 0x22, "11111001"},
        {&encref::k3_ac_luma(), 0x23, "1111110111"},
        {&encref::k3_ac_luma(), 0x24, "111111110100"},
        {&encref::k3_ac_luma(), 0x31, "111010"},
        {&encref::k3_ac_luma(), 0x32, "111110111"},
        {&encref::k3_ac_luma(), 0x41, "111011"},
        {&encref::k3_ac_luma(), 0x51, "1111010"},
        {&encref::k3_ac_luma(), 0x61, "1111011"},
        {&encref::k3_ac_luma(), 0x71, "11111010"},
        {&encref::k3_ac_luma(), 0x81, "111111000"},
        {&encref::k3_ac_luma(), 0xB1, "1111111001"},
        {&encref::k3_ac_luma(), 0xD1, "11111111000"},
        {&encref::k3_ac_luma(), 0xE1, "1111111111101011"},
        {&encref::k3_ac_luma(), 0xF1, "1111111111110101"},
        {&encref::k3_ac_luma(), 0xF2, "1111111111110110"},
        {&encref::k3_ac_luma(), 0xF0, "11111111001"},
        {&encref::k3_ac_luma(), 0xFA, "1111111111111110"},
        // K.6 chrominance AC
        {&encref::k3_ac_chroma(), 0x00, "00"},
        {&encref::k3_ac_chroma(), 0x01, "01"},
        {&encref::k3_ac_chroma(), 0x02, "100"},
        {&encref::k3_ac_chroma(), 0x03, "1010"},
        {&encref::k3_ac_chroma(), 0x11, "1011"},
        {&encref::k3_ac_chroma(), 0x04, "11000"},
        {&encref::k3_ac_chroma(), 0xF0, "1111111010"},
        {&encref::k3_ac_chroma(), 0xFA, "1111111111111110"},
    };
    for (const Case& c : cases) {
        Spec s = build(*c.table);
        EXPECT_EQ(s.at(c.sym), code_of(c.code)) << "symbol 0x" << std::hex << c.sym;
    }
    // Symbols absent from the AC tables (EOBn, size 11 and up) have no code.
    Spec ac = build(encref::k3_ac_luma());
    for (int sym : {0x10, 0x20, 0xE0, 0x0B, 0x1F, 0xFF}) EXPECT_EQ(ac.at(sym), 0u) << sym;
}

TEST(EncodeSpec, ValidationAndRebuild) {
    struct Case {
        std::vector<uint8_t> bits;  // BITS[1..n], rest 0
        vktResult expect;
    };
    const Case cases[] = {
        {{2}, vktErrHuffTable},     // two codes of length 1 use the all-ones code
        {{1, 1}, vktOk},            // 0 and 10
        {{1, 2}, vktErrHuffTable},  // 0, 10, 11: all-ones code of length 2
        {{0, 3}, vktOk},            // 00 01 10
        {{0, 4}, vktErrHuffTable},  // all four 2-bit codes
        {{3}, vktErrHuffTable},     // over-subscribed
        {{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3}, vktOk},  // gap of empty lengths
        {{0, 0, 0, 0, 0, 0, 0, 255}, vktOk},
        {{0, 0, 0, 0, 0, 0, 0, 0, 255, 255}, vktErrHuffTable},  // 510 in total
        {{0, 0, 0, 0, 0, 0, 0, 0, 200, 57}, vktErrHuffTable},   // 257 in total
        {{0, 0, 0, 0, 0, 0, 0, 0, 200, 56}, vktOk},             // 256 in total
        {{}, vktOk},                                            // no codes at all
    };
    std::vector<uint8_t> vals(256);
    for (int i = 0; i < 256; ++i) vals[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    for (const Case& c : cases) {
        uint8_t bits[16] = {};
        if (!c.bits.empty()) std::memcpy(bits, c.bits.data(), c.bits.size());
        Spec s;
        std::memset(s.mem, 0x5A, sizeof s.mem);
        EXPECT_EQ(vktiEncodeHuffmanSpecInit_JPEG_8u(bits, vals.data(), s.p()), c.expect);
        if (c.expect != vktOk || c.bits.empty()) {
            for (int i = 0; i < 256; ++i) ASSERT_EQ(s.at(i), 0u);
        }
    }
    // 256 codes: 1 of length 1, then 255 of length 9 except the all-ones one.
    {
        uint8_t bits[16] = {1, 0, 0, 0, 0, 0, 0, 0, 255};
        Spec s;
        ASSERT_EQ(vktiEncodeHuffmanSpecInit_JPEG_8u(bits, vals.data(), s.p()), vktOk);
        EXPECT_EQ(s.at(0), 0x10000u);
        EXPECT_EQ(s.at(1), (9u << 16) | 0x100u);
        EXPECT_EQ(s.at(255), (9u << 16) | 0x1FEu);
    }
    // A repeated symbol keeps the code of its last occurrence.
    {
        uint8_t bits[16] = {0, 3};
        const uint8_t v[3] = {7, 9, 7};
        Spec s;
        ASSERT_EQ(vktiEncodeHuffmanSpecInit_JPEG_8u(bits, v, s.p()), vktOk);
        EXPECT_EQ(s.at(7), 0x20002u);
        EXPECT_EQ(s.at(9), 0x20001u);
    }
    // Null pointers, InitAlloc with a bad table still hands out the object.
    {
        uint8_t bits[16] = {2};
        Spec s;
        std::memset(s.mem, 0x33, sizeof s.mem);
        EXPECT_EQ(vktiEncodeHuffmanSpecInit_JPEG_8u(nullptr, vals.data(), s.p()), vktErrNullPtr);
        EXPECT_EQ(vktiEncodeHuffmanSpecInit_JPEG_8u(bits, nullptr, s.p()), vktErrNullPtr);
        EXPECT_EQ(vktiEncodeHuffmanSpecInit_JPEG_8u(bits, vals.data(), nullptr), vktErrNullPtr);
        EXPECT_EQ(s.mem[0], 0x33);
        vktiEncodeHuffmanSpec* a = nullptr;
        EXPECT_EQ(vktiEncodeHuffmanSpecInitAlloc_JPEG_8u(nullptr, vals.data(), &a), vktErrNullPtr);
        EXPECT_EQ(vktiEncodeHuffmanSpecInitAlloc_JPEG_8u(bits, vals.data(), nullptr),
                  vktErrNullPtr);
        EXPECT_EQ(vktiEncodeHuffmanSpecInitAlloc_JPEG_8u(bits, vals.data(), &a), vktErrHuffTable);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 32, 0u);
        EXPECT_EQ(vktiEncodeHuffmanSpecFree_JPEG_8u(a), vktOk);
        const RawTable& k = encref::k3_ac_luma();
        ASSERT_EQ(vktiEncodeHuffmanSpecInitAlloc_JPEG_8u(k.bits, k.vals.data(), &a), vktOk);
        Spec ref = build(k);
        EXPECT_EQ(std::memcmp(a, ref.mem, 1024), 0);
        EXPECT_EQ(vktiEncodeHuffmanSpecFree_JPEG_8u(a), vktOk);
        EXPECT_EQ(vktiEncodeHuffmanSpecFree_JPEG_8u(nullptr), vktErrNullPtr);
        EXPECT_EQ(vktiEncodeHuffmanStateFree_JPEG_8u(nullptr), vktErrNullPtr);
    }
}

TEST(EncodeState, InitClearsEveryField) {
    State s;
    std::memset(s.mem, 0xEE, sizeof s.mem);
    EXPECT_EQ(vktiEncodeHuffmanStateInit_JPEG_8u(s.p()), vktOk);
    for (uint8_t b : s.mem) ASSERT_EQ(b, 0);
    EXPECT_EQ(vktiEncodeHuffmanStateInit_JPEG_8u(nullptr), vktErrNullPtr);
    EXPECT_EQ(vktiEncodeHuffmanStateInitAlloc_JPEG_8u(nullptr), vktErrNullPtr);
    vktiEncodeHuffmanState* a = nullptr;
    ASSERT_EQ(vktiEncodeHuffmanStateInitAlloc_JPEG_8u(&a), vktOk);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 32, 0u);
    const uint8_t* m = reinterpret_cast<const uint8_t*>(a);
    for (int i = 0; i < 1040; ++i) ASSERT_EQ(m[i], 0);
    // Any of the four release names releases any object.
    EXPECT_EQ(vktiDecodeHuffmanSpecFree_JPEG_8u(reinterpret_cast<vktiDecodeHuffmanSpec*>(a)),
              vktOk);
}

// ---------------------------------------------------------------------------
// Bit writer.

struct Out {
    std::vector<uint8_t> buf;
    vkt::BitWriter w;
    explicit Out(int32_t len) : buf(static_cast<size_t>(len), 0xCC) {
        w = {buf.data(), len, 0, 0, 0};
    }
};

TEST(EncodeBitWriter, WorkedCases) {
    {  // 0xFF as 8 bits into an empty writer: 0xFF 0x00
        Out o(8);
        EXPECT_EQ(vkt::write_bits(o.w, 0xFF, 8), vktOk);
        EXPECT_EQ(o.w.pos, 2);
        EXPECT_EQ(o.buf[0], 0xFF);
        EXPECT_EQ(o.buf[1], 0x00);
        EXPECT_EQ(o.w.nBits, 0);
    }
    {  // one byte of space left: the 0xFF stays written and counted
        Out o(4);
        o.w.pos = 3;
        EXPECT_EQ(vkt::write_bits(o.w, 0xFF, 8), vktErrShortBuffer);
        EXPECT_EQ(o.w.pos, 4);
        EXPECT_EQ(o.buf[3], 0xFF);
        EXPECT_EQ(o.w.acc, 0u);
        EXPECT_EQ(o.w.nBits, 0);
    }
    {  // 101 then a flush: 0xBF
        Out o(4);
        EXPECT_EQ(vkt::write_bits(o.w, 5, 3), vktOk);
        EXPECT_EQ(o.w.pos, 0);
        EXPECT_EQ(o.w.acc, 0xA00000u);
        EXPECT_EQ(o.w.nBits, 3);
        EXPECT_EQ(vkt::flush_bits(o.w), vktOk);
        EXPECT_EQ(o.w.pos, 1);
        EXPECT_EQ(o.buf[0], 0xBF);
        EXPECT_EQ(o.w.acc, 0u);
        EXPECT_EQ(o.w.nBits, 0);
    }
    {  // flushing an empty writer writes nothing
        Out o(4);
        EXPECT_EQ(vkt::flush_bits(o.w), vktOk);
        EXPECT_EQ(o.w.pos, 0);
        EXPECT_EQ(o.buf[0], 0xCC);
    }
    {  // one pending 0 bit: 0x7F
        Out o(4);
        EXPECT_EQ(vkt::write_bits(o.w, 0, 1), vktOk);
        EXPECT_EQ(vkt::flush_bits(o.w), vktOk);
        EXPECT_EQ(o.w.pos, 1);
        EXPECT_EQ(o.buf[0], 0x7F);
    }
    {  // 7 pending 1-bits flush into 0xFF 0x00
        Out o(4);
        EXPECT_EQ(vkt::write_bits(o.w, 0x7F, 7), vktOk);
        EXPECT_EQ(vkt::flush_bits(o.w), vktOk);
        EXPECT_EQ(o.w.pos, 2);
        EXPECT_EQ(o.buf[0], 0xFF);
        EXPECT_EQ(o.buf[1], 0x00);
    }
    {  // n = 0 fails even for value 0, nothing changes
        Out o(4);
        EXPECT_EQ(vkt::write_bits(o.w, 1, 2), vktOk);
        EXPECT_EQ(vkt::write_bits(o.w, 0, 0), vktErrHuffTable);
        EXPECT_EQ(o.w.acc, 0x400000u);
        EXPECT_EQ(o.w.nBits, 2);
        EXPECT_EQ(o.w.pos, 0);
    }
    {  // bits above n are dropped; 16 bits after 7 pending write two bytes
        Out o(8);
        EXPECT_EQ(vkt::write_bits(o.w, 0xFFFFFF81, 7), vktOk);  // 0000001
        EXPECT_EQ(vkt::write_bits(o.w, 0xABCD, 16), vktOk);
        // 0000001 1010101111001101 -> 00000011 01010111 1001101.
        EXPECT_EQ(o.w.pos, 2);
        EXPECT_EQ(o.buf[0], 0x03);
        EXPECT_EQ(o.buf[1], 0x57);
        EXPECT_EQ(o.w.nBits, 7);
        // The top byte keeps the last byte written; the pending bits follow.
        EXPECT_EQ(o.w.acc, 0x579A0000u);
    }
    {  // a full buffer mid-write: bytes written stay, acc and nBits do not move
        Out o(1);
        EXPECT_EQ(vkt::write_bits(o.w, 0x3, 4), vktOk);  // 0011
        EXPECT_EQ(vkt::write_bits(o.w, 0xFFF, 12), vktErrShortBuffer);
        EXPECT_EQ(o.w.pos, 1);
        EXPECT_EQ(o.buf[0], 0x3F);
        EXPECT_EQ(o.w.acc, 0x300000u);
        EXPECT_EQ(o.w.nBits, 4);
        // A flush that runs out of space still empties the writer.
        Out f(1);
        f.w.pos = 1;
        EXPECT_EQ(vkt::write_bits(f.w, 1, 1), vktOk);
        EXPECT_EQ(vkt::flush_bits(f.w), vktErrShortBuffer);
        EXPECT_EQ(f.w.acc, 0u);
        EXPECT_EQ(f.w.nBits, 0);
        EXPECT_EQ(f.w.pos, 1);
    }
}

// ---------------------------------------------------------------------------
// Baseline encoder.

struct Baseline {
    Spec dc = build(encref::k3_dc_luma());
    Spec ac = build(encref::k3_ac_luma());
    State st;
    std::vector<uint8_t> out = std::vector<uint8_t>(4096, 0xCC);
    int32_t pos = 0;
    int16_t pred = 0;
    vktResult block(const int16_t* b) {
        return vktiEncodeHuffman8x8_JPEG_16s1u_C1(b, out.data(), static_cast<int32_t>(out.size()),
                                                  &pos, &pred, dc.p(), ac.p(), st.p(), 0);
    }
    vktResult flush() {
        return vktiEncodeHuffman8x8_JPEG_16s1u_C1(nullptr, out.data(),
                                                  static_cast<int32_t>(out.size()), &pos, nullptr,
                                                  nullptr, nullptr, st.p(), 1);
    }
    // The written bits as a string of 0 and 1, stuffing removed, pending
    // bits appended.
    std::string bitstring() const {
        std::string s;
        for (int32_t i = 0; i < pos; ++i) {
            for (int b = 7; b >= 0; --b) s += ((out[static_cast<size_t>(i)] >> b) & 1) ? '1' : '0';
            if (out[static_cast<size_t>(i)] == 0xFF) ++i;
        }
        for (int b = 0; b < st.nBits(); ++b) s += ((st.acc() >> (23 - b)) & 1) ? '1' : '0';
        return s;
    }
};

TEST(EncodeBaseline, WorkedBlocks) {
    struct Case {
        std::vector<std::pair<int, int>> coefs;  // (zigzag index, value)
        int16_t lastDC;
        const char* bits;
    };
    const Case cases[] = {
        // all zero: DC size 0 (00), EOB (1010)
        {{}, 0, "001010"},
        // DC differences -1, +1: size-1 code 010 then the bit 0 or 1
        {{{0, 4}},
         5,
         "0100"
         "1010"},
        {{{0, 6}},
         5,
         "0101"
         "1010"},
        // -256 and 256: size 9 (1111110), extra bits 011111111 and 100000000
        {{{0, -256}},
         0,
         "1111110011111111"
         "1010"},
        {{{0, 256}},
         0,
         "1111110100000000"
         "1010"},
        // only the last coefficient, 62 zeros before it: 3 ZRL, 0xE1, no EOB
        {{{63, 1}},
         0,
         "00"
         "11111111001"
         "11111111001"
         "11111111001"
         "1111111111101011"
         "1"},
        {{{63, -1}},
         0,
         "00"
         "11111111001"
         "11111111001"
         "11111111001"
         "1111111111101011"
         "0"},
        // 17 zeros then a coefficient 2: ZRL then 0x12 (11011) and 10, EOB
        {{{18, 2}},
         0,
         "00"
         "11111111001"
         "11011"
         "10"
         "1010"},
        // 15 zeros then -3: symbol 0xF2 (length 16), extra bits 00
        {{{16, -3}},
         0,
         "00"
         "1111111111110110"
         "00"
         "1010"},
        // last coefficient non-zero after a dense block end: no EOB
        {{{62, 1}, {63, 1}},
         0,
         "00"
         "11111111001"
         "11111111001"
         "11111111001"
         "11111111000"
         "1"
         "00"
         "1"},
    };
    for (size_t ci = 0; ci < sizeof(cases) / sizeof(cases[0]); ++ci) {
        const Case& c = cases[ci];
        Baseline b;
        b.pred = c.lastDC;
        int16_t blk[64] = {};
        for (auto& kv : c.coefs) blk[encref::zigzag()[kv.first]] = static_cast<int16_t>(kv.second);
        ASSERT_EQ(b.block(blk), vktOk) << ci;
        EXPECT_EQ(b.bitstring(), c.bits) << "case " << ci;
        EXPECT_EQ(b.pred, blk[0]);
        EXPECT_LE(b.st.nBits(), 7);
    }
}

TEST(EncodeBaseline, PredictorAndFlush) {
    Baseline b;
    int16_t blk[64] = {};
    blk[0] = 100;
    ASSERT_EQ(b.block(blk), vktOk);
    blk[0] = 103;  // difference 3: size 2 (011) and 11
    const size_t before = b.bitstring().size();
    ASSERT_EQ(b.block(blk), vktOk);
    EXPECT_EQ(b.bitstring().substr(before),
              "01111"
              "1010");
    EXPECT_EQ(b.pred, 103);
    // A flush pads with 1-bits to the byte boundary and empties the writer.
    const int32_t pending = b.st.nBits();
    ASSERT_GT(pending, 0);
    ASSERT_EQ(b.flush(), vktOk);
    EXPECT_EQ(b.st.nBits(), 0);
    EXPECT_EQ(b.st.acc(), 0u);
    const std::string s = b.bitstring();
    EXPECT_EQ(s.size() % 8, 0u);
    EXPECT_EQ(s.substr(s.size() - static_cast<size_t>(8 - pending)),
              std::string(static_cast<size_t>(8 - pending), '1'));
    // A flush with nothing pending writes nothing, whatever the block args.
    const int32_t pos = b.pos;
    ASSERT_EQ(b.flush(), vktOk);
    EXPECT_EQ(b.pos, pos);
}

TEST(EncodeBaseline, ArgumentChecks) {
    Baseline b;
    int16_t blk[64] = {};
    vkt_test::Guarded out(64);
    int32_t pos = 0;
    int16_t pred = 7;
    auto st = b.st.p();
    auto dc = b.dc.p();
    auto ac = b.ac.p();
    uint8_t* d = out.data();
    EXPECT_EQ(vktiEncodeHuffman8x8_JPEG_16s1u_C1(blk, nullptr, 0, nullptr, &pred, dc, ac, st, 0),
              vktErrNullPtr);
    EXPECT_EQ(vktiEncodeHuffman8x8_JPEG_16s1u_C1(blk, d, 0, nullptr, &pred, dc, ac, st, 0),
              vktErrSize);
    EXPECT_EQ(vktiEncodeHuffman8x8_JPEG_16s1u_C1(blk, d, -3, &pos, &pred, dc, ac, st, 1),
              vktErrSize);
    EXPECT_EQ(vktiEncodeHuffman8x8_JPEG_16s1u_C1(blk, d, 64, nullptr, &pred, dc, ac, st, 0),
              vktErrNullPtr);
    EXPECT_EQ(vktiEncodeHuffman8x8_JPEG_16s1u_C1(blk, d, 64, &pos, &pred, dc, ac, nullptr, 1),
              vktErrNullPtr);
    EXPECT_EQ(vktiEncodeHuffman8x8_JPEG_16s1u_C1(nullptr, d, 64, &pos, &pred, dc, ac, st, 0),
              vktErrNullPtr);
    EXPECT_EQ(vktiEncodeHuffman8x8_JPEG_16s1u_C1(blk, d, 64, &pos, nullptr, dc, ac, st, 0),
              vktErrNullPtr);
    EXPECT_EQ(vktiEncodeHuffman8x8_JPEG_16s1u_C1(blk, d, 64, &pos, &pred, nullptr, ac, st, 0),
              vktErrNullPtr);
    EXPECT_EQ(vktiEncodeHuffman8x8_JPEG_16s1u_C1(blk, d, 64, &pos, &pred, dc, nullptr, st, 0),
              vktErrNullPtr);
    EXPECT_TRUE(out.untouched());
    EXPECT_TRUE(out.guards_intact());
    EXPECT_EQ(pos, 0);
    EXPECT_EQ(pred, 7);
    for (uint8_t x : b.st.mem) EXPECT_EQ(x, 0);
}

TEST(EncodeBaseline, ErrorsMidBlock) {
    // A symbol without code: the bytes before it are written, the writer
    // holds the bits up to the last successful write.
    {
        Baseline b;
        int16_t blk[64] = {};
        blk[encref::zigzag()[1]] = 1;     // 00 (code of 0x01)
        blk[encref::zigzag()[2]] = 1500;  // size 11: the Annex K table has no 0x0B
        blk[0] = 3;                       // DC: 011 11
        EXPECT_EQ(b.block(blk), vktErrHuffTable);
        EXPECT_EQ(b.bitstring(),
                  "01111"
                  "001");
        EXPECT_EQ(b.pred, 3);
    }
    // -32768 has no run/size symbol: the ZRLs before it are written.
    {
        Baseline b;
        int16_t blk[64] = {};
        blk[encref::zigzag()[20]] = -32768;
        EXPECT_EQ(b.block(blk), vktErrHuffValue);
        EXPECT_EQ(b.bitstring(),
                  "00"
                  "11111111001");
    }
    // DC size 16 is written when the table has a code for it.
    {
        uint8_t bits[16] = {0, 0, 0, 0, 17};
        std::vector<uint8_t> vals(17);
        for (int i = 0; i < 17; ++i) vals[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
        Baseline b;
        ASSERT_EQ(vktiEncodeHuffmanSpecInit_JPEG_8u(bits, vals.data(), b.dc.p()), vktOk);
        int16_t blk[64] = {};
        blk[0] = -32768;
        b.pred = 32767;  // difference -65535: size 16, extra bits all 0
        ASSERT_EQ(b.block(blk), vktOk);
        EXPECT_EQ(b.bitstring(),
                  "10000"
                  "0000000000000000"
                  "1010");
    }
}

// ---------------------------------------------------------------------------
// The fast form against the careful form: same bytes, position, acc, nBits
// and status for every block, from every writer state.

// A table in which every symbol has a code: lengths 8 for 255 symbols and 9
// for the last, so that codes of 1-bits (and 0xFF bytes) are common.
Spec full_table(bool ones_heavy) {
    uint8_t bits[16] = {0, 0, 0, 0, 0, 0, 0, 255, 1};
    uint8_t vals[256];
    for (int i = 0; i < 256; ++i) vals[i] = static_cast<uint8_t>(ones_heavy ? 255 - i : i);
    Spec s;
    EXPECT_EQ(vktiEncodeHuffmanSpecInit_JPEG_8u(bits, vals, s.p()), vktOk);
    return s;
}

void make_block(std::mt19937& rng, int16_t* blk, int16_t& dc, int kind) {
    if (kind < 4) {
        encref::realistic_block(rng, blk, dc, kind == 3 ? 32767 : 1023);
    } else {
        encref::extreme_block(rng, blk, static_cast<int>(rng() % 6),
                              1 + static_cast<int>(rng() % 40000 % 32768));
        if (rng() % 16 == 0) blk[encref::zigzag()[1 + rng() % 63]] = -32768;
        if (rng() % 8 == 0) blk[0] = static_cast<int16_t>(rng());
    }
}

TEST(EncodeBaseline, NonzeroMaskKernels) {
    // Zigzag position of each natural index, from the zigzag sequence.
    uint8_t kZigzagPos[64];
    for (int k = 0; k < 64; ++k) kZigzagPos[encref::zigzag()[k]] = static_cast<uint8_t>(k);
    std::mt19937 rng(vkt_test::test_seed() + 5);
    std::vector<int16_t> buf(64 + 8);
    for (unsigned isa : vkt_test::isa_levels()) {
        const vkt::NonzeroMaskFn f = vkt::select_huffman_encode(isa).nonzeroMask;
        for (int iter = 0; iter < 2000; ++iter) {
            const size_t off = rng() % 8;  // every 16-bit alignment within a vector
            int16_t* b = buf.data() + off;
            uint64_t expect = 0;
            const int density = static_cast<int>(rng() % 65);
            for (int n = 0; n < 64; ++n) {
                b[n] = static_cast<int16_t>(static_cast<int>(rng() % 64) < density ? rng() : 0);
                if (rng() % 16 == 0) b[n] = static_cast<int16_t>(rng() % 2 ? -32768 : 1);
                if (b[n]) expect |= uint64_t{1} << kZigzagPos[n];
            }
            ASSERT_EQ(f(b), expect) << vkt_test::isa_name(isa) << " " << iter;
        }
    }
}

// A table object as a caller may fill it by hand: the entries of a built
// table with stray bits above the length of some codes (the writer drops
// them) and, when broken is set, some entries without a usable length (0 with
// code bits, or 17 and more).
Spec hand_made_table(std::mt19937& rng, const Spec& base, bool broken) {
    Spec s = base;
    for (int i = 0; i < 256; ++i) {
        uint32_t e = s.at(i);
        const uint32_t len = e >> 16;
        if (len >= 1 && len < 16 && rng() % 3 == 0) e |= ((rng() & 0xFFFFu) << len) & 0xFFFFu;
        if (broken && rng() % 48 == 0) {
            switch (rng() % 3) {
                case 0: e = rng() & 0xFFFFu; break;                         // length 0
                case 1: e = ((17 + rng() % 16) << 16) | (rng() & 0xFFFF); break;  // 17 to 32
                default: e = static_cast<uint32_t>(rng()) | 0x00200000u; break;  // anything
            }
        }
        std::memcpy(s.mem + 4 * i, &e, 4);
    }
    return s;
}

// Trials of the fast form against the careful form; VKT_TEST_TRIALS raises
// the count for a longer local run.
int fast_trials() {
    const char* t = std::getenv("VKT_TEST_TRIALS");
    const int n = t ? std::atoi(t) : 0;
    return n > 0 ? n : 20000;
}

TEST(EncodeBaseline, FastMatchesCareful) {
    const int trials = fast_trials();
    for (unsigned isa : vkt_test::isa_levels()) {
        SCOPED_TRACE(vkt_test::isa_name(isa));
        // The level that has them reaches the AVX-512 forms (else this test
        // would not be testing them). Built on x86 only.
#if VKT_X86
        const unsigned avx512 = vkt::kIsaAVX512 | vkt::kIsaBMI2 | vkt::kIsaLZCNT;
        if ((isa & avx512) == avx512) {
            EXPECT_EQ(vkt::select_huffman_encode(isa).blockFast, &vkt::encode_block_fast_avx512);
            EXPECT_EQ(vkt::select_huffman_encode(isa).blockCall, &vkt::block_call_avx512);
        }
#endif
        const vkt::NonzeroMaskFn mask = vkt::select_huffman_encode(isa).nonzeroMask;
        const vkt::BlockFastFn fast = vkt::select_huffman_encode(isa).blockFast;
        std::mt19937 rng(vkt_test::test_seed());
        const Spec tables[4] = {build(encref::k3_dc_luma()), build(encref::k3_ac_luma()),
                                full_table(false), full_table(true)};
        std::vector<Spec> hand;
        for (int i = 0; i < 16; ++i) hand.push_back(hand_made_table(rng, tables[i % 4], i >= 8));
        // Blocks at every byte address: the coefficients are read through
        // an unaligned view.
        std::vector<uint8_t> blockBytes(128 + 16);
        for (int iter = 0; iter < trials; ++iter) {
            int16_t blk[64];
            int16_t dc = static_cast<int16_t>(rng() % 2048) - 1024;
            make_block(rng, blk, dc, static_cast<int>(rng() % 8));
            const int t = static_cast<int>(rng() % 4);
            const Spec* dcs = t == 0 ? &tables[0] : &tables[2 + rng() % 2];
            const Spec* acs = t == 0 ? &tables[1] : &tables[2 + rng() % 2];
            if (t == 3) {
                dcs = &hand[rng() % 16];
                acs = &hand[rng() % 16];
            }
            const int32_t last = static_cast<int16_t>(rng() % 3 ? rng() % 2048 : rng());
            // A writer state such as a previous block leaves.
            const int32_t nb = static_cast<int32_t>(rng() % 8);
            const uint32_t top = (rng() % 256) << 24;
            const uint32_t pend =
                nb ? (static_cast<uint32_t>(rng()) & ((1u << nb) - 1)) << (24 - nb) : 0;
            std::vector<uint8_t> o1(1200, 0xCC), o2(1200, 0xCC);
            const int32_t start = static_cast<int32_t>(rng() % 16);
            vkt::BitWriter w1 = {o1.data(), 1200, start, top | pend, nb};
            vkt::BitWriter w2 = w1;
            w2.dst = o2.data();
            const size_t off = rng() % 16;
            std::memcpy(blockBytes.data() + off, blk, 128);
            const int16_t* b = reinterpret_cast<const int16_t*>(blockBytes.data() + off);
            const vktResult r1 = vkt::encode_block_careful(blk, last, dcs->mem, acs->mem, w1);
            const vktResult r2 = fast(b, last, dcs->mem, acs->mem, w2, mask);
            ASSERT_EQ(r1, r2) << "iteration " << iter;
            ASSERT_EQ(w1.pos, w2.pos) << iter;
            ASSERT_EQ(w1.acc, w2.acc) << iter;
            ASSERT_EQ(w1.nBits, w2.nBits) << iter;
            ASSERT_EQ(o1, o2) << iter;
            ASSERT_LE(w2.pos - start, vkt::kBaselineWorstBytes);
        }
    }
}

// The exported encoder over whole sequences, with buffers that end anywhere:
// it must behave exactly like the careful form alone, call by call.
// Each level's whole-call kernel is run the same way (the exported function
// reaches only the one of this CPU).
TEST(EncodeBaseline, ExportedMatchesCarefulWithShortBuffers) {
    std::vector<unsigned> levels = vkt_test::isa_levels();
    levels.push_back(~0u);  // the exported function itself
    for (unsigned isa : levels) {
        SCOPED_TRACE(isa == ~0u ? std::string("exported") : vkt_test::isa_name(isa));
        const vkt::HuffmanEncodeKernels k = vkt::select_huffman_encode(isa == ~0u ? 0 : isa);
        std::mt19937 rng(vkt_test::test_seed() + 1);
        const Spec dcs = full_table(true), acs = full_table(false);
        for (int seq = 0; seq < 60; ++seq) {
            const int32_t len = 1 + static_cast<int32_t>(rng() % 6000);
            vkt_test::Guarded g(static_cast<size_t>(len));
            std::vector<uint8_t> ref(static_cast<size_t>(len), vkt_test::Guarded::kFill);
            State st;
            int32_t pos = 0;
            int16_t pred = 0;
            vkt::BitWriter w = {ref.data(), len, 0, 0, 0};
            int32_t refPred = 0;
            int16_t dc = 0;
            for (int n = 0; n < 200; ++n) {
                int16_t blk[64];
                make_block(rng, blk, dc, static_cast<int>(rng() % 8));
                const bool flush = rng() % 25 == 0;
                const vktResult r =
                    isa == ~0u || flush
                        ? vktiEncodeHuffman8x8_JPEG_16s1u_C1(blk, g.data(), len, &pos, &pred,
                                                             dcs.p(), acs.p(), st.p(),
                                                             flush ? 1 : 0)
                        : k.blockCall(blk, g.data(), len, &pos, &pred, dcs.mem, acs.mem,
                                      reinterpret_cast<uint8_t*>(st.p()), k.nonzeroMask);
                vktResult rr;
                if (flush) {
                    rr = vkt::flush_bits(w);
                } else {
                    rr = vkt::encode_block_careful(blk, refPred, dcs.mem, acs.mem, w);
                    refPred = blk[0];
                }
                ASSERT_EQ(r, rr) << seq << "/" << n;
                ASSERT_EQ(pos, w.pos);
                ASSERT_EQ(st.acc(), w.acc);
                ASSERT_EQ(st.nBits(), w.nBits);
                ASSERT_EQ(pred, static_cast<int16_t>(refPred));
                if (r == vktErrShortBuffer) break;
            }
            ASSERT_EQ(std::memcmp(g.data(), ref.data(), static_cast<size_t>(len)), 0);
            ASSERT_TRUE(g.guards_intact());
        }
    }
}

// Baseline round trip through the independent reader, with the symbols it
// met equal to those the statistics function counted.
TEST(EncodeBaseline, RoundTripAndStatistics) {
    std::mt19937 rng(vkt_test::test_seed() + 2);
    const Spec dcs = build(encref::k3_dc_luma()), acs = build(encref::k3_ac_luma());
    const encref::DecTable ddc(encref::k3_dc_luma()), dac(encref::k3_ac_luma());
    for (int img = 0; img < 20; ++img) {
        const int nblocks = 1 + static_cast<int>(rng() % 300);
        std::vector<int16_t> blocks(static_cast<size_t>(nblocks) * 64);
        int16_t dc = 0;
        for (int i = 0; i < nblocks; ++i) {
            int16_t* b = &blocks[static_cast<size_t>(i) * 64];
            if (img % 4 == 3)
                encref::extreme_block(rng, b, static_cast<int>(rng() % 6), 1023);
            else
                encref::realistic_block(rng, b, dc);
        }
        std::vector<uint8_t> out(static_cast<size_t>(nblocks) * 300 + 16);
        State st;
        int32_t pos = 0;
        int16_t pred = 0, spred = 0;
        std::vector<int32_t> dcStat(256), acStat(256);
        for (int i = 0; i < nblocks; ++i) {
            const int16_t* b = &blocks[static_cast<size_t>(i) * 64];
            ASSERT_EQ(
                vktiEncodeHuffman8x8_JPEG_16s1u_C1(b, out.data(), static_cast<int32_t>(out.size()),
                                                   &pos, &pred, dcs.p(), acs.p(), st.p(), 0),
                vktOk);
            ASSERT_EQ(
                vktiGetHuffmanStatistics8x8_JPEG_16s_C1(b, dcStat.data(), acStat.data(), &spred),
                vktOk);
            ASSERT_EQ(spred, pred);
        }
        ASSERT_EQ(vktiEncodeHuffman8x8_JPEG_16s1u_C1(nullptr, out.data(),
                                                     static_cast<int32_t>(out.size()), &pos,
                                                     nullptr, nullptr, nullptr, st.p(), 1),
                  vktOk);
        encref::Reader rd(out.data(), static_cast<size_t>(pos));
        int32_t p = 0;
        for (int i = 0; i < nblocks; ++i) {
            int16_t got[64];
            rd.baseline(got, p, ddc, dac);
            ASSERT_FALSE(rd.bad) << "block " << i;
            ASSERT_EQ(std::memcmp(got, &blocks[static_cast<size_t>(i) * 64], 128), 0) << i;
        }
        EXPECT_TRUE(rd.end_of_segment());
        EXPECT_EQ(rd.pos, static_cast<size_t>(pos));
        for (int s = 0; s < 256; ++s) {
            ASSERT_EQ(rd.dcCount[static_cast<size_t>(s)], dcStat[static_cast<size_t>(s)]) << s;
            ASSERT_EQ(rd.acCount[static_cast<size_t>(s)], acStat[static_cast<size_t>(s)]) << s;
        }
    }
}

}  // namespace
