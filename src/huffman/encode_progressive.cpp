// Progressive block encoders: DC first and refinement, AC first and
// refinement with the EOB run and the held-back correction bits kept in the
// state object between blocks.
#include "core/primitives.h"
#include "core/unaligned.h"
#include "huffman/encode.h"
#include "vkt/huffman_encode.h"

namespace {

using vkt::BitWriter;

// One call of a progressive AC encoder: the writer, the EOB run and the
// object they are stored back into.
struct AcScan {
    BitWriter w;
    uint8_t* st;
    const uint8_t* ac;
    int32_t eobRun;

    AcScan(uint8_t* dst, int32_t dstLen, const int32_t* dstPos, uint8_t* state,
           const uint8_t* acSpec)
        : st(state), ac(acSpec), eobRun(vkt::load_eob_run(state)) {
        vkt::load_writer(w, dst, dstLen, dstPos, state);
    }
    void store(int32_t* dstPos) {
        vkt::store_writer(w, dstPos, st);
        vkt::set_state_field(st, vkt::kOffEobRun, eobRun);
    }
    uint8_t* corr() { return st + vkt::kOffCorrBits; }

    // The pending run as EOB (run 1) or EOBn with its n low bits; the run is
    // cleared only when the writes succeed.
    vktResult emit_eob_run() {
        const int32_t n = eobRun;
        if (n == 0) return vktOk;
        vktResult r;
        if (n == 1) {
            r = vkt::write_code(w, vkt::spec_entry(ac, 0x00));
        } else {
            const int32_t c = vkt::eob_category(n);
            r = vkt::write_code(w, vkt::spec_entry(ac, c * 16));
            if (r == vktOk) r = vkt::write_bits(w, static_cast<uint32_t>(n), c);
        }
        if (r == vktOk) eobRun = 0;
        return r;
    }

    // count held-back bits, one per byte, oldest first.
    vktResult emit_corr_bits(const uint8_t* buf, int32_t count) {
        for (int32_t i = 0; i < count; ++i) {
            const vktResult r = vkt::write_bits(w, buf[i], 1);
            if (r != vktOk) return r;
        }
        return vktOk;
    }

