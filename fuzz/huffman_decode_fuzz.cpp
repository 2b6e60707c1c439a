// Block decoders over arbitrary entropy-coded bytes, with tables built from
// arbitrary BITS/HUFFVAL and arbitrary Ss/Se/Al. Compiled once per decoder
// (VKT_FUZZ_KIND 0 = baseline, 1 = DC first, 2 = DC refinement, 3 = AC first,
// 4 = AC refinement). Blocks are decoded one after another with one state
// until a call fails; after every call:
//   - *srcPos never decreases and never passes srcLen;
//   - once *marker is set it stays, and no further byte is taken; when a call
//     sets it, the two bytes before *srcPos are 0xFF and the marker code;
//   - a shortage of input is only reported when the input is used up or a
//     marker stopped the reader;
//   - the status is one the decoder documents;
//   - nothing outside the 64 coefficients is written (exactly sized heap
//     block), and a progressive decoder changes only what its scan may:
//     dst[0] for DC scans (one bit for DC refinement), the band Ss..Se for AC
//     scans, where a refinement only sets a new coefficient to +-2^Al or moves
//     a coefficient away from zero by 2^Al;
//   - a bad scan parameter is refused with vktErrRange and changes nothing;
//   - the exported call (the fast reader) and the careful reader, run side
//     by side on copies, give the same status, position, marker, block,
//     predictor and state after every block.
#include "fuzz_common.h"
#include "huffman/decode.h"

#ifndef VKT_FUZZ_KIND
#define VKT_FUZZ_KIND 0
#endif

using namespace vkt_fuzz;

