// A test image for the whole-image functions: exact-size heap source planes
// (so that the sanitizer build catches any read past the region) and
// destination planes with guard bytes and gaps between rows.
#ifndef VKT_TESTS_COLOR_IMAGE_H
#define VKT_TESTS_COLOR_IMAGE_H

#include <memory>
#include <vector>

#include "color_rules.h"
#include "common/harness.h"

namespace color_test {

// src and dst own the planes; sp and dp are the pointers to them that run() passes on. A test
// calls set() for its pixels, then run(), then reads out(). Width and height must be at least 1,
// since the sizes are computed from h - 1 as size_t.
struct Image {
    Fn f;
    int w, h, sstep, dstep;
    std::vector<std::unique_ptr<uint8_t[]>> src;
    std::vector<std::unique_ptr<vkt_test::Guarded>> dst;
    const uint8_t* sp[4] = {};
    uint8_t* dp[4] = {};

    Image(Fn fn, int width, int height, int sgap = 0, int dgap = 0, size_t misalign = 0)
        : f(fn), w(width), h(height) {
        const FnInfo& in = info(f);
        sstep = w * in.src_ch + sgap;
        dstep = w * in.dst_ch + dgap;
        // The last row has no gap behind it: 2 rows of 4 pixels of 3 bytes with a gap of 5 need 17
        // + 12 = 29 bytes. A read past the last pixel thus leaves the allocation.
        const size_t sbytes = static_cast<size_t>(h - 1) * sstep + static_cast<size_t>(w) * in.src_ch;
        const size_t dbytes = static_cast<size_t>(h - 1) * dstep + static_cast<size_t>(w) * in.dst_ch;
        for (int p = 0; p < in.src_planes; ++p) {
            src.emplace_back(new uint8_t[sbytes]);
            std::memset(src.back().get(), 0x5A, sbytes);
            sp[p] = src.back().get();
        }
        for (int p = 0; p < in.dst_planes; ++p) {
            // The planes get different values, misalign, misalign + 7 and so on, so that code
            // relying on a common alignment shows up.
            dst.emplace_back(new vkt_test::Guarded(dbytes, misalign + 7 * static_cast<size_t>(p)));
            dp[p] = dst.back()->data();
        }
    }
    // With one source plane the channels lie side by side, otherwise channel c lies in plane c.
    // Values beyond info(f).channels are ignored, so a caller can pass four in any case.
    void set(int x, int y, const std::array<int, 4>& v) {
        const FnInfo& in = info(f);
        for (int c = 0; c < in.channels; ++c) {
            if (in.src_planes == 1)
                src[0][static_cast<size_t>(y) * sstep + in.src_ch * x + c] = static_cast<uint8_t>(v[c]);
            else
                src[c][static_cast<size_t>(y) * sstep + x] = static_cast<uint8_t>(v[c]);
        }
    }
    std::array<int, 4> in(int x, int y) const {
        const FnInfo& i = info(f);
        std::array<int, 4> v{};
        for (int c = 0; c < i.channels; ++c)
            v[c] = i.src_planes == 1 ? src[0][static_cast<size_t>(y) * sstep + i.src_ch * x + c]
                                     : src[c][static_cast<size_t>(y) * sstep + x];
        return v;
    }
    int out(int x, int y, int c) const {
        const FnInfo& i = info(f);
        return i.dst_planes == 1 ? dp[0][static_cast<size_t>(y) * dstep + i.dst_ch * x + c]
                                 : dp[c][static_cast<size_t>(y) * dstep + x];
    }
    vktResult run() { return call(f, sp, sstep, dp, dstep, {w, h}); }
    // Guards intact and the bytes after each row's end untouched.
    bool outside_untouched() const {
        const FnInfo& i = info(f);
        for (const auto& g : dst) {
            if (!g->guards_intact()) return false;
            // Leaves out the last row, which has no gap in the buffer; the guards cover what
            // follows it.
            for (int y = 0; y + 1 < h; ++y)
                for (int b = w * i.dst_ch; b < dstep; ++b)
                    if (g->data()[static_cast<size_t>(y) * dstep + b] != vkt_test::Guarded::kFill) return false;
        }
        return true;
    }
};

}  // namespace color_test

#endif
