// A fixed piece of work for every family of the library, for the tests that
// run the whole library under changed conditions (other threads, another
// floating-point rounding mode). Each work item reads only the shared inputs
// (read-only once built, table objects included) and its own private
// buffers and state objects, and returns every byte it produced, so that a
// run can be compared with a reference run.
#ifndef VKT_TESTS_CORE_ALL_FAMILIES_H
#define VKT_TESTS_CORE_ALL_FAMILIES_H

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/standard_tables.h"
#include "vkt.h"

namespace vkt_all {

using Bytes = std::vector<uint8_t>;

// References to the arrays, not copies, so the array types and their sizes are kept.
constexpr auto& kDcBits = vkt_test::kDcLumaBits;
constexpr auto& kDcVals = vkt_test::kDcLumaVals;
constexpr auto& kAcBits = vkt_test::kAcLumaBits;
constexpr auto& kAcVals = vkt_test::kAcLumaVals;
constexpr auto& kLumaQuant = vkt_test::kLumaQuant;

constexpr int kBlocks = 24;
// 61 is 15 * 4 + 1, so each row of a colour image ends with one pixel beyond the last four-pixel
// column, and both column rules of the planar conversions are run.
constexpr int kW = 61, kH = 9;      // image regions
constexpr int kPlaneStep = 80;      // bytes per plane row (room for interleaved 4 x 16 too)

// Appends the raw memory of count elements, not count bytes. Results are thus compared bit for
// bit, in the byte order of the machine, which suits runs within one process or on one platform.
template <typename T>
void add(Bytes& out, const T* p, size_t count) {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(p);
    out.insert(out.end(), b, b + count * sizeof(T));
}

// Read-only inputs and table objects shared by every work item and thread.
struct Shared {
    std::vector<int16_t> blocks;             // kBlocks coefficient blocks, natural order
    std::vector<uint8_t> planes[4];          // 8-bit planes, kPlaneStep per row, kH + 18 rows
    std::vector<uint8_t> interleaved;        // 4 x kW bytes per row
    // The components start at samples 0, 256, 320 and 384, which is room for the largest layout;
    // smaller layouts read fewer blocks from the same starts.
    std::vector<int16_t> mcu;                // 4 + 1 + 1 + 4 blocks of level-shifted samples
    std::vector<int32_t> signal;             // wavelet rows with extension room
    uint16_t fwdTable[64], invTable[64];
    std::vector<uint8_t> decDc, decAc, encDc, encAc;  // caller-placed table objects
    // Owned by this object and released in the destructor.
    vktiDecodeHuffmanSpec* decAcAlloc = nullptr;       // one from ...InitAlloc

