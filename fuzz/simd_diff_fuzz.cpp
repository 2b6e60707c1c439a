// Every SIMD kernel against the scalar reference form of its family, on
// widths, address residues and data from the input: level shift rows, the
// fused transforms and block quantization, colour rows and MCUs, sampling
// rows, the wavelet's row and column kernels, and the encoder's non-zero
// mask. Each kernel of each
// instruction-set level this CPU runs gets copies of the same inputs in
// heap blocks of exactly the bytes it may touch (at the chosen residue) and
// must leave exactly the bytes the scalar form leaves.
#include <functional>
#include <memory>
#include <type_traits>

#include "color/color.h"
#include "core/cpu.h"
#include "dct/dct.h"
#include "fuzz_common.h"
#include "huffman/encode.h"
#include "quant/block_quant.h"
#include "quant/level_shift.h"
#include "sampling/sampling.h"
#include "wavelet/wavelet.h"

using namespace vkt_fuzz;

namespace {

// A set of buffers for one kernel call: each with its size, the offset of the
// pointer the kernel gets (for reads before it) and the residue of the block
// start. The same set is instantiated once per level with the same contents.
struct Layout {
    // `bytes` is the length the kernel may touch and `residue` the padding put in front of it.
    // `origin` counts bytes from the start of the buffer to position 0 of the row, so a row read
    // from position -2 with 2-byte samples has origin 4.
    struct B { size_t bytes; ptrdiff_t origin; unsigned residue; };
    std::vector<B> bufs;
    // The returned index names the buffer in each Instance built from this layout, because the
    // blocks are created in the same order.
    size_t add(size_t bytes, ptrdiff_t origin, unsigned residue) {
        bufs.push_back({bytes, origin, residue});
        return bufs.size() - 1;
    }
};

// Owns the blocks for one run of a kernel. compare() builds one for the scalar form and a fresh
// one for each SIMD level from the same contents, so what one run overwrites cannot reach the
// next.
class Instance {
  public:
    // `init` must hold one vector per buffer, in layout order and at least `b.bytes` long; the
    // copy below does not check either.
    Instance(const Layout& l, const std::vector<std::vector<uint8_t>>& init) {
        for (size_t i = 0; i < l.bufs.size(); ++i) {
            const auto& b = l.bufs[i];
            // The block grows by the residue and the origin moves by the same amount. With 18
            // bytes, origin 4 and residue 6, the block has 24 bytes and the kernel's pointer
            // stands at byte 10.
            mem_.emplace_back(b.bytes + b.residue, static_cast<ptrdiff_t>(b.residue) + b.origin);
            std::memcpy(mem_.back().base() + b.residue, init[i].data(), b.bytes);
            // The padding gets a fixed value so that it compares equal between runs; a kernel that
            // changes it, writing in front of its buffer, then shows up as a difference.
            std::memset(mem_.back().base(), 0, b.residue);
        }
    }
    // The pointer is to position 0, not to the start of the buffer. Its alignment follows from the
    // residue alone and is not rounded to the size of T.
    template <typename T = uint8_t>
    T* p(size_t i) { return reinterpret_cast<T*>(mem_[i].origin()); }
    // Compares source buffers and padding too, not just the destination, so a kernel that alters
    // its input where the scalar form does not also fails.
    bool same(const Instance& o) const {
        for (size_t i = 0; i < mem_.size(); ++i)
            if (!mem_[i].same(o.mem_[i].snapshot())) return false;
        return true;
    }

