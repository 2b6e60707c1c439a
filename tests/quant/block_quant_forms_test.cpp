// Every form of the block quantization kernels against the scalar form, at
// every instruction-set level this CPU runs: random and extreme coefficients
// and table entries (ties, saturation both ways, zero and full-scale
// entries), with the block and the table at every 16-bit-aligned address
// residue modulo 64 (blocks and tables are arrays of 16-bit elements).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>

#include "common/harness.h"
#include "core/cpu.h"
#include "quant/block_quant.h"

using vkt_test::Guarded;

namespace {

const int16_t kExtremeCoef[] = {-32768, -32767, -16384, -3, -2, -1, 0, 1, 2, 3, 16383, 16384, 32766, 32767};
const uint16_t kExtremeEntry[] = {0, 1, 2, 3, 16384, 16385, 32767, 32768, 32769, 65534, 65535};

void fill_block(std::mt19937& rng, Guarded& b, int kind) {
    for (size_t i = 0; i < 64; ++i) {
        int16_t v;
        if (kind == 0) v = static_cast<int16_t>(rng());
        else if (kind == 1) v = kExtremeCoef[rng() % (sizeof kExtremeCoef / sizeof kExtremeCoef[0])];
        else v = static_cast<int16_t>(static_cast<int>(rng() % 512) - 256);
        b.set<int16_t>(i, v);
    }
}

void fill_table(std::mt19937& rng, Guarded& t, int kind) {
    for (size_t i = 0; i < 64; ++i) {
        uint16_t v;
        if (kind == 0) v = static_cast<uint16_t>(rng());
        else if (kind == 1) v = kExtremeEntry[rng() % (sizeof kExtremeEntry / sizeof kExtremeEntry[0])];
        else v = static_cast<uint16_t>(1 << (rng() % 16));  // powers of two: exact ties
        t.set<uint16_t>(i, v);
    }
}

TEST(BlockQuantForms, EveryLevelMatchesScalar) {
    std::mt19937 rng(vkt_test::test_seed());
    const vkt::BlockQuantKernels ref = vkt::select_block_quant(vkt::kIsaNone);
    for (unsigned isa : vkt_test::isa_levels()) {
        SCOPED_TRACE(vkt_test::isa_name(isa));
        const vkt::BlockQuantKernels k = vkt::select_block_quant(isa);
        for (int trial = 0; trial < 600; ++trial) {
            const size_t rb = 2 * static_cast<size_t>(trial % 32), rt = 2 * static_cast<size_t>((trial / 32) % 32);
            Guarded table(128, rt), a(128, rb), b(128, rb);
            fill_table(rng, table, trial % 3);
            fill_block(rng, a, (trial / 3) % 3);
            std::memcpy(b.data(), a.data(), 128);
            const bool fwd = (trial & 1) != 0;
            (fwd ? ref.fwd : ref.inv)(a.as<int16_t>(), table.as<uint16_t>());
            (fwd ? k.fwd : k.inv)(b.as<int16_t>(), table.as<uint16_t>());
            for (size_t i = 0; i < 64; ++i)
                ASSERT_EQ(b.get<int16_t>(i), a.get<int16_t>(i))
                    << (fwd ? "fwd" : "inv") << " coefficient " << i << " trial " << trial << " seed "
                    << vkt_test::test_seed();
            ASSERT_TRUE(b.guards_intact());
            ASSERT_TRUE(table.guards_intact());
        }
    }
}

}  // namespace
