// Decoder table and state objects: layout after a build, the worked values,
// rejected tables, allocation and release, argument checks.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/harness.h"
#include "vkt/huffman_decode.h"
#include "vkt/huffman_encode.h"

using vkt_test::Guarded;

namespace {

// Field offsets of the 1644-byte table object.
constexpr size_t kHuffVal = 0, kFast = 512, kMinCode = 1536, kMaxCode = 1572, kValPtr = 1608;

struct SpecView {
    const Guarded& g;
    uint16_t huffVal(int i) const { return g.get<uint16_t>(kHuffVal / 2 + static_cast<size_t>(i)); }
    uint32_t fast(int i) const {
        uint32_t v;
        std::memcpy(&v, g.data() + kFast + 4 * static_cast<size_t>(i), 4);
        return v;
    }
    uint16_t at16(size_t base, int i) const {
        uint16_t v;
        std::memcpy(&v, g.data() + base + 2 * static_cast<size_t>(i), 2);
        return v;
    }
    uint16_t minCode(int l) const { return at16(kMinCode, l); }
    uint16_t maxCode(int l) const { return at16(kMaxCode, l); }
    uint16_t valPtr(int l) const { return at16(kValPtr, l); }
    bool all_zero() const {
        for (size_t i = 0; i < 1644; ++i)
            if (g.data()[i] != 0) return false;
        return true;
    }
};

vktiDecodeHuffmanSpec* as_spec(Guarded& g) { return reinterpret_cast<vktiDecodeHuffmanSpec*>(g.data()); }

const uint8_t kDcBits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
const uint8_t kDcVals[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

}  // namespace

TEST(DecodeHuffmanSpec, SizesAndNullArguments) {
    int32_t size = -1;
    EXPECT_EQ(vktiDecodeHuffmanSpecGetBufSize_JPEG_8u(&size), vktOk);
    EXPECT_EQ(size, 1644);
    EXPECT_EQ(vktiDecodeHuffmanSpecGetBufSize_JPEG_8u(nullptr), vktErrNullPtr);
    EXPECT_EQ(vktiDecodeHuffmanStateGetBufSize_JPEG_8u(&size), vktOk);
    EXPECT_EQ(size, 12);
    EXPECT_EQ(vktiDecodeHuffmanStateGetBufSize_JPEG_8u(nullptr), vktErrNullPtr);

    Guarded g(1644);
    EXPECT_EQ(vktiDecodeHuffmanSpecInit_JPEG_8u(nullptr, kDcVals, as_spec(g)), vktErrNullPtr);
    EXPECT_EQ(vktiDecodeHuffmanSpecInit_JPEG_8u(kDcBits, nullptr, as_spec(g)), vktErrNullPtr);
    EXPECT_EQ(vktiDecodeHuffmanSpecInit_JPEG_8u(kDcBits, kDcVals, nullptr), vktErrNullPtr);
    EXPECT_TRUE(g.untouched());
    vktiDecodeHuffmanSpec* p = reinterpret_cast<vktiDecodeHuffmanSpec*>(&g);
    vktiDecodeHuffmanSpec* const before = p;
    EXPECT_EQ(vktiDecodeHuffmanSpecInitAlloc_JPEG_8u(nullptr, kDcVals, &p), vktErrNullPtr);
    EXPECT_EQ(vktiDecodeHuffmanSpecInitAlloc_JPEG_8u(kDcBits, nullptr, &p), vktErrNullPtr);
    EXPECT_EQ(vktiDecodeHuffmanSpecInitAlloc_JPEG_8u(kDcBits, kDcVals, nullptr), vktErrNullPtr);
    EXPECT_EQ(p, before);
    EXPECT_EQ(vktiDecodeHuffmanStateInit_JPEG_8u(nullptr), vktErrNullPtr);
    EXPECT_EQ(vktiDecodeHuffmanStateInitAlloc_JPEG_8u(nullptr), vktErrNullPtr);

    // All four release names are one function; each refuses null.
    EXPECT_EQ(vktiDecodeHuffmanSpecFree_JPEG_8u(nullptr), vktErrNullPtr);
    EXPECT_EQ(vktiDecodeHuffmanStateFree_JPEG_8u(nullptr), vktErrNullPtr);
    EXPECT_EQ(vktiEncodeHuffmanSpecFree_JPEG_8u(nullptr), vktErrNullPtr);
    EXPECT_EQ(vktiEncodeHuffmanStateFree_JPEG_8u(nullptr), vktErrNullPtr);
}

// The luminance DC table of T.81 Annex K.3, built at an odd address: every
// field as worked out by hand from its canonical codes (00, 010..110, 1110,
// 11110, ..., 111111110).
TEST(DecodeHuffmanSpec, LuminanceDcWorkedExample) {
    Guarded g(1644, 3);
    ASSERT_EQ(vktiDecodeHuffmanSpecInit_JPEG_8u(kDcBits, kDcVals, as_spec(g)), vktOk);
    EXPECT_TRUE(g.guards_intact());
    SpecView v{g};
    struct Range { int lo, hi; uint32_t entry; };
    const Range ranges[] = {{0x00, 0x3F, 0x20000}, {0x40, 0x5F, 0x30001}, {0x60, 0x7F, 0x30002},
                            {0x80, 0x9F, 0x30003}, {0xA0, 0xBF, 0x30004}, {0xC0, 0xDF, 0x30005},
                            {0xE0, 0xEF, 0x40006}, {0xF0, 0xF7, 0x50007}, {0xF8, 0xFB, 0x60008},
                            {0xFC, 0xFD, 0x70009}, {0xFE, 0xFE, 0x8000A}, {0xFF, 0xFF, 0}};
    for (const auto& r : ranges)
        for (int i = r.lo; i <= r.hi; ++i) EXPECT_EQ(v.fast(i), r.entry) << "index " << i;
    for (int i = 0; i < 12; ++i) EXPECT_EQ(v.huffVal(i), i);
    for (int i = 12; i < 256; ++i) EXPECT_EQ(v.huffVal(i), 0);
    // Per length: first code, last code, index of the first symbol.
    const int minc[18] = {0, 0, 0, 2, 14, 30, 62, 126, 254, 510, 0, 0, 0, 0, 0, 0, 0, 0};
    const int maxc[18] = {0, 0xFFFF, 0, 6, 14, 30, 62, 126, 254, 510,
                          0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    const int valp[18] = {0, 0, 0, 1, 6, 7, 8, 9, 10, 11, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int l = 0; l < 18; ++l) {
        EXPECT_EQ(v.minCode(l), minc[l]) << "length " << l;
        EXPECT_EQ(v.maxCode(l), maxc[l]) << "length " << l;
        EXPECT_EQ(v.valPtr(l), valp[l]) << "length " << l;
    }
}

TEST(DecodeHuffmanSpec, CountEdgeCases) {
    Guarded g(1644);
    SpecView v{g};
    uint8_t bits[16] = {};
    std::vector<uint8_t> vals(256);
    for (int i = 0; i < 256; ++i) vals[static_cast<size_t>(i)] = static_cast<uint8_t>(255 - i);

    // No codes at all: builds, and nothing matches.
    ASSERT_EQ(vktiDecodeHuffmanSpecInit_JPEG_8u(bits, vals.data(), as_spec(g)), vktOk);
    for (int l = 1; l <= 17; ++l) EXPECT_EQ(v.maxCode(l), 0xFFFF);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(v.fast(i), 0u);

    // Two codes of length 1 split the lookup in halves.
    bits[0] = 2;
    ASSERT_EQ(vktiDecodeHuffmanSpecInit_JPEG_8u(bits, vals.data(), as_spec(g)), vktOk);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(v.fast(i), 0x10000u | (i < 128 ? 255u : 254u));

    // 255 codes of length 8 and one of length 9: 256 codes in all, accepted;
    // the lookup is full but for the prefix of the 9-bit code.
    std::memset(bits, 0, 16);
    bits[7] = 255;
    bits[8] = 1;
    ASSERT_EQ(vktiDecodeHuffmanSpecInit_JPEG_8u(bits, vals.data(), as_spec(g)), vktOk);
    for (int i = 0; i < 255; ++i) EXPECT_EQ(v.fast(i), 0x80000u | static_cast<uint32_t>(255 - i));
    EXPECT_EQ(v.fast(255), 0u);
    EXPECT_EQ(v.minCode(9), 510);
    EXPECT_EQ(v.maxCode(9), 510);
    EXPECT_EQ(v.valPtr(9), 255);
    EXPECT_EQ(v.huffVal(255), 0);

    // Codes of length 9 to 16 only: the lookup stays empty.
    std::memset(bits, 0, 16);
    for (int l = 9; l <= 16; ++l) bits[l - 1] = 3;
    ASSERT_EQ(vktiDecodeHuffmanSpecInit_JPEG_8u(bits, vals.data(), as_spec(g)), vktOk);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(v.fast(i), 0u);
    EXPECT_EQ(v.minCode(9), 0);
    EXPECT_EQ(v.maxCode(9), 2);
    EXPECT_EQ(v.minCode(10), 6);

    // A complete code ending in the all-ones 16-bit code (one code of each
    // length 1..15, two of length 16) is accepted; length 16 then reads as
    // having no codes.
    for (int l = 1; l <= 15; ++l) bits[l - 1] = 1;
    bits[15] = 2;
    ASSERT_EQ(vktiDecodeHuffmanSpecInit_JPEG_8u(bits, vals.data(), as_spec(g)), vktOk);
    EXPECT_EQ(v.minCode(16), 0xFFFE);
    EXPECT_EQ(v.maxCode(16), 0xFFFF);
    EXPECT_EQ(v.valPtr(16), 15);
    EXPECT_EQ(v.huffVal(16), 255 - 16);
}

// Tables that cannot be built: more than 256 codes (whichever length pushes
// the total over), or more codes at some length than its code space holds.
// Each leaves the whole object zero and nothing outside it written.
TEST(DecodeHuffmanSpec, RejectedTablesLeaveZeroObject) {
    struct Bad { const char* what; std::vector<std::pair<int, int>> counts; };  // (length, count)
    const Bad bad[] = {
        {"257 codes, over at length 9", {{8, 255}, {9, 2}}},
        {"257 codes, over at length 16", {{15, 2}, {16, 255}}},
        {"257 codes, over at length 2", {{1, 2}, {2, 255}}},
        {"three codes of length 1", {{1, 3}}},
        {"five codes of length 2", {{2, 5}}},
        {"one of length 1, three of length 2", {{1, 1}, {2, 3}}},
        {"129 codes of length 7", {{7, 129}}},
        {"one code of length 7 and 255 of length 8", {{7, 1}, {8, 255}}},
        {"all-ones 16-bit code plus one more", {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1},
                                                {9, 1}, {10, 1}, {11, 1}, {12, 1}, {13, 1}, {14, 1}, {15, 1}, {16, 3}}},
    };
    std::vector<uint8_t> vals(512, 7);
    for (const auto& b : bad) {
        uint8_t bits[16] = {};
        for (const auto& c : b.counts) bits[c.first - 1] = static_cast<uint8_t>(c.second);
        Guarded g(1644);
        EXPECT_EQ(vktiDecodeHuffmanSpecInit_JPEG_8u(bits, vals.data(), as_spec(g)), vktErrHuffTable) << b.what;
        EXPECT_TRUE(SpecView{g}.all_zero()) << b.what;
        EXPECT_TRUE(g.guards_intact()) << b.what;
    }
    // The same through InitAlloc: the object is still handed out, zeroed, and
    // released normally.
    uint8_t bits[16] = {3};
    vktiDecodeHuffmanSpec* p = nullptr;
    EXPECT_EQ(vktiDecodeHuffmanSpecInitAlloc_JPEG_8u(bits, vals.data(), &p), vktErrHuffTable);
    ASSERT_NE(p, nullptr);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(p);
    for (int i = 0; i < 1644; ++i) ASSERT_EQ(bytes[i], 0) << i;
    EXPECT_EQ(vktiDecodeHuffmanSpecFree_JPEG_8u(p), vktOk);
}

// InitAlloc gives the same bytes as Init into caller memory, 32-byte aligned;
// building again into used memory replaces the table completely.
TEST(DecodeHuffmanSpec, InitAllocMatchesInitAndRebuildReplaces) {
    vktiDecodeHuffmanSpec* p = nullptr;
    ASSERT_EQ(vktiDecodeHuffmanSpecInitAlloc_JPEG_8u(kDcBits, kDcVals, &p), vktOk);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u);
    Guarded g(1644, 0, 0x5A);
    uint8_t bits2[16] = {0, 0, 0, 0, 0, 0, 0, 4};
    const uint8_t vals2[4] = {9, 8, 7, 6};
    ASSERT_EQ(vktiDecodeHuffmanSpecInit_JPEG_8u(bits2, vals2, as_spec(g)), vktOk);
    ASSERT_EQ(vktiDecodeHuffmanSpecInit_JPEG_8u(kDcBits, kDcVals, as_spec(g)), vktOk);
    EXPECT_EQ(std::memcmp(p, g.data(), 1644), 0);
    // Any of the four names releases any object.
    EXPECT_EQ(vktiEncodeHuffmanStateFree_JPEG_8u(reinterpret_cast<vktiEncodeHuffmanState*>(p)), vktOk);
}

TEST(DecodeHuffmanState, InitAndAlloc) {
    Guarded g(12, 1);
    std::memset(g.data(), 0xEE, 12);
    ASSERT_EQ(vktiDecodeHuffmanStateInit_JPEG_8u(reinterpret_cast<vktiDecodeHuffmanState*>(g.data())), vktOk);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(g.data()[i], 0);
    EXPECT_TRUE(g.guards_intact());
    vktiDecodeHuffmanState* s = nullptr;
    ASSERT_EQ(vktiDecodeHuffmanStateInitAlloc_JPEG_8u(&s), vktOk);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(s) % 32, 0u);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(s);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(b[i], 0);
    EXPECT_EQ(vktiDecodeHuffmanStateFree_JPEG_8u(s), vktOk);
}