  private:
    std::vector<Exact> mem_;
};

std::vector<unsigned> levels() {
    // One mask per level to test. The SSE2 and NEON entries are that single bit, the AVX2 entry is
    // everything detected except AVX-512, and the AVX-512 entry is the full mask. If none of the
    // four is present the list is empty and compare() runs just the scalar form.
    std::vector<unsigned> v;
    const unsigned isa = vkt::cpu_isa();
    if (isa & vkt::kIsaSSE2) v.push_back(vkt::kIsaSSE2);
    if (isa & vkt::kIsaAVX2) v.push_back(isa & ~unsigned{vkt::kIsaAVX512});
    if (isa & vkt::kIsaAVX512) v.push_back(isa);
    if (isa & vkt::kIsaNEON) v.push_back(vkt::kIsaNEON);
    return v;
}

// Runs `call(level, instance)` for the scalar level and every SIMD level
// and compares the buffers.
void compare(const Layout& l, Reader& in, Rng& rng, const std::function<void(unsigned, Instance&)>& call) {
    std::vector<std::vector<uint8_t>> init;
    for (const auto& b : l.bufs) {
        std::vector<uint8_t> v(b.bytes);
        // Contents come from what is left of the input, then from the generator. This can use the
        // input up, so a case must read its sizes, flags and residues before it calls compare().
        for (auto& x : v) x = in.left() ? in.u8() : static_cast<uint8_t>(rng.next());
        init.push_back(std::move(v));
    }
    // The scalar result stays in `ref` for the whole loop; every level is measured against it and
    // not against another level.
    Instance ref(l, init);
    call(vkt::kIsaNone, ref);
    for (unsigned lv : levels()) {
        Instance got(l, init);
        call(lv, got);
        // Printed before the check so that a failing run names the mask that was passed to the
        // select function.
        if (!got.same(ref)) std::fprintf(stderr, "level %u differs from the scalar form\n", lv);
        FUZZ_CHECK(got.same(ref));
    }
}

// Offset of a buffer from a 32-byte boundary; for 16- and 32-bit rows
// mostly even, odd when the input says so.
unsigned residue(Reader& in, unsigned elem) {
    const uint8_t b = in.u8();
    // Byte 7 gives residue 6 for a 16-bit row, while byte 39 (7 with bit 32 set) keeps the odd
    // residue 7. Byte rows, with `elem` 1, would keep every value.
    unsigned r = b % 32;
    if (elem > 1 && !(b & 32)) r &= ~1u;
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in(data, size);
    const uint8_t sel = in.u8();
    // Seeded from the input's size and first byte only, so replaying an input gives the same
    // buffer contents.
    Rng rng(size * 2654435761u + sel);
    // At least one sample: the widths below are never zero, and small ones leave a kernel nothing
    // but its tail handling.
    const int32_t w = 1 + in.range(0, 199);
    Layout l;
    // The remainder picks the kernel family, with 9 to 11 sharing the default case. The quotient
    // sel / 12 stays free for a second choice, which case 1 uses.
    switch (sel % 12) {
        case 0: {  // level shift rows
            // `sub` goes from 8-bit samples to 16-bit ones and the other direction back, so the
            // doubled byte count moves from the destination to the source.
            const bool sub = in.flag();
            const size_t s = l.add(static_cast<size_t>(w) * (sub ? 1 : 2), 0, residue(in, 2));
            const size_t d = l.add(static_cast<size_t>(w) * (sub ? 2 : 1), 0, residue(in, 2));
            compare(l, in, rng, [&](unsigned lv, Instance& x) {
                const auto k = vkt::select_level_shift(lv);
                if (sub) k.sub128(x.p(s), x.p<int16_t>(d), w);
                else k.add128(x.p<int16_t>(s), x.p(d), w);
            });
            break;
        }
        case 1: {  // fused transforms
            const bool fwd = in.flag();
            const int32_t step = 8 + in.range(0, 24);
            // Seven full steps plus the 8 samples of the last row, without the gap after it: step
            // 10 gives 78 bytes, so touching a ninth sample in the last row leaves the block.
            const size_t img = l.add(static_cast<size_t>(7 * step + 8), 0, in.u8() % 32);
            // 64 coefficients of 16 bits, at an even residue from 0 to 30; the table below has the
            // same form.
            const size_t blk = l.add(128, 0, (in.u8() % 16) * 2);
            const size_t tab = l.add(128, 0, (in.u8() % 16) * 2);
            // Every other selector byte of this case runs the block
            // quantization kernels on the same block and table instead.
            const bool quantOnly = ((sel / 12) & 1) != 0;
            compare(l, in, rng, [&](unsigned lv, Instance& x) {
                // The image block is still allocated and compared here, though these kernels get
                // no pointer to it. For example sel 1 runs the transforms and sel 13 the
                // quantization.
                if (quantOnly) {
                    const auto q = vkt::select_block_quant(lv);
                    (fwd ? q.fwd : q.inv)(x.p<int16_t>(blk), x.p<uint16_t>(tab));
                    return;
                }
                const auto k = vkt::select_dct(lv);
                if (fwd) k.fwd(x.p(img), step, x.p<int16_t>(blk), x.p<uint16_t>(tab));
                else k.inv(x.p<int16_t>(blk), x.p(img), step, x.p<uint16_t>(tab));
            });
            break;
        }
        case 2: {  // colour rows
            // Each row is source planes, bytes per pixel in each, destination planes, bytes per
            // pixel in each. The order must match the `fn` table below, since `which` indexes
            // both; a mismatch would give a kernel blocks of the wrong size.
            static const int kShape[10][4] = {{3, 1, 3, 1}, {3, 1, 1, 3}, {4, 1, 4, 1}, {4, 1, 1, 4},
                                              {3, 1, 1, 1}, {1, 3, 1, 1}, {3, 1, 3, 1}, {1, 3, 3, 1},
                                              {4, 1, 4, 1}, {1, 4, 4, 1}};
            const int which = in.u8() % 10;
            const int* sh = kShape[which];
            std::vector<size_t> s, d;
            for (int i = 0; i < sh[0]; ++i) s.push_back(l.add(static_cast<size_t>(w) * sh[1], 0, in.u8() % 32));
            for (int i = 0; i < sh[2]; ++i) d.push_back(l.add(static_cast<size_t>(w) * sh[3], 0, in.u8() % 32));
            compare(l, in, rng, [&](unsigned lv, Instance& x) {
                const auto k = vkt::select_color(lv);
                const vkt::ColorRowFn fn[10] = {k.ycc_rgb_p3, k.ycc_rgb_p3c3, k.ycck_cmyk_p4, k.ycck_cmyk_p4c4,
                                                k.rgb_y_p3c1, k.rgb_y_c3c1, k.rgb_ycc_p3, k.rgb_ycc_c3p3,
                                                k.cmyk_ycck_p4, k.cmyk_ycck_c4p4};
                // Entries past the number of planes stay null, as for a packed source, which fills
                // sp[0] only.
                const uint8_t* sp[4] = {};
                uint8_t* dp[4] = {};
                for (size_t i = 0; i < s.size(); ++i) sp[i] = x.p(s[i]);
                for (size_t i = 0; i < d.size(); ++i) dp[i] = x.p(d[i]);
                fn[which](sp, dp, w);
            });
            break;
        }
        case 3: {  // MCU conversions
            const int c = in.u8() & 1, layout = in.u8() % 3;
            const bool inv = in.flag();
            // Components 0 and 3 carry `luma` blocks and the other two carry one. With four
            // components and layout 2 the buffers are 512, 128, 128 and 512 bytes.
            const int ch = c ? 4 : 3, luma = layout == 0 ? 1 : layout == 1 ? 2 : 4;
            const int cols = layout == 0 ? 8 : 16, rows = layout == 2 ? 16 : 8;
            const int32_t step = cols * ch + in.range(0, 9);
            // The last row ends at its last pixel. For three channels, layout 2 and step 53 that
            // is 15 * 53 + 48 = 843 bytes.
            const size_t px = l.add(static_cast<size_t>((rows - 1) * step + cols * ch), 0, in.u8() % 32);
            std::vector<size_t> comp;
            for (int i = 0; i < ch; ++i)
                comp.push_back(l.add(128u * (i == 0 || i == 3 ? luma : 1), 0, (in.u8() % 16) * 2));
            compare(l, in, rng, [&](unsigned lv, Instance& x) {
                const auto k = vkt::select_color(lv);
                int16_t* cp[4] = {};
                for (int i = 0; i < ch; ++i) cp[i] = x.p<int16_t>(comp[static_cast<size_t>(i)]);
                if (inv) {
                    // A separate array is needed because C++ does not convert int16_t** to const
                    // int16_t**.
                    const int16_t* ccp[4] = {cp[0], cp[1], cp[2], cp[3]};
                    k.mcu_inv[c][layout](ccp, x.p(px), step);
                } else {
                    k.mcu_fwd[c][layout](x.p(px), step, cp);
                }
            });
            break;
        }
        case 4: {  // sampling rows
            const int which = in.u8() % 4;
            std::vector<size_t> s;
            // Up-sampling rows run from position -1 to w / 2, hence the origin of 1 in the calls
            // below. For w = 5 that is 4 bytes, positions -1 to 2.
            const size_t up = static_cast<size_t>(w / 2 + 2);
            if (which == 0) s.push_back(l.add(2u * w, 0, in.u8() % 32));
            if (which == 1) { s.push_back(l.add(2u * w, 0, in.u8() % 32)); s.push_back(l.add(2u * w, 0, in.u8() % 32)); }
            if (which == 2) s.push_back(l.add(up, 1, in.u8() % 32));
            if (which == 3) { s.push_back(l.add(up, 1, in.u8() % 32)); s.push_back(l.add(up, 1, in.u8() % 32)); }
            const size_t d = l.add(static_cast<size_t>(w), 0, in.u8() % 32);
            compare(l, in, rng, [&](unsigned lv, Instance& x) {
                const auto k = vkt::select_sampling(lv);
                switch (which) {
                    case 0: k.down_h2v1(x.p(s[0]), x.p(d), w); break;
                    case 1: k.down_h2v2(x.p(s[0]), x.p(s[1]), x.p(d), w); break;
                    case 2: k.up_h2v1(x.p(s[0]), x.p(d), w); break;
                    default: k.up_h2v2(x.p(s[0]), x.p(s[1]), x.p(d), w); break;
                }
            });
            break;
        }
        case 5:
        case 6: {  // wavelet rows, 16 and 32 bit
            const bool wide = sel % 12 == 6;
            const size_t e = wide ? 4 : 2;
            const int pick = in.u8() % 8;  // 4..7: the streaming forms of 0..3
            const int which = pick % 4;
            const bool streamed = pick >= 4;
            const size_t n = static_cast<size_t>(w);
            std::vector<size_t> b;
            // Both ends are inclusive. R(-2, 2 * N) with N = 3 and 2-byte samples is 9 samples, 18
            // bytes, with origin 4. Residues are even at best, so 32-bit rows also start off a
            // 4-byte boundary.
            auto R = [&](ptrdiff_t lo, ptrdiff_t hi) {  // positions lo..hi
                return l.add(static_cast<size_t>(hi - lo + 1) * e, -lo * static_cast<ptrdiff_t>(e), residue(in, 2));
            };
            const ptrdiff_t N = static_cast<ptrdiff_t>(n);
            // Forward forms read the signal and write two bands of N; inverse forms read two bands
            // and write 2 * N samples. The extra positions at the ends are the neighbours the
            // lifting reads. Braced lists evaluate left to right, which fixes the residue byte
            // each buffer gets.
            switch (which) {
                case 0: b = {R(-2, 2 * N), R(0, N - 1), R(0, N - 1)}; break;
                case 1: b = {R(-1, 2 * N + 1), R(0, N - 1), R(0, N - 1)}; break;
                case 2: b = {R(0, N), R(-1, N), R(0, 2 * N - 1)}; break;
                default: b = {R(-1, N - 1), R(-1, N), R(0, 2 * N - 1)}; break;
            }
            compare(l, in, rng, [&](unsigned lv, Instance& x) {
                const auto k = vkt::select_wavelet(lv);
                // `tag` is a null pointer that only carries the sample type; it is never
                // dereferenced. This lets one body serve both the 16-bit and the 32-bit kernel
                // tables.
                auto go = [&](const auto& lk, auto* tag) {
                    using T = std::remove_pointer_t<decltype(tag)>;
                    T *p0 = x.p<T>(b[0]), *p1 = x.p<T>(b[1]), *p2 = x.p<T>(b[2]);
                    switch (which) {
                        case 0: (streamed ? lk.fwd_row0_stream : lk.fwd_row0)(p0, p1, p2, w); break;
                        case 1: (streamed ? lk.fwd_row1_stream : lk.fwd_row1)(p0, p1, p2, w); break;
                        case 2: (streamed ? lk.inv_row0_stream : lk.inv_row0)(p0, p1, p2, w); break;
                        default: (streamed ? lk.inv_row1_stream : lk.inv_row1)(p0, p1, p2, w); break;
                    }
                    // Streaming stores are weakly ordered, so a fence closes the call before the
                    // buffers are compared.
                    if (streamed) vkt::store_fence();
                };
                if (wide) go(k.s32, static_cast<int32_t*>(nullptr));
                else go(k.s16, static_cast<int16_t*>(nullptr));
            });
            break;
        }
        case 7:
        case 8: {  // wavelet column kernels: rows of w samples
            const bool wide = sel % 12 == 8;
            const size_t e = wide ? 4 : 2;
            const int which = in.u8() % 9;  // 8: the streaming forward pair
            // The first kIn rows are inputs and the next kOut are outputs, in the order of the
            // kernel's arguments. Case 2 thus has five sources and one destination, case 6 four
            // and two.
            static const int kIn[9] = {3, 3, 5, 3, 3, 5, 4, 4, 4}, kOut[9] = {1, 1, 1, 1, 1, 1, 2, 2, 2};
            std::vector<size_t> b;
            for (int i = 0; i < kIn[which] + kOut[which]; ++i)
                b.push_back(l.add(static_cast<size_t>(w) * e, 0, residue(in, 2)));
            compare(l, in, rng, [&](unsigned lv, Instance& x) {
                const auto k = vkt::select_wavelet(lv);
                auto go = [&](const auto& lk, auto* tag) {
                    using T = std::remove_pointer_t<decltype(tag)>;
                    T* p[7];
                    // Only the entries the chosen kernel takes are set: four for cases 0, 1, 3 and
                    // 4, six for the others.
                    for (size_t i = 0; i < b.size(); ++i) p[i] = x.p<T>(b[i]);
                    switch (which) {
                        case 0: lk.predict(p[0], p[1], p[2], p[3], w); break;
                        case 1: lk.update(p[0], p[1], p[2], p[3], w); break;
                        case 2: lk.update_edge(p[0], p[1], p[2], p[3], p[4], p[5], w); break;
                        case 3: lk.inv_update(p[0], p[1], p[2], p[3], w); break;
                        case 4: lk.inv_predict(p[0], p[1], p[2], p[3], w); break;
                        case 5: lk.inv_predict_edge(p[0], p[1], p[2], p[3], p[4], p[5], w); break;
                        case 6: lk.fwd_pair(p[0], p[1], p[2], p[3], p[4], p[5], w); break;
                        case 7: lk.inv_pair(p[0], p[1], p[2], p[3], p[4], p[5], w); break;
                        default:
                            lk.fwd_pair_stream(p[0], p[1], p[2], p[3], p[4], p[5], w);
                            vkt::store_fence();
                            break;
                    }
                };
                if (wide) go(k.s32, static_cast<int32_t*>(nullptr));
                else go(k.s16, static_cast<int16_t*>(nullptr));
            });
            break;
        }
        default: {  // the encoder's non-zero mask of a block
            const size_t blk = l.add(128, 0, (in.u8() % 16) * 2);
            // The mask is a return value, so it is copied into a buffer of its own; otherwise
            // same() could not see a wrong one.
            const size_t out = l.add(8, 0, 0);
            compare(l, in, rng, [&](unsigned lv, Instance& x) {
                const uint64_t m = vkt::select_huffman_encode(lv).nonzeroMask(x.p<int16_t>(blk));
                std::memcpy(x.p(out), &m, 8);
            });
            break;
        }
    }
    return 0;
}
