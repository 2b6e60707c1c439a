// No function changes the caller's floating-point environment: with each of
// the four rounding modes set, and with the exception flags all clear or all
// raised, every family's work leaves the mode and the flags exactly as they
// were, and gives the same bytes as under round-to-nearest.
#include <cfenv>

#include <gtest/gtest.h>

#include "all_families.h"

namespace {

struct Mode {
    int mode;
    const char* name;
};
const Mode kModes[] = {{FE_TONEAREST, "to nearest"},
                       {FE_UPWARD, "upward"},
                       {FE_DOWNWARD, "downward"},
                       {FE_TOWARDZERO, "toward zero"}};

TEST(FloatingPointEnvironment, EveryFamilyKeepsRoundingModeAndFlags) {
    const vkt_all::Shared shared;
    const auto work = vkt_all::all_work();
    std::vector<vkt_all::Bytes> reference;
    ASSERT_EQ(std::fesetround(FE_TONEAREST), 0);
    for (const auto& w : work) reference.push_back(w.second(shared));

    for (const Mode& m : kModes) {
        for (const bool raised : {false, true}) {
            for (size_t i = 0; i < work.size(); ++i) {
                SCOPED_TRACE(work[i].first + std::string(", rounding ") + m.name +
                             (raised ? ", flags raised" : ", flags clear"));
                ASSERT_EQ(std::fesetround(m.mode), 0);
                std::feclearexcept(FE_ALL_EXCEPT);
                if (raised) std::feraiseexcept(FE_ALL_EXCEPT);
                const int flagsBefore = std::fetestexcept(FE_ALL_EXCEPT);
                const vkt_all::Bytes got = work[i].second(shared);
                const int modeAfter = std::fegetround();
                const int flagsAfter = std::fetestexcept(FE_ALL_EXCEPT);
                std::fesetround(FE_TONEAREST);
                std::feclearexcept(FE_ALL_EXCEPT);
                EXPECT_EQ(modeAfter, m.mode);
                EXPECT_EQ(flagsAfter, flagsBefore);
                EXPECT_TRUE(got == reference[i]) << "output differs from the round-to-nearest run";
            }
        }
    }
}

// The one place the library computes in floating point: reciprocals of a
// table with every quantizer 1..255 (each quotient inexact but for powers of
// two), under each rounding mode.
TEST(FloatingPointEnvironment, ReciprocalTablesUnderEveryRoundingMode) {
    for (const Mode& m : kModes) {
        SCOPED_TRACE(m.name);
        for (int base : {1, 65, 129, 192}) {
            uint8_t raw[64];
            for (int k = 0; k < 64; ++k) raw[k] = static_cast<uint8_t>(base + k);
            uint16_t fwd[64];
            ASSERT_EQ(std::fesetround(m.mode), 0);
            std::feclearexcept(FE_ALL_EXCEPT);
            const vktResult r = vktiQuantFwdTableInit_JPEG_8u16u(raw, fwd);
            const int modeAfter = std::fegetround();
            const int flags = std::fetestexcept(FE_ALL_EXCEPT);
            std::fesetround(FE_TONEAREST);
            EXPECT_EQ(r, vktOk);
            EXPECT_EQ(modeAfter, m.mode);
            EXPECT_EQ(flags, 0);
            // Natural position ZZ[k] holds round(32768 / raw[k]); the sum over
            // all positions does not depend on the order.
            long sum = 0, want = 0;
            for (int k = 0; k < 64; ++k) {
                sum += fwd[k];
                want += (32768 + raw[k] / 2) / raw[k];
            }
            EXPECT_EQ(sum, want);
        }
    }
}

}  // namespace