    // End of a restart interval or scan: the run, the held-back bits, the
    // padding. A failing write ends it and leaves nCorrBits as it was.
    vktResult flush() {
        vktResult r = emit_eob_run();
        if (r != vktOk) return r;
        r = emit_corr_bits(corr(), vkt::load_corr_count(st));
        if (r != vktOk) return r;
        vkt::set_state_field(st, vkt::kOffNCorrBits, 0);
        return vkt::flush_bits(w);
    }
};

vktResult ac_first(const int16_t* srcBlock, int32_t Ss, int32_t Se, int32_t Al, AcScan& s) {
    const vkt::i16u* src = reinterpret_cast<const vkt::i16u*>(srcBlock);
    int32_t run = 0;
    vktResult r;
    for (int32_t k = Ss; k <= Se; ++k) {
        const int32_t v = src[vkt::ZZ[k]];
        const int32_t t = (v < 0 ? -v : v) >> Al;
        if (t == 0) {
            ++run;
            continue;
        }
        if ((r = s.emit_eob_run()) != vktOk) return r;
        while (run > 15) {
            if ((r = vkt::write_code(s.w, vkt::spec_entry(s.ac, 0xF0))) != vktOk) return r;
            run -= 16;
        }
        const int32_t size = vkt::size_category(static_cast<uint32_t>(t));
        if (size > 11) return vktErrHuffValue;
        if ((r = vkt::write_code(s.w, vkt::spec_entry(s.ac, run * 16 + size))) != vktOk) return r;
        const uint32_t extra = static_cast<uint32_t>(v > 0 ? t : ~t);
        if ((r = vkt::write_bits(s.w, extra, size)) != vktOk) return r;
        run = 0;
    }
    if (run > 0) {
        ++s.eobRun;
        if (s.eobRun >= vkt::kMaxEobRun) return s.emit_eob_run();
    }
    return vktOk;
}

vktResult ac_refine(const int16_t* srcBlock, int32_t Ss, int32_t Se, int32_t Al, AcScan& s) {
    const vkt::i16u* src = reinterpret_cast<const vkt::i16u*>(srcBlock);
    int32_t a[64];
    int32_t E = 0;
    for (int32_t k = Ss; k <= Se; ++k) {
        const int32_t v = src[vkt::ZZ[k]];
        a[k] = (v < 0 ? -v : v) >> Al;
        if (a[k] == 1) E = k;
    }
    uint8_t* cb = s.corr();
    int32_t BE = vkt::load_corr_count(s.st);  // bits of the blocks of the pending run
    int32_t BR = 0;                           // bits of the current zero run, behind them
    int32_t run = 0;
    vktResult r;
    for (int32_t k = Ss; k <= Se; ++k) {
        if (a[k] == 0) {
            ++run;
            continue;
        }
        while (run > 15 && k <= E) {
            if ((r = s.emit_eob_run()) != vktOk) return r;
            if ((r = s.emit_corr_bits(cb, BE)) != vktOk) return r;
            const int32_t brStart = BE;
            BE = 0;
            if ((r = vkt::write_code(s.w, vkt::spec_entry(s.ac, 0xF0))) != vktOk) return r;
            run -= 16;
            if ((r = s.emit_corr_bits(cb + brStart, BR)) != vktOk) return r;
            BR = 0;
        }
        if (a[k] > 1) {
            cb[BE + BR] = static_cast<uint8_t>(a[k] & 1);
            ++BR;
            continue;
        }
        if ((r = s.emit_eob_run()) != vktOk) return r;
        if ((r = s.emit_corr_bits(cb, BE)) != vktOk) return r;
        const int32_t brStart = BE;
        BE = 0;
        if ((r = vkt::write_code(s.w, vkt::spec_entry(s.ac, run * 16 + 1))) != vktOk) return r;
        const uint32_t sign = src[vkt::ZZ[k]] >= 0 ? 1u : 0u;
        if ((r = vkt::write_bits(s.w, sign, 1)) != vktOk) return r;
        if ((r = s.emit_corr_bits(cb + brStart, BR)) != vktOk) return r;
        BR = 0;
        run = 0;
    }
    if (run > 0 || BR > 0) {
        ++s.eobRun;
        BE += BR;
        if (s.eobRun >= vkt::kMaxEobRun || BE > vkt::kMaxHeldCorrBits) {
            if ((r = s.emit_eob_run()) != vktOk) return r;
            if ((r = s.emit_corr_bits(cb, BE)) != vktOk) return r;
            BE = 0;
        }
    }
    vkt::set_state_field(s.st, vkt::kOffNCorrBits, BE);
    return vktOk;
}

using AcWorker = vktResult (*)(const int16_t*, int32_t, int32_t, int32_t, AcScan&);

// The checks and the flush shared by both AC encoders, around the worker.
vktResult ac_entry(const int16_t* src, uint8_t* dst, int32_t dstLen, int32_t* dstPos, int32_t Ss,
                   int32_t Se, int32_t Al, const vktiEncodeHuffmanSpec* acSpec,
                   vktiEncodeHuffmanState* state, int32_t flush, AcWorker worker) {
    if (!dst) return vktErrNullPtr;
    if (dstLen < 1) return vktErrSize;
    if (!dstPos || !acSpec || !state) return vktErrNullPtr;
    if (!flush) {
        if (!src) return vktErrNullPtr;
        if (!vkt::scan_range_ok(Ss, Se, Al)) return vktErrRange;
    }
    AcScan s(dst, dstLen, dstPos, reinterpret_cast<uint8_t*>(state),
             reinterpret_cast<const uint8_t*>(acSpec));
    const vktResult r = flush ? s.flush() : worker(src, Ss, Se, Al, s);
    s.store(dstPos);
    return r;
}

}  // namespace