namespace {

// The documented layout of the decoder state.
struct StateView {
    uint32_t acc;
    int32_t nBits;
    int32_t eobRun;
};

struct Table {
    Exact obj;                 // caller-placed object, exactly sized
    vktiDecodeHuffmanSpec* alloc = nullptr;
    vktiDecodeHuffmanSpec* spec = nullptr;
    vktResult status = vktOk;
    ~Table() {
        if (alloc) FUZZ_CHECK(vktiDecodeHuffmanSpecFree_JPEG_8u(alloc) == vktOk);
    }
};

// BITS and HUFFVAL from the input; HUFFVAL is held in a block of exactly as
// many bytes as the counts add up to.
void build_table(Reader& in, bool useAlloc, Table& t) {
    uint8_t bits[16];
    in.bytes(bits, 16);
    int total = 0;
    for (int i = 0; i < 16; ++i) total += bits[i];
    Exact vals(static_cast<size_t>(total));
    in.bytes(vals.base(), vals.size());
    if (useAlloc) {
        t.status = vktiDecodeHuffmanSpecInitAlloc_JPEG_8u(bits, vals.base(), &t.alloc);
        FUZZ_CHECK(t.alloc != nullptr);
        t.spec = t.alloc;
    } else {
        int32_t size = 0;
        FUZZ_CHECK(vktiDecodeHuffmanSpecGetBufSize_JPEG_8u(&size) == vktOk && size == 1644);
        t.obj = Exact(static_cast<size_t>(size));
        t.status = vktiDecodeHuffmanSpecInit_JPEG_8u(bits, vals.base(), t.spec = reinterpret_cast<vktiDecodeHuffmanSpec*>(t.obj.base()));
    }
    FUZZ_CHECK(t.status == vktOk || t.status == vktErrHuffTable);
    if (total > 256) FUZZ_CHECK(t.status == vktErrHuffTable);
    // Tables whose codes fit their lengths must build (the all-ones code of a
    // length is allowed here).
    if (total <= 256) {
        uint32_t code = 0;
        bool fits = true;
        for (int L = 1; L <= 16; ++L) {
            code = (code << 1) + bits[L - 1];
            if (code > (1u << L)) fits = false;
        }
        if (fits) FUZZ_CHECK(t.status == vktOk);
    }
}

// Scan parameter: mostly in range, sometimes just outside or far outside.
int32_t pick_param(Reader& in, int32_t lo, int32_t hi) {
    const uint8_t b = in.u8();
    if ((b & 0xE0) == 0xE0) {
        switch (b & 3) {
            case 0: return lo - 1 - (b >> 2 & 3);
            case 1: return hi + 1 + (b >> 2 & 3);
            case 2: return static_cast<int32_t>(0x80000000u + (b >> 2 & 7));
            default: return 0x7FFFFFFF - (b >> 2 & 7);
        }
    }
    return lo + b % (hi - lo + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in(data, size);
    const uint8_t cfg = in.u8();
    const int kind = VKT_FUZZ_KIND;
    const bool specAlloc = cfg & 1, stateAlloc = cfg & 2;
    const int blockMode = (cfg >> 2) & 3;

    int32_t Al = 0, Ss = 1, Se = 63;
    Al = pick_param(in, 0, 13);
    if (kind >= 3) {
        Ss = pick_param(in, 1, 63);
        Se = (in.u8() & 1) ? pick_param(in, 1, 63) : (Ss >= 1 && Ss <= 63 ? Ss + in.u8() % (64 - Ss) : 63);
    }
    const bool badRange = (kind >= 1 && (Al < 0 || Al > 13)) ||
                          (kind >= 3 && (Ss < 1 || Ss > 63 || Se < Ss || Se > 63));

    Table dc, ac;
    if (kind == 0 || kind == 1) build_table(in, specAlloc, dc);
    if (kind == 0 || kind >= 3) build_table(in, specAlloc, ac);

    // The block the scans add to: zero, small random values, or from the input.
    Exact block(128);
    int16_t* dst = reinterpret_cast<int16_t*>(block.base());
    Rng rng(size * 0x1234567ull + cfg);
    for (int i = 0; i < 64; ++i) {
        switch (blockMode) {
            case 0: dst[i] = 0; break;
            case 1: dst[i] = static_cast<int16_t>(static_cast<int>(rng.next() % 9) - 4) ; break;
            case 2: dst[i] = static_cast<int16_t>(rng.next()); break;
            default: dst[i] = in.i16(); break;
        }
    }
    int16_t lastDC = in.i16();
    const uint8_t startSel = in.u8();

    // The stream: the rest of the input, in a block of exactly its size.
    const int32_t srcLen = static_cast<int32_t>(in.left());
    Exact stream(static_cast<size_t>(srcLen));
    if (srcLen) std::memcpy(stream.base(), in.rest(), static_cast<size_t>(srcLen));
    const uint8_t* src = stream.base();
    int32_t srcPos = (startSel & 0xF0) == 0xF0 ? (srcLen ? (startSel & 15) % (srcLen + 1) : 0) : 0;
    int32_t marker = 0;

    Exact stateObj;
    vktiDecodeHuffmanState* stateAllocated = nullptr;
    vktiDecodeHuffmanState* state;
    if (stateAlloc) {
        FUZZ_CHECK(vktiDecodeHuffmanStateInitAlloc_JPEG_8u(&stateAllocated) == vktOk);
        state = stateAllocated;
    } else {
        int32_t sz = 0;
        FUZZ_CHECK(vktiDecodeHuffmanStateGetBufSize_JPEG_8u(&sz) == vktOk && sz == 12);
        stateObj = Exact(12);
        state = reinterpret_cast<vktiDecodeHuffmanState*>(stateObj.base());
        FUZZ_CHECK(vktiDecodeHuffmanStateInit_JPEG_8u(state) == vktOk);
    }
    const StateView* sv = reinterpret_cast<const StateView*>(state);
    FUZZ_CHECK(sv->acc == 0 && sv->nBits == 0 && sv->eobRun == 0);

    const int p1 = 1 << (Al >= 0 && Al <= 13 ? Al : 0);
    const int kMaxBlocks = 3000;
    for (int blk = 0; blk < kMaxBlocks; ++blk) {
        int16_t before[64];
        std::memcpy(before, dst, sizeof before);
        const int32_t posBefore = srcPos, markerBefore = marker;
        const int16_t dcBefore = lastDC;
        StateView stBefore = *sv;

        // The careful reader's twin of this call, on copies.
        int16_t cDst[64];
        std::memcpy(cDst, dst, sizeof cDst);
        int16_t cDC = lastDC;
        int32_t cPos = srcPos, cMarker = marker;
        StateView cState = *sv;
        auto* cst = reinterpret_cast<vktiDecodeHuffmanState*>(&cState);
        vktResult cr = vktOk;
        const bool twin = srcLen >= 1 && !(badRange && kind >= 1);
        if (twin) {
            const vkt::HuffDecodeKernels& k = vkt::huff_decode_careful();
            switch (kind) {
                case 0: cr = k.baseline(src, srcLen, &cPos, cDst, &cDC, &cMarker, dc.spec, ac.spec, cst); break;
                case 1: cr = k.dcFirst(src, srcLen, &cPos, cDst, &cDC, &cMarker, Al, dc.spec, cst); break;
                case 2: cr = k.dcRefine(src, srcLen, &cPos, cDst, &cMarker, Al, cst); break;
                case 3: cr = k.acFirst(src, srcLen, &cPos, cDst, &cMarker, Ss, Se, Al, ac.spec, cst); break;
                default: cr = k.acRefine(src, srcLen, &cPos, cDst, &cMarker, Ss, Se, Al, ac.spec, cst); break;
            }
        }

        vktResult r;
        const uint8_t* s = srcLen ? src : reinterpret_cast<const uint8_t*>(&marker);  // never null
        switch (kind) {
            case 0: r = vktiDecodeHuffman8x8_JPEG_1u16s_C1(s, srcLen, &srcPos, dst, &lastDC, &marker, dc.spec, ac.spec, state); break;
            case 1: r = vktiDecodeHuffman8x8_DCFirst_JPEG_1u16s_C1(s, srcLen, &srcPos, dst, &lastDC, &marker, Al, dc.spec, state); break;
            case 2: r = vktiDecodeHuffman8x8_DCRefine_JPEG_1u16s_C1(s, srcLen, &srcPos, dst, &marker, Al, state); break;
            case 3: r = vktiDecodeHuffman8x8_ACFirst_JPEG_1u16s_C1(s, srcLen, &srcPos, dst, &marker, Ss, Se, Al, ac.spec, state); break;
            default: r = vktiDecodeHuffman8x8_ACRefine_JPEG_1u16s_C1(s, srcLen, &srcPos, dst, &marker, Ss, Se, Al, ac.spec, state); break;
        }

        // Argument failures: an empty stream, a bad scan parameter.
        if (srcLen < 1 || (badRange && kind >= 1)) {
            FUZZ_CHECK(r == (srcLen < 1 ? vktErrSize : vktErrRange));
            FUZZ_CHECK(srcPos == posBefore && marker == markerBefore && lastDC == dcBefore);
            FUZZ_CHECK(std::memcmp(before, dst, sizeof before) == 0);
            FUZZ_CHECK(std::memcmp(&stBefore, sv, sizeof stBefore) == 0);
            break;
        }
        FUZZ_CHECK(r == vktOk || r == vktWarnMarker || r == vktErrShortBuffer);
        if (twin) {
            if (cr != r || cPos != srcPos || cMarker != marker || cDC != lastDC ||
                std::memcmp(cDst, dst, sizeof cDst) != 0 || std::memcmp(&cState, sv, sizeof cState) != 0) {
                std::fprintf(stderr, "block %d: fast %d pos %d marker %d nBits %d eob %d; careful %d pos %d marker %d nBits %d eob %d\n",
                             blk, r, srcPos, marker, sv->nBits, sv->eobRun, cr, cPos, cMarker, cState.nBits, cState.eobRun);
                FUZZ_CHECK(!"fast and careful readers differ");
            }
        }

        // Stream position and marker.
        FUZZ_CHECK(srcPos >= posBefore && srcPos <= srcLen);
        if (markerBefore != 0) {
            FUZZ_CHECK(marker == markerBefore);
            FUZZ_CHECK(srcPos == posBefore);
        } else if (marker != 0) {
            FUZZ_CHECK(marker > 0 && marker <= 0xFF);
            FUZZ_CHECK(srcPos >= 2 && src[srcPos - 1] == marker && src[srcPos - 2] == 0xFF);
        }
        if (r == vktWarnMarker) FUZZ_CHECK(marker != 0);
        if (r == vktErrShortBuffer) FUZZ_CHECK(srcPos == srcLen || marker != 0);
        FUZZ_CHECK(sv->nBits >= 0 && sv->nBits <= 32);
        FUZZ_CHECK(sv->eobRun >= 0 && sv->eobRun <= 0xFFFF);

        // What each scan may change.
        switch (kind) {
            case 0:
                if (r != vktErrShortBuffer) FUZZ_CHECK(dst[0] == lastDC);
                break;
            case 1:
                for (int i = 1; i < 64; ++i) FUZZ_CHECK(dst[i] == before[i]);
                if (r == vktOk)
                    FUZZ_CHECK(dst[0] == static_cast<int16_t>(static_cast<uint32_t>(lastDC) << Al));
                if (r == vktWarnMarker) FUZZ_CHECK(dst[0] == before[0] && lastDC == dcBefore);
                break;
            case 2:
                for (int i = 1; i < 64; ++i) FUZZ_CHECK(dst[i] == before[i]);
                FUZZ_CHECK(dst[0] == before[0] || dst[0] == static_cast<int16_t>(before[0] | p1));
                if (r != vktOk) FUZZ_CHECK(dst[0] == before[0]);
                break;
            default: {
                bool inBand[64] = {};
                for (int k = Ss; k <= Se; ++k) inBand[kZZ[k]] = true;
                for (int i = 0; i < 64; ++i) {
                    if (!inBand[i]) { FUZZ_CHECK(dst[i] == before[i]); continue; }
                    if (kind == 4 && dst[i] != before[i]) {
                        const int16_t b = before[i];
                        if (b == 0) {
                            FUZZ_CHECK(dst[i] == static_cast<int16_t>(p1) || dst[i] == static_cast<int16_t>(-p1));
                        } else {
                            FUZZ_CHECK((b & p1) == 0);
                            FUZZ_CHECK(dst[i] == static_cast<int16_t>(b >= 0 ? b + p1 : b - p1));
                        }
                    }
                }
                if (kind == 3 && stBefore.eobRun > 0) {
                    // A pending run skips the block without reading.
                    FUZZ_CHECK(r == vktOk && srcPos == posBefore && sv->eobRun == stBefore.eobRun - 1);
                    FUZZ_CHECK(std::memcmp(before, dst, sizeof before) == 0);
                }
                break;
            }
        }
        if (r < 0) break;
    }

    if (stateAllocated) FUZZ_CHECK(vktiDecodeHuffmanStateFree_JPEG_8u(stateAllocated) == vktOk);
    return 0;
}