    // The seed is fixed, so each Shared holds the same inputs and runs can be compared across
    // objects. All inputs come from one generator in sequence: adding or moving a draw changes
    // everything filled after it.
    Shared() {
        std::mt19937 rng(20240611u);
        blocks.resize(64 * kBlocks);
        for (int b = 0; b < kBlocks; ++b)
            for (int i = 0; i < 64; ++i) {
                // The amplitude falls with the index, roughly as in real coefficient blocks: 900
                // at i = 0, 450 at i = 1 and 14 at i = 63. For i = 0 the draw is 0..1800, which
                // becomes -900..900.
                const int lim = 900 / (1 + i);
                blocks[static_cast<size_t>(64 * b + i)] =
                    static_cast<int16_t>(static_cast<int>(rng() % (2 * lim + 1)) - lim);
            }
        for (auto& p : planes) {
            p.resize(static_cast<size_t>(kPlaneStep) * (kH + 18));
            for (auto& v : p) v = static_cast<uint8_t>(rng());
        }
        // A row is 4 * 61 + 8 = 252 bytes. The work items that read this buffer repeat that
        // formula for their step, so the two must change together.
        interleaved.resize(static_cast<size_t>(4 * kW + 8) * (kH + 18));
        for (auto& v : interleaved) v = static_cast<uint8_t>(rng());
        mcu.resize(64 * 10);
        for (auto& v : mcu) v = static_cast<int16_t>(static_cast<int>(rng() % 256) - 128);
        signal.resize(static_cast<size_t>(72) * 20);
        // Values lie in -1000..1000, so the 16-bit copy made by the wavelet item loses nothing.
        for (auto& v : signal) v = static_cast<int32_t>(rng() % 2001) - 1000;
        vktiQuantFwdTableInit_JPEG_8u16u(kLumaQuant, fwdTable);
        vktiQuantInvTableInit_JPEG_8u16u(kLumaQuant, invTable);
        int32_t ds = 0, es = 0;
        // The sizes have to be known and the vectors resized before the Init calls, because
        // dspec() and espec() only reinterpret the vector's storage and allocate nothing.
        vktiDecodeHuffmanSpecGetBufSize_JPEG_8u(&ds);
        vktiEncodeHuffmanSpecGetBufSize_JPEG_8u(&es);
        decDc.resize(static_cast<size_t>(ds));
        decAc.resize(static_cast<size_t>(ds));
        encDc.resize(static_cast<size_t>(es));
        encAc.resize(static_cast<size_t>(es));
        vktiDecodeHuffmanSpecInit_JPEG_8u(kDcBits, kDcVals, dspec(decDc));
        vktiDecodeHuffmanSpecInit_JPEG_8u(kAcBits, kAcVals, dspec(decAc));
        vktiEncodeHuffmanSpecInit_JPEG_8u(kDcBits, kDcVals, espec(encDc));
        vktiEncodeHuffmanSpecInit_JPEG_8u(kAcBits, kAcVals, espec(encAc));
        // Built from the same lists as decAc, so the two baseline Huffman items differ only in
        // which of the two table objects decodes the stream.
        vktiDecodeHuffmanSpecInitAlloc_JPEG_8u(kAcBits, kAcVals, &decAcAlloc);
    }
    ~Shared() { vktiDecodeHuffmanSpecFree_JPEG_8u(decAcAlloc); }
    // A copy would hold the same decAcAlloc pointer, and both destructors would free it.
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    // Views the bytes as the opaque table type. The storage comes from operator new, so it is
    // aligned for the fundamental types. The pointer is valid until the vector is resized or
    // destroyed.
    static vktiDecodeHuffmanSpec* dspec(std::vector<uint8_t>& v) {
        return reinterpret_cast<vktiDecodeHuffmanSpec*>(v.data());
    }
    static vktiEncodeHuffmanSpec* espec(std::vector<uint8_t>& v) {
        return reinterpret_cast<vktiEncodeHuffmanSpec*>(v.data());
    }
    const vktiDecodeHuffmanSpec* dc() const { return reinterpret_cast<const vktiDecodeHuffmanSpec*>(decDc.data()); }
    const vktiDecodeHuffmanSpec* ac() const { return reinterpret_cast<const vktiDecodeHuffmanSpec*>(decAc.data()); }
    const vktiEncodeHuffmanSpec* edc() const { return reinterpret_cast<const vktiEncodeHuffmanSpec*>(encDc.data()); }
    const vktiEncodeHuffmanSpec* eac() const { return reinterpret_cast<const vktiEncodeHuffmanSpec*>(encAc.data()); }
    // Valid for b from 0 to kBlocks - 1; nothing checks the range.
    const int16_t* block(int b) const { return blocks.data() + 64 * b; }
};

// Private state objects of one work item.
struct EncState {
    std::vector<uint8_t> mem;
    EncState() {
        int32_t s = 0;
        vktiEncodeHuffmanStateGetBufSize_JPEG_8u(&s);
        mem.resize(static_cast<size_t>(s));
        vktiEncodeHuffmanStateInit_JPEG_8u(get());
    }
    vktiEncodeHuffmanState* get() { return reinterpret_cast<vktiEncodeHuffmanState*>(mem.data()); }
};
// The decoding counterpart of EncState, with the same order of size query, allocation and
// initialisation.
struct DecState {
    std::vector<uint8_t> mem;
    DecState() {
        int32_t s = 0;
        vktiDecodeHuffmanStateGetBufSize_JPEG_8u(&s);
        mem.resize(static_cast<size_t>(s));
        vktiDecodeHuffmanStateInit_JPEG_8u(get());
    }
    vktiDecodeHuffmanState* get() { return reinterpret_cast<vktiDecodeHuffmanState*>(mem.data()); }
};

// Encodes every shared block with one scan kind and decodes the stream back;
// returns the statuses, the stream and the decoded blocks.
inline Bytes huffman_scan(const Shared& sh, int kind, int Ss, int Se, int Al, const vktiDecodeHuffmanSpec* acDec) {
    Bytes out;
    // 700 bytes for each of the 24 blocks, 16800 in all; len passes this limit to the encoder.
    std::vector<uint8_t> stream(700 * kBlocks);
    const int32_t len = static_cast<int32_t>(stream.size());
    int32_t pos = 0;
    int16_t last = 0;
    EncState es;
    std::vector<int32_t> st;
    // Runs once more than there are blocks. The extra pass hands over no block and sets flush, so
    // that the encoder can write out what its state still holds.
    for (int b = 0; b <= kBlocks; ++b) {
        const int flush = b == kBlocks;
        const int16_t* s = flush ? nullptr : sh.block(b);
        vktResult r;
        // The kinds use different parts of the arguments: only 0 and 1 carry the DC predictor in
        // last, only 3 and 4 look at Ss and Se, and 2 needs no Huffman table.
        switch (kind) {
            case 0: r = vktiEncodeHuffman8x8_JPEG_16s1u_C1(s, stream.data(), len, &pos, &last, sh.edc(), sh.eac(), es.get(), flush); break;
            case 1: r = vktiEncodeHuffman8x8_DCFirst_JPEG_16s1u_C1(s, stream.data(), len, &pos, &last, Al, sh.edc(), es.get(), flush); break;
            case 2: r = vktiEncodeHuffman8x8_DCRefine_JPEG_16s1u_C1(s, stream.data(), len, &pos, Al, es.get(), flush); break;
            case 3: r = vktiEncodeHuffman8x8_ACFirst_JPEG_16s1u_C1(s, stream.data(), len, &pos, Ss, Se, Al, sh.eac(), es.get(), flush); break;
            default: r = vktiEncodeHuffman8x8_ACRefine_JPEG_16s1u_C1(s, stream.data(), len, &pos, Ss, Se, Al, sh.eac(), es.get(), flush); break;
        }
        // Statuses are recorded and not checked, so a failing call shows up as a difference
        // between runs and does not stop the work.
        st.push_back(r);
    }
    add(out, st.data(), st.size());
    // The length goes in before the data, and only the first pos bytes of the stream follow; the
    // unused rest of the buffer stays out of the result.
    add(out, &pos, 1);
    add(out, stream.data(), static_cast<size_t>(pos));
    DecState ds;
    // The decoder begins with its own position and a predictor of zero, just as the encoder did,
    // and gets pos as the stream length, so it sees only what was encoded.
    int32_t srcPos = 0, marker = 0;
    int16_t dlast = 0;
    // Zeroed so that coefficients outside the scanned band have a fixed value in the output. The
    // refinement kinds also start from these zeros, not from a first scan. Nothing here compares
    // coef with the input blocks; the result serves only for comparing runs.
    std::vector<int16_t> coef(64 * kBlocks, 0);
    // The vector still holds the encoder's statuses, which have already been added to the output.
    st.clear();
    for (int b = 0; b < kBlocks; ++b) {
        int16_t* d = coef.data() + 64 * b;
        vktResult r;
        switch (kind) {
            case 0: r = vktiDecodeHuffman8x8_JPEG_1u16s_C1(stream.data(), pos, &srcPos, d, &dlast, &marker, sh.dc(), acDec, ds.get()); break;
            case 1: r = vktiDecodeHuffman8x8_DCFirst_JPEG_1u16s_C1(stream.data(), pos, &srcPos, d, &dlast, &marker, Al, sh.dc(), ds.get()); break;
            case 2: r = vktiDecodeHuffman8x8_DCRefine_JPEG_1u16s_C1(stream.data(), pos, &srcPos, d, &marker, Al, ds.get()); break;
            case 3: r = vktiDecodeHuffman8x8_ACFirst_JPEG_1u16s_C1(stream.data(), pos, &srcPos, d, &marker, Ss, Se, Al, acDec, ds.get()); break;
            default: r = vktiDecodeHuffman8x8_ACRefine_JPEG_1u16s_C1(stream.data(), pos, &srcPos, d, &marker, Ss, Se, Al, acDec, ds.get()); break;
        }
        st.push_back(r);
    }
    add(out, st.data(), st.size());
    add(out, coef.data(), coef.size());
    return out;
}

using Work = std::pair<std::string, std::function<Bytes(const Shared&)>>;

// Builds the list of named items. The functions capture nothing and get all input through the
// Shared argument, so one list can be run repeatedly or from several threads. New items must keep
// to that and create their buffers and states inside the function.
inline std::vector<Work> all_work() {
    std::vector<Work> w;
    w.emplace_back("version", [](const Shared&) {
        Bytes o;
        const vktjLibVersion* v = vktjGetLibVersion();
        add(o, &v->major, 4);
        add(o, v->targetCode, 4);
        return o;
    });
    w.emplace_back("level shift", [](const Shared& sh) {
        Bytes o;
        std::vector<int16_t> mid(static_cast<size_t>(kW) * kH);
        std::vector<uint8_t> back(static_cast<size_t>(kW) * kH);
        const vktiExtent roi{kW, kH};
        // Steps are in bytes, so a row of 16-bit samples takes kW * 2.
        const int32_t r1 = vktiSub128_JPEG_8u16s_C1R(sh.planes[0].data(), kPlaneStep, mid.data(), kW * 2, roi);
        // Pushes many values out of the 8-bit range, so that the way back has to deal with both
        // ends: a sample of 100 becomes 300 and one of -100 becomes -300.
        for (auto& v : mid) v = static_cast<int16_t>(v * 3);
        const int32_t r2 = vktiAdd128_JPEG_16s8u_C1R(mid.data(), kW * 2, back.data(), kW, roi);
        add(o, &r1, 1); add(o, &r2, 1); add(o, mid.data(), mid.size()); add(o, back.data(), back.size());
        return o;
    });
    w.emplace_back("quantization", [](const Shared& sh) {
        Bytes o;
        for (int32_t q : {1, 25, 50, 75, 97, 100}) {
            // A fresh copy for each quality, since the raw table is scaled in place and kLumaQuant
            // must stay as it is.
            uint8_t raw[64];
            std::memcpy(raw, kLumaQuant, 64);
            uint16_t f[64], i[64];
            // Braced initialisers are evaluated from left to right, so raw is already scaled for q
            // when the forward and inverse tables are derived from it. As function arguments the
            // three calls would have no such order.
            int32_t r[3] = {vktiQuantFwdRawTableInit_JPEG_8u(raw, q), vktiQuantFwdTableInit_JPEG_8u16u(raw, f),
                            vktiQuantInvTableInit_JPEG_8u16u(raw, i)};
            add(o, r, 3); add(o, raw, 64); add(o, f, 64); add(o, i, 64);
        }
        uint8_t zero[64] = {};
        uint16_t f[64];
        const int32_t rz = vktiQuantFwdTableInit_JPEG_8u16u(zero, f);
        add(o, &rz, 1); add(o, f, 64);
        for (int b = 0; b < 4; ++b) {
            // Both calls work in place, so the shared block is copied first. The inverse then runs
            // on the quantized values the forward call left in blk.
            int16_t blk[64];
            std::memcpy(blk, sh.block(b), sizeof blk);
            const int32_t r1 = vktiQuantFwd8x8_JPEG_16s_C1I(blk, sh.fwdTable);
            const int32_t r2 = vktiQuantInv8x8_JPEG_16s_C1I(blk, sh.invTable);
            add(o, &r1, 1); add(o, &r2, 1); add(o, blk, 64);
        }
        return o;
    });
    w.emplace_back("dct", [](const Shared& sh) {
        Bytes o;
        for (int b = 0; b < 6; ++b) {
            int16_t coef[64];
            // Rows of 8 pixels with a step of 11 leave three gap bytes, zero from the start; the
            // whole array is added, so a write into a gap would show.
            uint8_t pix[8 * 11] = {};
            // The six blocks lie side by side in the top rows of the plane, at columns 0, 8 and so
            // on up to 40.
            const int32_t r1 = vktiDCTQuantFwd8x8LS_JPEG_8u16s_C1R(sh.planes[1].data() + 8 * b, kPlaneStep, coef, sh.fwdTable);
            const int32_t r2 = vktiDCTQuantInv8x8LS_JPEG_16s8u_C1R(coef, pix, 11, sh.invTable);
            const int32_t r3 = vktiDCTQuantInv8x8LS_JPEG_16s8u_C1R(sh.block(b), pix, 11, sh.invTable);
            add(o, &r1, 1); add(o, &r2, 1); add(o, &r3, 1); add(o, coef, 64); add(o, pix, sizeof pix);
        }
        return o;
    });
    // The numbers are the scan kind of huffman_scan followed by Ss, Se and Al. The AC first item,
    // for example, covers coefficients 1 to 9 with Al = 1.
    w.emplace_back("huffman baseline", [](const Shared& sh) { return huffman_scan(sh, 0, 0, 63, 0, sh.ac()); });
    w.emplace_back("huffman baseline, allocated table", [](const Shared& sh) { return huffman_scan(sh, 0, 0, 63, 0, sh.decAcAlloc); });
    w.emplace_back("huffman DC first", [](const Shared& sh) { return huffman_scan(sh, 1, 0, 0, 1, sh.ac()); });
    w.emplace_back("huffman DC refine", [](const Shared& sh) { return huffman_scan(sh, 2, 0, 0, 0, sh.ac()); });
    w.emplace_back("huffman AC first", [](const Shared& sh) { return huffman_scan(sh, 3, 1, 9, 1, sh.ac()); });
    w.emplace_back("huffman AC refine", [](const Shared& sh) { return huffman_scan(sh, 4, 1, 63, 0, sh.ac()); });
    w.emplace_back("statistics and optimal tables", [](const Shared& sh) {
        Bytes o;
        // One counter for each of the 256 possible symbol bytes; every kind of scan counts into a
        // histogram of its own.
        std::vector<int32_t> dc(256, 0), ac(256, 0), dcp(256, 0), acf(256, 0), acr(256, 0);
        int16_t last = 0, lastp = 0;
        // The calls for the two AC scans alternate block by block, so each needs its own state;
        // with a shared one, what is pending in one scan would be mixed into the other.
        EncState s1, s2;
        std::vector<int32_t> st;
        for (int b = 0; b < kBlocks; ++b) {
            st.push_back(vktiGetHuffmanStatistics8x8_JPEG_16s_C1(sh.block(b), dc.data(), ac.data(), &last));
            st.push_back(vktiGetHuffmanStatistics8x8_DCFirst_JPEG_16s_C1(sh.block(b), dcp.data(), &lastp, 1));
            st.push_back(vktiGetHuffmanStatistics8x8_ACFirst_JPEG_16s_C1(sh.block(b), acf.data(), 1, 5, 0, s1.get(), 0));
            st.push_back(vktiGetHuffmanStatistics8x8_ACRefine_JPEG_16s_C1(sh.block(b), acr.data(), 6, 63, 1, s2.get(), 0));
        }
        // Ends both AC scans with no block and the flush argument set. This must come before the
        // tables are built, since what is still pending can add to the counts.
        st.push_back(vktiGetHuffmanStatistics8x8_ACFirst_JPEG_16s_C1(nullptr, acf.data(), 1, 5, 0, s1.get(), 1));
        st.push_back(vktiGetHuffmanStatistics8x8_ACRefine_JPEG_16s_C1(nullptr, acr.data(), 6, 63, 1, s2.get(), 1));
        add(o, st.data(), st.size());
        for (auto* f : {&dc, &ac, &dcp, &acf, &acr}) {
            // Clearing vals gives the entries past the last used symbol a fixed value, as all 256
            // are added to the output.
            uint8_t bits[16], vals[256] = {};
            const int32_t r = vktiEncodeHuffmanRawTableInit_JPEG_8u(f->data(), bits, vals);
            // Both vectors start zeroed and are added whole, so bytes the Init calls don't write
            // are the same in every run.
            std::vector<uint8_t> e(1024), d(1644);
            const int32_t re = vktiEncodeHuffmanSpecInit_JPEG_8u(bits, vals, reinterpret_cast<vktiEncodeHuffmanSpec*>(e.data()));
            const int32_t rd = vktiDecodeHuffmanSpecInit_JPEG_8u(bits, vals, reinterpret_cast<vktiDecodeHuffmanSpec*>(d.data()));
            add(o, f->data(), 256); add(o, &r, 1); add(o, bits, 16); add(o, vals, 256);
            add(o, &re, 1); add(o, &rd, 1); add(o, e.data(), e.size()); add(o, d.data(), d.size());
        }
        return o;
    });
    w.emplace_back("colour, whole image", [](const Shared& sh) {
        Bytes o;
        const vktiExtent roi{kW, kH};
        const uint8_t* src[4] = {sh.planes[0].data(), sh.planes[1].data(), sh.planes[2].data(), sh.planes[3].data()};
        std::vector<uint8_t> d[4];
        for (auto& p : d) p.assign(static_cast<size_t>(kPlaneStep) * kH, 0);
        uint8_t* dst[4] = {d[0].data(), d[1].data(), d[2].data(), d[3].data()};
        std::vector<uint8_t> il(static_cast<size_t>(4 * kW) * kH, 0);
        const uint8_t* isrc = sh.interleaved.data();
        const int32_t istep = 4 * kW + 8;
        // Adds the status and then every destination buffer, not just those the call wrote. The
        // buffers aren't cleared in between, so each dump also holds remains of earlier calls, and
        // changing the order of the calls changes the output. Columns 61 to 79 of the planes
        // reveal writes past the row.
        auto dump = [&](int32_t r) {
            add(o, &r, 1);
            for (auto& p : d) add(o, p.data(), p.size());
            add(o, il.data(), il.size());
        };
        dump(vktiYCbCrToRGB_JPEG_8u_P3R(src, kPlaneStep, dst, kPlaneStep, roi));
        // The interleaved output is packed with no gap: 183 bytes per row here, 244 for the CMYK
        // form, which is the size il was allocated for.
        dump(vktiYCbCrToRGB_JPEG_8u_P3C3R(src, kPlaneStep, il.data(), 3 * kW, roi));
        dump(vktiYCCKToCMYK_JPEG_8u_P4R(src, kPlaneStep, dst, kPlaneStep, roi));
        dump(vktiYCCKToCMYK_JPEG_8u_P4C4R(src, kPlaneStep, il.data(), 4 * kW, roi));
        dump(vktiRGBToY_JPEG_8u_P3C1R(src, kPlaneStep, dst[0], kPlaneStep, roi));
        dump(vktiRGBToY_JPEG_8u_C3C1R(isrc, istep, dst[1], kPlaneStep, roi));
        dump(vktiRGBToYCbCr_JPEG_8u_P3R(src, kPlaneStep, dst, kPlaneStep, roi));
        dump(vktiRGBToYCbCr_JPEG_8u_C3P3R(isrc, istep, dst, kPlaneStep, roi));
        dump(vktiCMYKToYCCK_JPEG_8u_P4R(src, kPlaneStep, dst, kPlaneStep, roi));
        dump(vktiCMYKToYCCK_JPEG_8u_C4P4R(isrc, istep, dst, kPlaneStep, roi));
        return o;
    });
    w.emplace_back("colour, MCU", [](const Shared& sh) {
        Bytes o;
        const int16_t* m = sh.mcu.data();
        // Component 0 takes up to four blocks of 64 samples, hence the offsets 256 for the next
        // component and 320 for the one after; the fourth component of c4 starts at 384.
        const int16_t* c3[3] = {m, m + 256, m + 320};
        const int16_t* c4[4] = {m, m + 256, m + 320, m + 384};
        // The largest MCU is 16 x 16 CMYK pixels, 64 bytes per row, so a step of 70 leaves at
        // least 6 gap bytes in each row.
        std::vector<uint8_t> px(static_cast<size_t>(70) * 16, 0);
        auto dumpPx = [&](int32_t r) { add(o, &r, 1); add(o, px.data(), px.size()); };
        dumpPx(vktiYCbCr444ToRGBLS_MCU_16s8u_P3C3R(c3, px.data(), 70));
        dumpPx(vktiYCbCr422ToRGBLS_MCU_16s8u_P3C3R(c3, px.data(), 70));
        dumpPx(vktiYCbCr411ToRGBLS_MCU_16s8u_P3C3R(c3, px.data(), 70));
        dumpPx(vktiYCCK444ToCMYKLS_MCU_16s8u_P4C4R(c4, px.data(), 70));
        dumpPx(vktiYCCK422ToCMYKLS_MCU_16s8u_P4C4R(c4, px.data(), 70));
        dumpPx(vktiYCCK411ToCMYKLS_MCU_16s8u_P4C4R(c4, px.data(), 70));
        // Laid out like the shared mcu input. It is not cleared between calls, so after a smaller
        // layout the blocks it leaves alone still hold earlier results, and these are part of the
        // dump.
        std::vector<int16_t> out(64 * 10, 0);
        int16_t* d3[3] = {out.data(), out.data() + 256, out.data() + 320};
        int16_t* d4[4] = {out.data(), out.data() + 256, out.data() + 320, out.data() + 384};
        const uint8_t* s = sh.interleaved.data();
        const int32_t step = 4 * kW + 8;
        auto dumpBlk = [&](int32_t r) { add(o, &r, 1); add(o, out.data(), out.size()); };
        dumpBlk(vktiRGBToYCbCr444LS_MCU_8u16s_C3P3R(s, step, d3));
        dumpBlk(vktiRGBToYCbCr422LS_MCU_8u16s_C3P3R(s, step, d3));
        dumpBlk(vktiRGBToYCbCr411LS_MCU_8u16s_C3P3R(s, step, d3));
        dumpBlk(vktiCMYKToYCCK444LS_MCU_8u16s_C4P4R(s, step, d4));
        dumpBlk(vktiCMYKToYCCK422LS_MCU_8u16s_C4P4R(s, step, d4));
        dumpBlk(vktiCMYKToYCCK411LS_MCU_8u16s_C4P4R(s, step, d4));
        return o;
    });
    w.emplace_back("sampling", [](const Shared& sh) {
        Bytes o;
        std::vector<uint8_t> d(static_cast<size_t>(kPlaneStep) * 2 * kH, 0);
        // Sources start one row and one column in, so that the border is readable.
        const uint8_t* s = sh.planes[2].data() + kPlaneStep + 1;
        // The initialisers run from left to right, and some destination areas overlap: the third
        // call starts at byte 3 of the area the first one used. The order therefore decides which
        // bytes remain in d when it is added below.
        const int32_t r[4] = {
            vktiSampleDownH2V1_JPEG_8u_C1R(s, kPlaneStep, {2 * 30, kH}, d.data(), kPlaneStep, {30, kH}),
            vktiSampleDownH2V2_JPEG_8u_C1R(s, kPlaneStep, {2 * 30, 2 * 6}, d.data() + kPlaneStep * kH, kPlaneStep, {30, 6}),
            vktiSampleUpH2V1_JPEG_8u_C1R(s, kPlaneStep, {30, kH}, d.data() + 3, kPlaneStep, {60, kH}),
            vktiSampleUpH2V2_JPEG_8u_C1R(s, kPlaneStep, {30, 7}, d.data() + kPlaneStep * 2, kPlaneStep, {60, 14})};
        add(o, r, 4);
        add(o, d.data(), d.size());
        return o;
    });
    w.emplace_back("wavelet", [](const Shared& sh) {
        Bytes o;
        // 32-bit and 16-bit copies of the shared signal; rows of 72 samples
        // with the signal from position 4 on, 20 rows with the signal from row 3.
        const int32_t* s32 = sh.signal.data();
        // A private copy, made once and read by both phases.
        std::vector<int16_t> s16(sh.signal.begin(), sh.signal.end());
        for (int phase : {0, 1}) {
            // Zero-filled, so the samples around a band, which the inverse may read as its
            // extension, have a fixed value.
            std::vector<int32_t> lo(72 * 20, 0), hi(72 * 20, 0), back(72 * 20, 0);
            std::vector<int16_t> lo16(72 * 20, 0), hi16(72 * 20, 0), back16(72 * 20, 0);
            // Steps in bytes for rows of 72 samples, 288 and 144; the pointer offsets below count
            // samples.
            const int32_t st32 = 72 * 4, st16 = 72 * 2;
            int32_t r[8];
            // The input starts at row 3, column 4 and the bands at row 1, column 2, which leaves
            // readable samples on every side of both.
            r[0] = vktiWTFwdRow_B53_JPEG2K_32s_C1R(s32 + 72 * 3 + 4, st32, lo.data() + 72 + 2, st32, hi.data() + 72 + 2, st32, {30, 8}, phase);
            // Reads the bands from the same position the forward call wrote them to, so this call
            // must follow it.
            r[1] = vktiWTInvRow_B53_JPEG2K_32s_C1R(lo.data() + 72 + 2, st32, hi.data() + 72 + 2, st32, {30, 8}, back.data() + 72, st32, phase);
            r[2] = vktiWTFwdRow_B53_JPEG2K_16s_C1R(s16.data() + 72 * 3 + 4, st16, lo16.data() + 72 + 2, st16, hi16.data() + 72 + 2, st16, {30, 8}, phase);
            r[3] = vktiWTInvRow_B53_JPEG2K_16s_C1R(lo16.data() + 72 + 2, st16, hi16.data() + 72 + 2, st16, {30, 8}, back16.data() + 72, st16, phase);
            add(o, lo.data(), lo.size()); add(o, hi.data(), hi.size()); add(o, back.data(), back.size());
            add(o, lo16.data(), lo16.size()); add(o, hi16.data(), hi16.size()); add(o, back16.data(), back16.size());
            // The row results have just been added to the output. Without clearing, they would
            // remain around the column bands and reach both the inverse and the second dump.
            std::fill(lo.begin(), lo.end(), 0); std::fill(hi.begin(), hi.end(), 0);
            std::fill(lo16.begin(), lo16.end(), 0); std::fill(hi16.begin(), hi16.end(), 0);
            r[4] = vktiWTFwdCol_B53_JPEG2K_32s_C1R(s32 + 72 * 3 + 4, st32, lo.data() + 72 * 2, st32, hi.data() + 72 * 2, st32, {50, 7}, phase);
            r[5] = vktiWTInvCol_B53_JPEG2K_32s_C1R(lo.data() + 72 * 1, st32, hi.data() + 72 * 1, st32, {50, 7}, back.data() + 72 * 2, st32, phase);
            r[6] = vktiWTFwdCol_B53_JPEG2K_16s_C1R(s16.data() + 72 * 3 + 4, st16, lo16.data() + 72 * 2, st16, hi16.data() + 72 * 2, st16, {50, 7}, phase);
            r[7] = vktiWTInvCol_B53_JPEG2K_16s_C1R(lo16.data() + 72 * 1, st16, hi16.data() + 72 * 1, st16, {50, 7}, back16.data() + 72 * 2, st16, phase);
            // The statuses can be added only now, because the column calls have just set the last
            // four of them.
            add(o, r, 8);
            add(o, lo.data(), lo.size()); add(o, hi.data(), hi.size()); add(o, back.data(), back.size());
            add(o, lo16.data(), lo16.size()); add(o, hi16.data(), hi16.size()); add(o, back16.data(), back16.size());
        }
        return o;
    });
    return w;
}

}  // namespace vkt_all

#endif
