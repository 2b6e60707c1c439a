// Every block encoder over arbitrary blocks (-32768 included), tables
// (arbitrary, the T.81 Annex K tables, or optimal tables made from the
// blocks' own statistics), scan parameters and output buffers of 0 bytes up
// to a few bytes or large enough for the whole sequence. A sequence of blocks
// is encoded with one state and closed with a flush; after every call:
//   - *dstPos never decreases and never passes dstLen, bytes before the start
//     position and from *dstPos on are untouched, and nothing is written
//     outside the buffer (exactly sized heap block);
//   - the status is one the encoder documents, and the documented state
//     fields stay within their ranges;
// and when every call returned vktOk, decoding the output with the matching
// decoder gives back the (point-transformed) coefficients.
#include "fuzz_common.h"

using namespace vkt_fuzz;

namespace {

// A raw table carries no symbol count of its own: the spec builders get only bits and a pointer,
// so the sum of the 16 entries of bits has to equal vals.size().
struct Raw {
    uint8_t bits[16] = {};
    std::vector<uint8_t> vals;
};

// The documented layout of the encoder state.
struct EncStateView {
    // The fields add up to 4 * 4 + 1024 = 1040 bytes, the size of the blocks that hold an encoder
    // state below. The view is only read, to check the state between calls.
    uint32_t acc;
    int32_t nBits;
    int32_t eobRun;
    int32_t nCorrBits;
    uint8_t corrBits[1024];
};

// A byte with its high nibble all ones gives a value one to four steps outside lo..hi: for 0..13,
// 0xF3 yields -2 and 0xF6 yields 17. Other bytes wrap into the range, so 0x20 yields 32 % 14 = 4.
int32_t pick_param(Reader& in, int32_t lo, int32_t hi) {
    const uint8_t b = in.u8();
    if ((b & 0xF0) == 0xF0) return (b & 1) ? lo - 1 - (b >> 1 & 3) : hi + 1 + (b >> 1 & 3);
    return lo + b % (hi - lo + 1);
}

// The counts are taken as they come, so total can reach 16 * 255 = 4080 and the codes need not fit
// their lengths. Refusing such a table is left to the builder.
void raw_from_input(Reader& in, Raw& t) {
    in.bytes(t.bits, 16);
    int total = 0;
    for (int i = 0; i < 16; ++i) total += t.bits[i];
    t.vals.resize(static_cast<size_t>(total));
    in.bytes(t.vals.data(), t.vals.size());
}

void raw_fixed(Raw& t, const uint8_t* bits, const uint8_t* vals, size_t n) {
    std::memcpy(t.bits, bits, 16);
    t.vals.assign(vals, vals + n);
}

// Optimal table from counts; false if the generator refuses them.
bool raw_optimal(const int32_t* freq, Raw& t) {
    // 256 bytes are enough because the generator lists each counted symbol once. It returns no
    // length, so the number of valid bytes is summed from bits afterwards.
    uint8_t vals[256];
    if (vktiEncodeHuffmanRawTableInit_JPEG_8u(freq, t.bits, vals) != vktOk) return false;
    int total = 0;
    for (int i = 0; i < 16; ++i) total += t.bits[i];
    t.vals.assign(vals, vals + total);
    return true;
}

struct EncTable {
    Exact obj{1024};
    vktiEncodeHuffmanSpec* spec() { return reinterpret_cast<vktiEncodeHuffmanSpec*>(obj.base()); }
    vktResult build(const Raw& t) {
        // The symbols move to a block of just the counted size, so that a builder reading beyond
        // the count leaves the allocation instead of landing in spare vector capacity.
        Exact vals(t.vals.size());
        if (!t.vals.empty()) std::memcpy(vals.base(), t.vals.data(), t.vals.size());
        return vktiEncodeHuffmanSpecInit_JPEG_8u(t.bits, vals.base(), spec());
    }
};

struct DecTable {
    // 1644 is the size that vktiDecodeHuffmanSpecGetBufSize_JPEG_8u must report in the decoder
    // fuzz target; the two have to change together.
    Exact obj{1644};
    vktiDecodeHuffmanSpec* spec() { return reinterpret_cast<vktiDecodeHuffmanSpec*>(obj.base()); }
    vktResult build(const Raw& t) {
        Exact vals(t.vals.size());
        if (!t.vals.empty()) std::memcpy(vals.base(), t.vals.data(), t.vals.size());
        return vktiDecodeHuffmanSpecInit_JPEG_8u(t.bits, vals.base(), spec());
    }
};

// Shifting the magnitude rounds toward zero: -5 with Al = 1 gives -2, while -5 >> 1 would give -3.
// The sign is removed in 32 bits because 32768, the magnitude of INT16_MIN, does not fit int16_t.
int16_t pt_ac(int16_t v, int Al) {  // sign(v) * (|v| >> Al), as the AC scans code it
    const int32_t m = v < 0 ? -static_cast<int32_t>(v) : v;
    const int32_t t = m >> Al;
    return static_cast<int16_t>(v < 0 ? -t : t);
}

}  // namespace

