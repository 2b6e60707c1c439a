// Coefficient comparison of a decoded or encoded frame with libjpeg's.
#ifndef VKT_TESTS_TOOLS_COEF_COMPARE_H
#define VKT_TESTS_TOOLS_COEF_COMPARE_H

#include <gtest/gtest.h>

#include "codec.h"
#include "jpeg_peer.h"

// Checks header fields, then component layout, then quantizers, then coefficients. The fatal
// ASSERTs come first because the block loops index both sides by one count, which is valid only
// once the dimensions agree.
inline void expect_same_coefficients(const vktc::Frame& f, const peer::Coefs& p) {
    ASSERT_EQ(f.width, p.width);
    ASSERT_EQ(f.height, p.height);
    ASSERT_EQ(f.progressive, p.progressive);
    ASSERT_EQ(f.comps.size(), p.comps.size());
    for (size_t c = 0; c < f.comps.size(); ++c) {
        const vktc::Component& a = f.comps[c];
        const peer::Comp& b = p.comps[c];
        ASSERT_EQ(a.id, b.id);
        ASSERT_EQ(a.h, b.h);
        ASSERT_EQ(a.v, b.v);
        ASSERT_EQ(a.blocksWide, b.blocksWide);
        ASSERT_EQ(a.blocksHigh, b.blocksHigh);
        // Each side picks the table by its own component's tq. qtRaw is read in file order k, the
        // peer's table at kZigzag[k].
        for (int k = 0; k < 64; ++k)
            ASSERT_EQ(f.qtRaw[a.tq][k], p.qt[b.tq][vktc::kZigzag[k]]) << "quantizer " << k;
        // Counts each mismatch, but prints only the first three per component.
        size_t diffs = 0;
        for (int by = 0; by < a.blocksHigh; ++by)
            for (int bx = 0; bx < a.blocksWide; ++bx) {
                const int16_t* x = a.block(bx, by);
                const int16_t* y = &b.coef[(size_t(by) * b.blocksWide + bx) * 64];
                for (int i = 0; i < 64; ++i)
                    if (x[i] != y[i] && diffs++ < 3)
                        ADD_FAILURE() << "component " << c << " block (" << bx << "," << by << ") coef " << i
                                      << ": ours " << x[i] << ", libjpeg " << y[i];
            }
        EXPECT_EQ(diffs, 0u) << "component " << c;
    }
}

#endif
