// Down- and up-sampling with source and destination extents, steps and
// samples from the input. The source block holds exactly what the
// destination extent reads (border included for up-sampling); the source
// extent is validated only, so a call that reads by it shows up as a stray
// access. A source extent that covers every read (border included) must be
// accepted, a smaller one refused with vktErrSize.
#include <algorithm>

#include "kernel_harness.h"

using namespace vkt_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in(data, size);
    const uint8_t sel = in.u8();
    Harness h(in, size * 6007u + sel);
    const int which = sel % 4;  // down H2V1, down H2V2, up H2V1, up H2V2
    const bool down = which < 2, v2 = which & 1;
    vktiExtent dsz{pick_extent(in, 80), pick_extent(in, 10)};
    const int64_t W = dsz.width > 0 ? dsz.width : 1, H = dsz.height > 0 ? dsz.height : 1;
    // The source extent that goes with this destination, or one from the input.
    // For up-sampling the smallest one: the border holds the last column (and
    // row) that an odd destination extent reads.
    vktiExtent natural = down ? vktiExtent{dsz.width * 2, v2 ? dsz.height * 2 : dsz.height}
                              : vktiExtent{std::max(1, dsz.width / 2),
                                           v2 ? std::max(1, dsz.height / 2) : dsz.height};
    const uint8_t ss = in.u8();
    vktiExtent ssz = natural;
    if (ss & 1) ssz.width = pick_extent(in, 170);
    if (ss & 2) ssz.height = pick_extent(in, 22);
    const int32_t sStep = pick_step(in, static_cast<int32_t>(down ? 2 * W : W / 2 + 2));
    const int32_t dStep = pick_step(in, dsz.width);

    const uint8_t* s;
    if (down) s = h.region(sStep, 0, v2 ? 2 * H - 1 : H - 1, 0, 2 * W - 1, 1, false);
    else s = h.region(sStep, v2 ? -1 : 0, v2 ? H / 2 : H - 1, -1, W / 2, 1, false);
    uint8_t* d = h.region(dStep, 0, H - 1, 0, W - 1, 1, true, 0, H - 1, 0, W - 1);
    s = h.P(s);
    d = h.P(d);
    vktResult r;
    switch (which) {
        case 0: r = vktiSampleDownH2V1_JPEG_8u_C1R(s, sStep, ssz, d, dStep, dsz); break;
        case 1: r = vktiSampleDownH2V2_JPEG_8u_C1R(s, sStep, ssz, d, dStep, dsz); break;
        case 2: r = vktiSampleUpH2V1_JPEG_8u_C1R(s, sStep, ssz, d, dStep, dsz); break;
        default: r = vktiSampleUpH2V2_JPEG_8u_C1R(s, sStep, ssz, d, dStep, dsz); break;
    }
    const bool argsOk = sStep >= 1 && dStep >= 1 && dsz.width >= 1 && dsz.height >= 1 &&
                        ssz.width >= 1 && ssz.height >= 1;
    // Exactly the extents that fall short of the reads are refused.
    const bool tooSmall = down ? (ssz.width < 2 * W || ssz.height < (v2 ? 2 * H : H))
                               : (ssz.width < W / 2 || ssz.height < (v2 ? H / 2 : H));
    if (argsOk && tooSmall) {
        if (!h.nulled()) FUZZ_CHECK(r == vktErrSize);
        h.check(r, false);  // a refused source extent changes nothing
    } else {
        h.check(r, argsOk);
    }
    return 0;
}
