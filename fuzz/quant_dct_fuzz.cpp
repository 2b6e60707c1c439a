// Level shift, quantization tables, block quantization and the fused
// transforms with extents, steps (0, negative, odd, smaller or larger than
// the row) and values from the input; every buffer holds exactly what the
// call may touch (see kernel_harness.h).
#include "kernel_harness.h"

using namespace vkt_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in(data, size);
    const uint8_t sel = in.u8();
    // Takes the next two input bytes, so it has to come before any extent or step is read. Its
    // seed depends only on the input, which makes a failing input repeatable.
    Harness h(in, size * 7919u + sel);
    switch (sel % 9) {
        case 0:
        case 1: {  // level shift regions
            const bool sub = sel % 9 == 0;
            vktiExtent roi{pick_extent(in, 96), pick_extent(in, 12)};
            const size_t se = sub ? 1 : 2, de = sub ? 2 : 1;
            // Steps are in bytes, so the width is scaled by the element size: 5 samples of 16 bits
            // make a 10-byte row.
            const int32_t sStep = pick_step(in, roi.width * static_cast<int32_t>(se));
            const int32_t dStep = pick_step(in, roi.width * static_cast<int32_t>(de));
            // Zero or negative extents are raised to 1 for the buffers alone. The call still gets
            // the original roi, and check() can then confirm that a rejected call left real memory
            // unchanged.
            const int64_t w = roi.width > 0 ? roi.width : 1, hh = roi.height > 0 ? roi.height : 1;
            uint8_t* s = h.region(sStep, 0, hh - 1, 0, w * se - 1, se, false);
            uint8_t* d = h.region(dStep, 0, hh - 1, 0, w * de - 1, de, true, 0, hh - 1, 0, w * de - 1);
            // A step shorter than the row still counts as valid; rows then overlap, and check()
            // accepts a changed byte if it falls in any written row.
            const bool valid = sStep >= 1 && dStep >= 1 && roi.width >= 1 && roi.height >= 1;
            vktResult r;
            if (sub) r = vktiSub128_JPEG_8u16s_C1R(h.P(s), sStep, reinterpret_cast<int16_t*>(h.P(d)), dStep, roi);
            else r = vktiAdd128_JPEG_16s8u_C1R(reinterpret_cast<const int16_t*>(h.P(s)), sStep, h.P(d), dStep, roi);
            h.check(r, valid);
            break;
        }
        case 2: {  // quality scaling, any quality
            // Either any 32-bit value or one in -20..235, which lies around the usual 1..100
            // scale. Every quality has to be accepted, hence the constant true below.
            const int32_t q = (in.u8() & 1) ? in.i32() : static_cast<int32_t>(in.u8()) - 20;
            uint8_t* t = h.block(64, true);
            h.check(vktiQuantFwdRawTableInit_JPEG_8u(h.P(t), q), true);
            break;
        }
        case 3:
        case 4: {  // table preparation
            const bool fwd = sel % 9 == 3;
            uint8_t* raw = h.block(64, false);
            uint8_t* tab = h.block(128, true);
            bool zero = false;
            // Done before the call on contents the harness has already filled in, to predict the
            // forward result.
            for (int i = 0; i < 64; ++i) zero = zero || raw[i] == 0;
            vktResult r = fwd ? vktiQuantFwdTableInit_JPEG_8u16u(h.P(raw), reinterpret_cast<uint16_t*>(h.P(tab)))
                              : vktiQuantInvTableInit_JPEG_8u16u(h.P(raw), reinterpret_cast<uint16_t*>(h.P(tab)));
            h.check(r, true, fwd);
            // A zero entry must give the warning and its absence must not. A call with a null
            // pointer is left out, since it has to return an argument error instead.
            if (!h.nulled() && fwd) FUZZ_CHECK(r == (zero ? vktWarnDivByZero : vktOk));
            break;
        }
        case 5:
        case 6: {  // block quantization in place
            // The block is source and destination at once, so all 128 bytes (64 values of 16 bits)
            // may change, while the table must not.
            uint8_t* blk = h.block(128, true);
            uint8_t* tab = h.block(128, false);
            vktResult r = sel % 9 == 5
                              ? vktiQuantFwd8x8_JPEG_16s_C1I(reinterpret_cast<int16_t*>(h.P(blk)), reinterpret_cast<const uint16_t*>(h.P(tab)))
                              : vktiQuantInv8x8_JPEG_16s_C1I(reinterpret_cast<int16_t*>(h.P(blk)), reinterpret_cast<const uint16_t*>(h.P(tab)));
            h.check(r, true);
            break;
        }
        case 7: {  // forward DCT: 8 rows of 8 samples
            const int32_t step = pick_step(in, 8);
            // Eight rows of eight bytes at the chosen step; only a step below 1 makes the call
            // invalid, apart from a null pointer.
            uint8_t* s = h.region(step, 0, 7, 0, 7, 1, false);
            uint8_t* d = h.block(128, true);
            uint8_t* t = h.block(128, false);
            h.check(vktiDCTQuantFwd8x8LS_JPEG_8u16s_C1R(h.P(s), step, reinterpret_cast<int16_t*>(h.P(d)), reinterpret_cast<const uint16_t*>(h.P(t))), step >= 1);
            break;
        }
        default: {  // inverse DCT
            const int32_t step = pick_step(in, 8);
            uint8_t* s = h.block(128, false);
            uint8_t* d = h.region(step, 0, 7, 0, 7, 1, true, 0, 7, 0, 7);
            uint8_t* t = h.block(128, false);
            if (in.u8() & 1)  // real tables keep entries within 0..255
                for (int i = 0; i < 128; i += 2) t[i + 1] = 0;
            // The table was edited after its snapshot was taken. Without a new one, check() would
            // blame the call for changing a source.
            h.resnap();
            h.check(vktiDCTQuantInv8x8LS_JPEG_16s8u_C1R(reinterpret_cast<const int16_t*>(h.P(s)), h.P(d), step, reinterpret_cast<const uint16_t*>(h.P(t))), step >= 1);
            break;
        }
    }
    return 0;
}