extern "C" {

VKT_API vktResult vktiEncodeHuffman8x8_DCFirst_JPEG_16s1u_C1(
    const int16_t* src, uint8_t* dst, int32_t dstLen, int32_t* dstPos, int16_t* lastDC, int32_t Al,
    const vktiEncodeHuffmanSpec* dcSpec, vktiEncodeHuffmanState* state, int32_t flush) {
    if (!dst) return vktErrNullPtr;
    if (dstLen < 1) return vktErrSize;
    if (!dstPos || !state) return vktErrNullPtr;
    uint8_t* st = reinterpret_cast<uint8_t*>(state);
    if (flush) return vkt::flush_call(dst, dstLen, dstPos, st);
    if (!src || !lastDC) return vktErrNullPtr;
    if (Al < 0 || Al > 13) return vktErrRange;
    if (!dcSpec) return vktErrNullPtr;
    vkt::i16u* pred = reinterpret_cast<vkt::i16u*>(lastDC);
    const int32_t v = reinterpret_cast<const vkt::i16u*>(src)[0] >> Al;
    const int32_t diff = v - *pred;
    *pred = static_cast<int16_t>(v);
    const int32_t t = vkt::size_category(static_cast<uint32_t>(diff < 0 ? -diff : diff));
    if (t > 11) return vktErrHuffValue;
    BitWriter w;
    vkt::load_writer(w, dst, dstLen, dstPos, st);
    const uint8_t* dcs = reinterpret_cast<const uint8_t*>(dcSpec);
    vktResult r = vkt::write_code(w, vkt::spec_entry(dcs, t));
    if (r == vktOk && t != 0) {
        const uint32_t extra = static_cast<uint32_t>(diff < 0 ? diff - 1 : diff) & ((1u << t) - 1);
        r = vkt::write_bits(w, extra, t);
    }
    vkt::store_writer(w, dstPos, st);
    return r;
}

VKT_API vktResult vktiEncodeHuffman8x8_DCRefine_JPEG_16s1u_C1(const int16_t* src, uint8_t* dst,
                                                              int32_t dstLen, int32_t* dstPos,
                                                              int32_t Al,
                                                              vktiEncodeHuffmanState* state,
                                                              int32_t flush) {
    if (!dst) return vktErrNullPtr;
    if (dstLen < 1) return vktErrSize;
    if (!dstPos || !state) return vktErrNullPtr;
    uint8_t* st = reinterpret_cast<uint8_t*>(state);
    if (flush) return vkt::flush_call(dst, dstLen, dstPos, st);
    if (!src) return vktErrNullPtr;
    if (Al < 0 || Al > 13) return vktErrRange;
    BitWriter w;
    vkt::load_writer(w, dst, dstLen, dstPos, st);
    const int32_t v = reinterpret_cast<const vkt::i16u*>(src)[0] >> Al;
    const vktResult r = vkt::write_bits(w, static_cast<uint32_t>(v), 1);
    vkt::store_writer(w, dstPos, st);
    return r;
}

VKT_API vktResult vktiEncodeHuffman8x8_ACFirst_JPEG_16s1u_C1(
    const int16_t* src, uint8_t* dst, int32_t dstLen, int32_t* dstPos, int32_t Ss, int32_t Se,
    int32_t Al, const vktiEncodeHuffmanSpec* acSpec, vktiEncodeHuffmanState* state, int32_t flush) {
    return ac_entry(src, dst, dstLen, dstPos, Ss, Se, Al, acSpec, state, flush, ac_first);
}

VKT_API vktResult vktiEncodeHuffman8x8_ACRefine_JPEG_16s1u_C1(
    const int16_t* src, uint8_t* dst, int32_t dstLen, int32_t* dstPos, int32_t Ss, int32_t Se,
    int32_t Al, const vktiEncodeHuffmanSpec* acSpec, vktiEncodeHuffmanState* state, int32_t flush) {
    return ac_entry(src, dst, dstLen, dstPos, Ss, Se, Al, acSpec, state, flush, ac_refine);
}

}  // extern "C"
