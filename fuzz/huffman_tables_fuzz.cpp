// Table builders, statistics and the optimal-table generator over arbitrary
// input:
//   - both table builders on arbitrary BITS/HUFFVAL (HUFFVAL in a block of
//     exactly the counted size; the objects in blocks of exactly their size):
//     the encoder builder accepts exactly the tables whose canonical codes fit
//     their lengths without an all-ones code, the decoder builder every table
//     whose codes fit; whatever the encoder builder accepts the decoder
//     builder accepts;
//   - the statistics functions over arbitrary blocks (-32768 included), with
//     count arrays of exactly the documented size (17 DC counts for baseline,
//     12 for DC first, 256 AC counts);
//   - the optimal-table generator over the gathered counts or arbitrary ones,
//     into a HUFFVAL block of exactly as many bytes as symbols were counted:
//     a table returned with vktOk lists each counted symbol once and no other,
//     has no code longer than 16 bits, is complete but for the one reserved
//     code point, and both builders accept it.
#include "fuzz_common.h"

using namespace vkt_fuzz;

namespace {

struct Built {
    vktResult enc, dec;
};

Built build_both(const uint8_t bits[16], const uint8_t* vals, size_t n, bool alloc) {
    Exact v(n);
    if (n) std::memcpy(v.base(), vals, n);
    Built b{};
    if (alloc) {
        vktiEncodeHuffmanSpec* e = nullptr;
        vktiDecodeHuffmanSpec* d = nullptr;
        b.enc = vktiEncodeHuffmanSpecInitAlloc_JPEG_8u(bits, v.base(), &e);
        b.dec = vktiDecodeHuffmanSpecInitAlloc_JPEG_8u(bits, v.base(), &d);
        FUZZ_CHECK(e && d);
        FUZZ_CHECK(vktiEncodeHuffmanSpecFree_JPEG_8u(e) == vktOk);
        FUZZ_CHECK(vktiDecodeHuffmanSpecFree_JPEG_8u(d) == vktOk);
    } else {
        Exact e(1024), d(1644);
        b.enc = vktiEncodeHuffmanSpecInit_JPEG_8u(bits, v.base(), reinterpret_cast<vktiEncodeHuffmanSpec*>(e.base()));
        b.dec = vktiDecodeHuffmanSpecInit_JPEG_8u(bits, v.base(), reinterpret_cast<vktiDecodeHuffmanSpec*>(d.base()));
        // The encoder table lists, per symbol, (length << 16) | code; a
        // symbol absent from HUFFVAL has 0.
        if (b.enc == vktOk) {
            const uint32_t* ct = reinterpret_cast<const uint32_t*>(e.base());
            bool present[256] = {};
            for (size_t i = 0; i < n; ++i) present[vals[i]] = true;
            for (int s = 0; s < 256; ++s) {
                const uint32_t len = ct[s] >> 16;
                FUZZ_CHECK(len <= 16);
                if (!present[s]) FUZZ_CHECK(ct[s] == 0);
                else FUZZ_CHECK(len >= 1 && (ct[s] & 0xFFFF) < (1u << len) && (ct[s] & 0xFFFF) != (1u << len) - 1);
            }
        }
    }
    return b;
}

void check_builders(const uint8_t bits[16], const uint8_t* vals, size_t n, bool alloc) {
    int total = 0;
    for (int i = 0; i < 16; ++i) total += bits[i];
    FUZZ_CHECK(static_cast<size_t>(total) == n);
    const Built b = build_both(bits, vals, n, alloc);
    FUZZ_CHECK(b.enc == vktOk || b.enc == vktErrHuffTable);
    FUZZ_CHECK(b.dec == vktOk || b.dec == vktErrHuffTable);
    // Independent model of the two acceptance rules.
    bool fitsDec = total <= 256, fitsEnc = total <= 256;
    int first = 0, last = 0;
    for (int L = 1; L <= 16; ++L)
        if (bits[L - 1]) { if (!first) first = L; last = L; }
    uint64_t code = 0;
    for (int L = 1; L <= 16; ++L) {
        code = code * 2 + bits[L - 1];
        if (code > (1ull << L)) fitsDec = false;
        if (first && L >= first && L <= last && code >= (1ull << L)) fitsEnc = false;
    }
    FUZZ_CHECK((b.enc == vktOk) == fitsEnc);
    if (fitsDec) FUZZ_CHECK(b.dec == vktOk);
    if (total > 256) FUZZ_CHECK(b.dec == vktErrHuffTable);
    if (b.enc == vktOk) FUZZ_CHECK(b.dec == vktOk);
}

// Generator over counts; the full invariants hold for counts in 0..bound
// whose total stays below the generator's bound.
void check_generator(const int32_t* freqIn, bool sane, bool alloc) {
    Exact freqBuf(256 * 4);
    std::memcpy(freqBuf.base(), freqIn, 256 * 4);
    const int32_t* freq = reinterpret_cast<const int32_t*>(freqBuf.base());
    int counted = 0;
    for (int i = 0; i < 256; ++i) counted += freq[i] != 0;
    Exact bitsBuf(16);
    std::memset(bitsBuf.base(), 0xCC, 16);
    Exact valsBuf(static_cast<size_t>(sane ? counted : 256));
    std::memset(valsBuf.base(), 0xCC, valsBuf.size());
    const std::vector<uint8_t> bitsInit = bitsBuf.snapshot(), valsInit = valsBuf.snapshot();
    const vktResult r = vktiEncodeHuffmanRawTableInit_JPEG_8u(freq, bitsBuf.base(), valsBuf.base());
    FUZZ_CHECK(std::memcmp(freqIn, freq, 256 * 4) == 0);
    FUZZ_CHECK(r == vktOk || r == vktErrHuffTable);
    if (r != vktOk) {
        FUZZ_CHECK(bitsBuf.same(bitsInit) && valsBuf.same(valsInit));
        return;
    }
    const uint8_t* bits = bitsBuf.base();
    const uint8_t* vals = valsBuf.base();
    int total = 0;
    for (int i = 0; i < 16; ++i) total += bits[i];
    FUZZ_CHECK(total <= 256);
    if (!sane) {
        // Hostile counts: no promise about the table, but it must be one the
        // builders handle.
        check_builders(bits, vals, static_cast<size_t>(total), alloc);
        return;
    }
    FUZZ_CHECK(total == counted);
    bool seen[256] = {};
    for (int i = 0; i < total; ++i) {
        FUZZ_CHECK(freq[vals[i]] != 0);
        FUZZ_CHECK(!seen[vals[i]]);
        seen[vals[i]] = true;
    }
    if (total == 0) return;
    // Kraft sum in units of 2^-16: complete but for one code of the longest
    // length.
    uint64_t kraft = 0;
    int longest = 0;
    for (int L = 1; L <= 16; ++L)
        if (bits[L - 1]) { kraft += static_cast<uint64_t>(bits[L - 1]) << (16 - L); longest = L; }
    FUZZ_CHECK(kraft + (1ull << (16 - longest)) == (1ull << 16));
    const Built b = build_both(bits, vals, static_cast<size_t>(total), alloc);
    FUZZ_CHECK(b.enc == vktOk && b.dec == vktOk);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in(data, size);
    const uint8_t mode = in.u8();
    const bool alloc = mode & 0x80;
    switch (mode % 3) {
        case 0: {  // builders on arbitrary raw tables
            uint8_t bits[16];
            in.bytes(bits, 16);
            if (mode & 0x40) for (auto& b : bits) b &= 0x1F;  // totals near 256 more often
            int total = 0;
            for (int i = 0; i < 16; ++i) total += bits[i];
            std::vector<uint8_t> vals(static_cast<size_t>(total));
            in.bytes(vals.data(), vals.size());
            check_builders(bits, vals.data(), vals.size(), alloc);
            break;
        }
        case 1: {  // statistics over blocks, then the generator on the counts
            const int kind = (mode >> 2) % 4;  // baseline, DC first, AC first, AC refine
            const int32_t Al = static_cast<int8_t>(in.u8()) % 16;
            int32_t Ss = static_cast<int8_t>(in.u8()) % 66, Se = static_cast<int8_t>(in.u8()) % 66;
            const bool badRange = (kind >= 1 && (Al < 0 || Al > 13)) ||
                                  (kind >= 2 && (Ss < 1 || Ss > 63 || Se < Ss || Se > 63));
            Exact dcStat(kind == 0 ? 17 * 4 : 12 * 4), acStat(256 * 4);
            std::memset(dcStat.base(), 0, dcStat.size());
            std::memset(acStat.base(), 0, acStat.size());
            int32_t* dc = reinterpret_cast<int32_t*>(dcStat.base());
            int32_t* ac = reinterpret_cast<int32_t*>(acStat.base());
            Exact stObj(1040);
            auto* state = reinterpret_cast<vktiEncodeHuffmanState*>(stObj.base());
            FUZZ_CHECK(vktiEncodeHuffmanStateInit_JPEG_8u(state) == vktOk);
            const int32_t* nCorr = reinterpret_cast<const int32_t*>(stObj.base() + 12);
            const int32_t* eobRun = reinterpret_cast<const int32_t*>(stObj.base() + 8);
            int16_t lastDC = in.i16();
            const int nBlocks = 1 + in.u8() % 64;
            Exact blk(128);
            int16_t* b = reinterpret_cast<int16_t*>(blk.base());
            Rng rng(size);
            for (int n = 0; n <= nBlocks; ++n) {
                const bool flush = n == nBlocks;
                const uint8_t vm = in.u8();
                for (int i = 0; i < 64; ++i) {
                    if (vm & 1) b[i] = in.i16();
                    else if (vm & 2) b[i] = static_cast<int16_t>(static_cast<int>(in.u8() % 7) - 3);
                    else b[i] = static_cast<int16_t>(rng.next() % 3 == 0 ? static_cast<int>(rng.next() % 200) - 100 : 0);
                }
                if (vm & 4) b[kZZ[1 + in.u8() % 63]] = INT16_MIN;
                const std::vector<uint8_t> dcBefore = dcStat.snapshot(), acBefore = acStat.snapshot();
                const std::vector<uint8_t> stBefore = stObj.snapshot();
                vktResult r = vktOk;
                if (kind <= 1 && flush) break;
                switch (kind) {
                    case 0: r = vktiGetHuffmanStatistics8x8_JPEG_16s_C1(b, dc, ac, &lastDC); break;
                    case 1: r = vktiGetHuffmanStatistics8x8_DCFirst_JPEG_16s_C1(b, dc, &lastDC, Al); break;
                    case 2: r = vktiGetHuffmanStatistics8x8_ACFirst_JPEG_16s_C1(flush ? nullptr : b, ac, Ss, Se, Al, state, flush); break;
                    default: r = vktiGetHuffmanStatistics8x8_ACRefine_JPEG_16s_C1(flush ? nullptr : b, ac, Ss, Se, Al, state, flush); break;
                }
                if (badRange && !flush) {
                    FUZZ_CHECK(r == vktErrRange);
                    FUZZ_CHECK(dcStat.same(dcBefore) && acStat.same(acBefore) && stObj.same(stBefore));
                    continue;
                }
                if (kind == 0) FUZZ_CHECK(r == vktOk || (r < 0 && known_status(r)));
                else if (kind == 3) FUZZ_CHECK(r == vktOk);
                else FUZZ_CHECK(r == vktOk || r == vktErrHuffValue);
                FUZZ_CHECK(*eobRun >= 0 && *eobRun < 32767);
                FUZZ_CHECK(*nCorr >= 0 && *nCorr <= 937);
                for (int i = 0; i < 256; ++i) FUZZ_CHECK(ac[i] >= 0);
                if (flush) FUZZ_CHECK(*eobRun == 0 && *nCorr == 0);
            }
            int32_t freq[256] = {};
            for (int i = 0; i < 256; ++i) freq[i] = ac[i];
            check_generator(freq, true, alloc);
            std::memset(freq, 0, sizeof freq);
            for (int i = 0; i < (kind == 0 ? 17 : 12); ++i) freq[i] = dc[i];
            check_generator(freq, true, alloc);
            break;
        }
        default: {  // generator on arbitrary counts
            int32_t freq[256];
            const uint8_t shape = in.u8();
            int64_t sum = 1;
            bool sane = true;
            for (int i = 0; i < 256; ++i) {
                int32_t f;
                switch (shape & 3) {
                    case 0: f = in.i32(); break;
                    case 1: f = in.u8() < 128 ? 0 : in.u8(); break;
                    case 2: f = in.u8() < 200 ? 0 : static_cast<int32_t>(in.u32() & 0x3FFFFFF); break;
                    default: { const int e = in.u8() % 30; f = in.u8() & 1 ? (1 << e) : 0; break; }
                }
                freq[i] = f;
                if (f < 0) sane = false;
                sum += f > 0 ? f : 0;
            }
            if (sum >= 1000000000) sane = false;
            check_generator(freq, sane, alloc);
            break;
        }
    }
    return 0;
}