// The input is consumed in a fixed order: two configuration bytes, scan parameters, blocks,
// tables, buffer choices. The blocks are then encoded and flushed, encoded again into tight
// buffers, and finally decoded for comparison. Moving a read changes the meaning of all input
// bytes after it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in(data, size);
    const uint8_t cfg = in.u8();
    // Kind and table mode share one byte: cfg = 13 gives 13 % 5 = 3, AC first, and 13 / 5 = 2,
    // optimal tables.
    const int kind = cfg % 5;          // 0 baseline, 1 DC first, 2 DC refine, 3 AC first, 4 AC refine
    const int tableMode = (cfg / 5) % 3;  // 0 from input, 1 Annex K, 2 optimal for the blocks
    const uint8_t cfg2 = in.u8();
    const int nBlocks = 1 + (cfg2 & 7);
    const int valueMode = (cfg2 >> 3) & 3;
    const bool smallBuf = cfg2 & 0x20;
    const bool offsetStart = cfg2 & 0x40;

    int32_t Al = pick_param(in, 0, 13), Ss = 1, Se = 63;
    if (kind >= 3) {
        Ss = pick_param(in, 1, 63);
        // Half of the time Se is picked independently and may fall below Ss or outside the band.
        // Otherwise it lies in Ss..63. The guard on Ss matters because pick_param can return 64,
        // which would make the modulus zero.
        Se = (in.u8() & 1) ? pick_param(in, 1, 63)
                           : (Ss >= 1 && Ss <= 63 ? Ss + in.u8() % (64 - Ss) : 63);
    }
    // Baseline takes none of these parameters, so an odd Al leaves it valid; DC scans depend on Al
    // alone.
    const bool badRange = (kind >= 1 && (Al < 0 || Al > 13)) ||
                          (kind >= 3 && (Ss < 1 || Ss > 63 || Se < Ss || Se > 63));

    // Blocks.
    Rng rng(size * 31u + cfg);
    // Each block has its own 128-byte allocation, so reading past coefficient 63 does not run on
    // into the next block.
    std::vector<Exact> blocks;
    for (int b = 0; b < nBlocks; ++b) {
        blocks.emplace_back(128);
        int16_t* p = reinterpret_cast<int16_t*>(blocks.back().base());
        for (int i = 0; i < 64; ++i) {
            int16_t v;
            switch (valueMode) {
                case 0: v = in.i16(); break;
                case 1: v = static_cast<int16_t>(static_cast<int>(in.u8() % 9) - 4); break;
                case 2: {  // mostly zero, some large, the extremes now and then
                    const uint8_t s = in.u8();
                    // Bytes 160 to 249 are negative as int8_t, so they give -96 * 37 = -3552 up to
                    // -7 * 37 = -259. From 250 on, odd bytes give the minimum and even ones the
                    // maximum.
                    v = s < 160 ? 0 : s < 250 ? static_cast<int16_t>(static_cast<int8_t>(s)) * 37
                                  : (s & 1) ? INT16_MIN : INT16_MAX;
                    break;
                }
                default: v = static_cast<int16_t>(static_cast<int>(rng.next() % 2001) - 1000); break;
            }
            // The test follows the read, so the coefficient that used up the last byte is replaced
            // as well. Short inputs thus still get varied blocks with values in -32..31.
            if (in.left() == 0 && valueMode != 3) v = static_cast<int16_t>(static_cast<int>(rng.next() % 64) - 32);
            p[i] = v;
        }
    }
    auto blk = [&](int b) { return reinterpret_cast<int16_t*>(blocks[static_cast<size_t>(b)].base()); };

    // Tables.
    Raw dcRaw, acRaw;
    // Only the tables this kind uses are read, which keeps the remaining input for the buffer
    // choices.
    if (tableMode == 0) {
        if (kind <= 1) raw_from_input(in, dcRaw);
        if (kind == 0 || kind >= 3) raw_from_input(in, acRaw);
    } else if (tableMode == 1 || badRange) {
        // Bad scan parameters end up here too, because the statistics calls would refuse them and
        // leave no counts to build from.
        raw_fixed(dcRaw, kDcBits, kDcVals, sizeof kDcVals);
        raw_fixed(acRaw, kAcBits, kAcVals, sizeof kAcVals);
    } else {
        // Optimal tables from the statistics of these very blocks.
        std::vector<int32_t> dcStat(256, 0), acStat(256, 0);
        Exact st(1040);
        auto* sst = reinterpret_cast<vktiEncodeHuffmanState*>(st.base());
        FUZZ_CHECK(vktiEncodeHuffmanStateInit_JPEG_8u(sst) == vktOk);
        // The predictor and the state run through all blocks, as they do in the encoder; otherwise
        // the counts would describe other symbols than those encoded later.
        int16_t pred = 0;
        bool ok = true;
        for (int b = 0; b < nBlocks && ok; ++b) {
            vktResult r = vktOk;
            switch (kind) {
                case 0: r = vktiGetHuffmanStatistics8x8_JPEG_16s_C1(blk(b), dcStat.data(), acStat.data(), &pred); break;
                case 1: r = vktiGetHuffmanStatistics8x8_DCFirst_JPEG_16s_C1(blk(b), dcStat.data(), &pred, Al); break;
                case 3: r = vktiGetHuffmanStatistics8x8_ACFirst_JPEG_16s_C1(blk(b), acStat.data(), Ss, Se, Al, sst, 0); break;
                case 4: r = vktiGetHuffmanStatistics8x8_ACRefine_JPEG_16s_C1(blk(b), acStat.data(), Ss, Se, Al, sst, 0); break;
                default: break;
            }
            ok = r == vktOk;
        }
        // A run of empty bands may still be pending after the last block. The flush counts its
        // symbol, which the table needs when the encoder flushes the same run.
        if (kind == 3) FUZZ_CHECK(vktiGetHuffmanStatistics8x8_ACFirst_JPEG_16s_C1(nullptr, acStat.data(), Ss, Se, Al, sst, 1) == vktOk);
        if (kind == 4) FUZZ_CHECK(vktiGetHuffmanStatistics8x8_ACRefine_JPEG_16s_C1(nullptr, acStat.data(), Ss, Se, Al, sst, 1) == vktOk);
        // Coefficients without a valid code category or counts the generator refuses are no
        // failure; the fixed tables take over for both.
        if (!ok || !raw_optimal(dcStat.data(), dcRaw) || !raw_optimal(acStat.data(), acRaw)) {
            raw_fixed(dcRaw, kDcBits, kDcVals, sizeof kDcVals);
            raw_fixed(acRaw, kAcBits, kAcVals, sizeof kAcVals);
        }
    }
    EncTable dcEnc, acEnc;
    vktResult dcBuild = vktOk, acBuild = vktOk;
    if (kind <= 1) dcBuild = dcEnc.build(dcRaw);
    if (kind == 0 || kind >= 3) acBuild = acEnc.build(acRaw);
    // A refused table does not end the run: the encoder is still called with that object and must
    // answer with a permitted status.
    FUZZ_CHECK(dcBuild == vktOk || dcBuild == vktErrHuffTable);
    FUZZ_CHECK(acBuild == vktOk || acBuild == vktErrHuffTable);

    // Output buffer: 0 to a few bytes, or room for everything.
    const int32_t dstLen = smallBuf ? in.u8() % 9 : nBlocks * 1200 + 64;
    int32_t dstPos = offsetStart && dstLen ? in.u8() % (dstLen + 1) : 0;
    Exact out(static_cast<size_t>(dstLen));
    Reader none(nullptr, 0);
    out.fill(none, rng);
    const std::vector<uint8_t> outInit = out.snapshot();
    const int32_t startPos = dstPos;

    Exact stObj(1040);
    auto* state = reinterpret_cast<vktiEncodeHuffmanState*>(stObj.base());
    FUZZ_CHECK(vktiEncodeHuffmanStateInit_JPEG_8u(state) == vktOk);
    const EncStateView* sv = reinterpret_cast<const EncStateView*>(stObj.base());

    // One encoder call of this kind.
    auto encode = [&](const int16_t* src, uint8_t* d, int32_t len, int32_t* pos, int16_t* dc,
                      vktiEncodeHuffmanState* st, int32_t flush) -> vktResult {
        // Both the main pass and the tight replays go through here, so they use the same
        // parameters and tables. Position, predictor and state are arguments because each pass
        // needs its own.
        switch (kind) {
            case 0: return vktiEncodeHuffman8x8_JPEG_16s1u_C1(src, d, len, pos, dc, dcEnc.spec(), acEnc.spec(), st, flush);
            case 1: return vktiEncodeHuffman8x8_DCFirst_JPEG_16s1u_C1(src, d, len, pos, dc, Al, dcEnc.spec(), st, flush);
            case 2: return vktiEncodeHuffman8x8_DCRefine_JPEG_16s1u_C1(src, d, len, pos, Al, st, flush);
            case 3: return vktiEncodeHuffman8x8_ACFirst_JPEG_16s1u_C1(src, d, len, pos, Ss, Se, Al, acEnc.spec(), st, flush);
            default: return vktiEncodeHuffman8x8_ACRefine_JPEG_16s1u_C1(src, d, len, pos, Ss, Se, Al, acEnc.spec(), st, flush);
        }
    };

    int16_t lastDC = 0;
    bool allOk = true, dcSize16 = false, acMin = false;
    int16_t pred = 0;
    // The extra round with b == nBlocks is the flush, which gets a null source.
    for (int b = 0; b <= nBlocks; ++b) {
        const bool flush = b == nBlocks;
        const int16_t* src = flush ? nullptr : blk(b);
        if (!flush) {
            // The difference is formed in 32 bits since it can reach 65535 in magnitude. Going
            // from 20000 to -20000 gives -40000, which needs 16 bits and sets dcSize16.
            const int32_t diff = static_cast<int32_t>(src[0]) - pred;
            if (diff >= 32768 || diff <= -32768) dcSize16 = true;
            pred = src[0];
            for (int k = 1; k < 64; ++k)
                if (src[kZZ[k]] == INT16_MIN && (kind == 0 || (k >= Ss && k <= Se))) acMin = true;
        }
        const int32_t posBefore = dstPos;
        const int16_t dcBefore = lastDC;
        std::vector<uint8_t> stBefore = stObj.snapshot();
        // With an empty buffer a non-null address is still needed, so that the length is what gets
        // refused. A stray write there would show up in the lastDC comparison.
        uint8_t* d = dstLen ? out.base() : reinterpret_cast<uint8_t*>(&lastDC);  // never null
        const vktResult r = encode(src, d, dstLen, &dstPos, &lastDC, state, flush);
        if (dstLen < 1 || (badRange && !flush)) {
            FUZZ_CHECK(r == (dstLen < 1 ? vktErrSize : vktErrRange));
            // Both refusals already happen on the first call, which is why the output can be
            // compared with its initial content.
            FUZZ_CHECK(dstPos == posBefore && lastDC == dcBefore && stObj.same(stBefore) && out.same(outInit));
            allOk = false;
            break;
        }
        // Output position and untouched bytes.
        FUZZ_CHECK(dstPos >= posBefore && dstPos <= dstLen);
        for (int32_t i = 0; i < startPos; ++i) FUZZ_CHECK(out.base()[i] == outInit[static_cast<size_t>(i)]);
        // This holds for failed calls too: an encoder may not leave bytes beyond the position it
        // reports.
        for (int32_t i = dstPos; i < dstLen; ++i) FUZZ_CHECK(out.base()[i] == outInit[static_cast<size_t>(i)]);
        // Statuses.
        bool allowed = r == vktOk || r == vktErrShortBuffer;
        // DC refinement takes no table, so it has no reason to report a table error.
        if (kind != 2) allowed = allowed || r == vktErrHuffTable;
        if (kind == 1 || kind == 3) allowed = allowed || r == vktErrHuffValue;
        if (kind == 0 && acMin) allowed = allowed || (r < 0 && known_status(r));
        FUZZ_CHECK(allowed);
        if (kind == 0 && r == vktOk && !flush) FUZZ_CHECK(lastDC == src[0]);
        // Documented state fields.
        FUZZ_CHECK(sv->nBits >= 0 && sv->nBits <= 7);
        FUZZ_CHECK(sv->eobRun >= 0 && sv->eobRun <= 32767);
        // At 937, corrBits has 87 free entries, more than the 63 AC coefficients of one further
        // block could fill.
        FUZZ_CHECK(sv->nCorrBits >= 0 && sv->nCorrBits <= 937);
        if (flush && r == vktOk) FUZZ_CHECK(sv->nBits == 0 && sv->eobRun == 0 && sv->nCorrBits == 0);
        if (r != vktOk) { allOk = false; break; }
    }
    if (!allOk || dstPos == startPos) return 0;

    // The same sequence into a buffer of exactly the bytes it needs gives the
    // same bytes; one byte less ends in vktErrShortBuffer, within the buffer.
    for (int32_t slack : {0, -1}) {
        const int32_t len = dstPos + slack;
        // A length of zero would give vktErrSize, not the short-buffer status tested here.
        if (len < 1) continue;
        Exact tight(static_cast<size_t>(len));
        // Bytes before startPos are copied so that the comparison can cover the buffer from index
        // 0. As output was produced, startPos is at most dstPos - 1 and stays valid in the shorter
        // buffer.
        std::memcpy(tight.base(), outInit.data(), static_cast<size_t>(len));
        Exact st2(1040);
        auto* s2 = reinterpret_cast<vktiEncodeHuffmanState*>(st2.base());
        FUZZ_CHECK(vktiEncodeHuffmanStateInit_JPEG_8u(s2) == vktOk);
        int32_t pos = startPos;
        int16_t dc = 0;
        vktResult r = vktOk;
        for (int b = 0; b <= nBlocks && r == vktOk; ++b)
            r = encode(b == nBlocks ? nullptr : blk(b), tight.base(), len, &pos, &dc, s2, b == nBlocks);
        if (slack == 0) {
            FUZZ_CHECK(r == vktOk && pos == dstPos);
            FUZZ_CHECK(std::memcmp(tight.base(), out.base(), static_cast<size_t>(len)) == 0);
        } else {
            FUZZ_CHECK(r == vktErrShortBuffer && pos <= len);
            // Whatever was written before space ran out must be a prefix of the full output.
            FUZZ_CHECK(std::memcmp(tight.base(), out.base(), static_cast<size_t>(pos)) == 0);
        }
    }
    if (kind == 0 && dcSize16) return 0;  // a DC difference of size 16 has no decodable form

    // Decode what was written and compare.
    Raw& decRaw = kind <= 1 ? dcRaw : acRaw;
    DecTable dcDec, acDec;
    if (kind <= 1) FUZZ_CHECK(dcDec.build(dcRaw) == vktOk);
    if (kind == 0 || kind >= 3) FUZZ_CHECK(acDec.build(acRaw) == vktOk);
    (void)decRaw;
    // Only the encoded bytes are passed on; the filler before startPos would be read as
    // entropy-coded data.
    const int32_t srcLen = dstPos - startPos;
    Exact stream(static_cast<size_t>(srcLen));
    std::memcpy(stream.base(), out.base() + startPos, static_cast<size_t>(srcLen));
    int32_t srcPos = 0, marker = 0;
    Exact dstObj(12);
    auto* dstate = reinterpret_cast<vktiDecodeHuffmanState*>(dstObj.base());
    FUZZ_CHECK(vktiDecodeHuffmanStateInit_JPEG_8u(dstate) == vktOk);
    // Must start at the same value as lastDC in the encoding pass, or every baseline and DC first
    // block would be off by the difference.
    int16_t dpred = 0;
    for (int b = 0; b < nBlocks; ++b) {
        const int16_t* src = blk(b);
        Exact decoded(128);
        int16_t* got = reinterpret_cast<int16_t*>(decoded.base());
        int16_t want[64];
        // Coefficients outside the scan are zero in both blocks, so the final comparison also
        // catches writes there.
        std::memset(got, 0, 128);
        std::memset(want, 0, sizeof want);
        vktResult r;
        switch (kind) {
            case 0:
                std::memcpy(want, src, sizeof want);
                r = vktiDecodeHuffman8x8_JPEG_1u16s_C1(stream.base(), srcLen, &srcPos, got, &dpred, &marker, dcDec.spec(), acDec.spec(), dstate);
                break;
            case 1:
                // DC uses an arithmetic shift, unlike pt_ac: -5 with Al = 1 becomes -3 and then
                // -6. The unsigned cast avoids left-shifting a negative value.
                want[0] = static_cast<int16_t>(static_cast<uint32_t>(src[0] >> Al) << Al);
                r = vktiDecodeHuffman8x8_DCFirst_JPEG_1u16s_C1(stream.base(), srcLen, &srcPos, got, &dpred, &marker, Al, dcDec.spec(), dstate);
                break;
            case 2:
                // The block starts from zero, so only the refined bit appears: 6 with Al = 1 gives
                // 2.
                want[0] = static_cast<int16_t>(((src[0] >> Al) & 1) << Al);
                r = vktiDecodeHuffman8x8_DCRefine_JPEG_1u16s_C1(stream.base(), srcLen, &srcPos, got, &marker, Al, dstate);
                break;
            case 3:
                for (int k = Ss; k <= Se; ++k)
                    want[kZZ[k]] = static_cast<int16_t>(static_cast<uint32_t>(pt_ac(src[kZZ[k]], Al)) << Al);
                r = vktiDecodeHuffman8x8_ACFirst_JPEG_1u16s_C1(stream.base(), srcLen, &srcPos, got, &marker, Ss, Se, Al, acDec.spec(), dstate);
                break;
            default:
                if (acMin) return 0;  // 32768 has no 16-bit form to refine
                for (int k = Ss; k <= Se; ++k) {
                    const int16_t v = src[kZZ[k]];
                    // The block starts as the earlier scans would leave it, one bit coarser than
                    // the target. With Al = 1, -7 starts at -4 and must become -6, while 3 starts
                    // at 0 and must become 2.
                    got[kZZ[k]] = static_cast<int16_t>(pt_ac(v, Al + 1) * (1 << (Al + 1)));
                    want[kZZ[k]] = static_cast<int16_t>(pt_ac(v, Al) * (1 << Al));
                }
                r = vktiDecodeHuffman8x8_ACRefine_JPEG_1u16s_C1(stream.base(), srcLen, &srcPos, got, &marker, Ss, Se, Al, acDec.spec(), dstate);
                break;
        }
        if (r != vktOk || std::memcmp(got, want, sizeof want) != 0) {
            std::fprintf(stderr, "kind %d block %d of %d: decode status %d\n", kind, b, nBlocks, r);
            for (int i = 0; i < 64; ++i)
                if (got[i] != want[i]) std::fprintf(stderr, "  [%d] got %d want %d (src %d)\n", i, got[i], want[i], src[i]);
        }
        // vktWarnMarker fails as well: the stream holds only encoded blocks, so any 0xFF data byte
        // must have been stuffed and no marker may be found.
        FUZZ_CHECK(r == vktOk);
        FUZZ_CHECK(std::memcmp(got, want, sizeof want) == 0);
    }
    return 0;
}
