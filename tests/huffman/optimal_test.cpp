// Optimal raw tables from symbol counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <queue>
#include <random>
#include <vector>

#include "common/harness.h"
#include "vkt/huffman_encode.h"

namespace {

struct Result {
    vktResult status;
    std::vector<int> bits;   // BITS[1..16]
    std::vector<int> vals;   // as many as the BITS add up to
    bool valsTailUntouched;  // vals past that count still hold the fill
};

Result run(const std::vector<int32_t>& freq) {
    vkt_test::Guarded bits(16), vals(256);
    Result r;
    r.status = vktiEncodeHuffmanRawTableInit_JPEG_8u(freq.data(), bits.data(), vals.data());
    int total = 0;
    if (r.status == vktOk) {
        for (int i = 0; i < 16; ++i) {
            r.bits.push_back(bits.data()[i]);
            total += bits.data()[i];
        }
        for (int i = 0; i < total; ++i) r.vals.push_back(vals.data()[i]);
    } else {
        EXPECT_TRUE(bits.untouched());
        EXPECT_TRUE(vals.untouched());
    }
    r.valsTailUntouched = true;
    for (int i = total; i < 256; ++i)
        if (vals.data()[i] != vkt_test::Guarded::kFill) r.valsTailUntouched = false;
    EXPECT_TRUE(bits.guards_intact());
    EXPECT_TRUE(vals.guards_intact());
    return r;
}

std::vector<int32_t> counts(std::initializer_list<std::pair<int, int32_t>> nz) {
    std::vector<int32_t> f(256, 0);
    for (auto& p : nz) f[static_cast<size_t>(p.first)] = p.second;
    return f;
}

std::vector<int> bits_of(std::initializer_list<int> b) {
    std::vector<int> v(b);
    v.resize(16, 0);
    return v;
}

TEST(EncodeOptimal, WorkedExamples) {
    for (int s : {0, 77, 255}) {  // a single symbol: one code of length 1
        const Result r = run(counts({{s, 5}}));
        ASSERT_EQ(r.status, vktOk);
        EXPECT_EQ(r.bits, bits_of({1}));
        EXPECT_EQ(r.vals, std::vector<int>{s});
        EXPECT_TRUE(r.valsTailUntouched);
    }
    {  // an equal pair: the smaller-numbered symbol gets the shorter code
        const Result r = run(counts({{7, 10}, {3, 10}}));
        ASSERT_EQ(r.status, vktOk);
        EXPECT_EQ(r.bits, bits_of({1, 1}));
        EXPECT_EQ(r.vals, (std::vector<int>{3, 7}));
    }
    {  // 30 Fibonacci counts: lengths far above 16, limited
        std::vector<int32_t> f(256, 0);
        int32_t a = 1, b = 1;
        for (int i = 0; i < 30; ++i) {
            f[static_cast<size_t>(i)] = a;
            const int32_t c = a + b;
            a = b;
            b = c;
        }
        const Result r = run(f);
        ASSERT_EQ(r.status, vktOk);
        EXPECT_EQ(r.bits, (std::vector<int>{0, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 1}));
        ASSERT_EQ(r.vals.size(), 30u);
        EXPECT_EQ(std::vector<int>(r.vals.begin(), r.vals.begin() + 4),
                  (std::vector<int>{28, 29, 26, 27}));
    }
    {  // all 256 symbols with equal counts
        const Result r = run(std::vector<int32_t>(256, 3));
        ASSERT_EQ(r.status, vktOk);
        EXPECT_EQ(r.bits, bits_of({0, 0, 0, 0, 0, 0, 0, 255, 1}));
        std::vector<int> all(256);
        for (int i = 0; i < 256; ++i) all[static_cast<size_t>(i)] = i;
        EXPECT_EQ(r.vals, all);
    }
    {  // 255 equal counts: 256 codes of length 8 until the reserved point
       // leaves; a DHT byte holds the 255 that remain
        std::vector<int32_t> f(256, 1);
        f[100] = 0;
        const Result r = run(f);
        ASSERT_EQ(r.status, vktOk);
        EXPECT_EQ(r.bits, bits_of({0, 0, 0, 0, 0, 0, 0, 255}));
        ASSERT_EQ(r.vals.size(), 255u);
        EXPECT_EQ(r.vals[99], 99);
        EXPECT_EQ(r.vals[100], 101);
        uint8_t b[16];
        uint8_t v[255];
        for (int i = 0; i < 16; ++i) b[i] = static_cast<uint8_t>(r.bits[static_cast<size_t>(i)]);
        for (int i = 0; i < 255; ++i) v[i] = static_cast<uint8_t>(r.vals[static_cast<size_t>(i)]);
        alignas(32) uint8_t spec[1024];
        EXPECT_EQ(
            vktiEncodeHuffmanSpecInit_JPEG_8u(b, v, reinterpret_cast<vktiEncodeHuffmanSpec*>(spec)),
            vktOk);
    }
}

TEST(EncodeOptimal, EdgesAndErrors) {
    {  // all counts 0: an empty table, no value written
        const Result r = run(std::vector<int32_t>(256, 0));
        ASSERT_EQ(r.status, vktOk);
        EXPECT_EQ(r.bits, bits_of({}));
        EXPECT_TRUE(r.vals.empty());
        EXPECT_TRUE(r.valsTailUntouched);
    }
    {  // totals past the selection bound that cannot merge into one tree
        const Result r =
            run(counts({{1, 600000000}, {2, 600000000}, {3, 600000000}, {4, 600000000}}));
        EXPECT_EQ(r.status, vktErrHuffTable);
        EXPECT_EQ(run(counts({{9, 2000000000}})).status, vktErrHuffTable);
        EXPECT_EQ(run(counts({{9, 1000000001}, {10, 5}})).status, vktErrHuffTable);
    }
    {  // past the bound but still one tree: valid and unchanged
        const Result r = run(counts({{10, 700000000}, {20, 700000000}}));
        ASSERT_EQ(r.status, vktOk);
        EXPECT_EQ(r.bits, bits_of({1, 1}));
        EXPECT_EQ(r.vals, (std::vector<int>{10, 20}));
        const Result one = run(counts({{9, 1000000000}}));  // the bound itself is taken
        ASSERT_EQ(one.status, vktOk);
        EXPECT_EQ(one.bits, bits_of({1}));
    }
    {  // counts that make every merge take the next symbol (1, 1, 3, 4, 7,
       // 11, ...: each one more than the subtree two steps back), 40 of
       // them: a code length near 40, above 32
        std::vector<int32_t> f(256, 0);
        f[0] = 1;
        f[1] = 1;
        int32_t prevT = 0, T = 2;  // subtrees after the merges so far
        for (int i = 1; i < 39; ++i) {
            const int32_t next = T + f[static_cast<size_t>(i)];
            prevT = T;
            T = next;
            f[static_cast<size_t>(i) + 1] = prevT + 1;
        }
        EXPECT_EQ(f[2], 3);
        EXPECT_EQ(f[5], 11);
        EXPECT_EQ(run(f).status, vktErrHuffTable);
        f[39] = 0;  // 38 non-zero counts plus the reserved point still fail
        f[38] = 0;
        f[37] = 0;
        EXPECT_EQ(run(f).status, vktErrHuffTable);
        for (int i = 32; i < 37; ++i) f[static_cast<size_t>(i)] = 0;  // 32 symbols: 31 long
        EXPECT_EQ(run(f).status, vktOk);
    }
    {
        std::vector<int32_t> f(256, 1);
        uint8_t b[16], v[256];
        EXPECT_EQ(vktiEncodeHuffmanRawTableInit_JPEG_8u(nullptr, b, v), vktErrNullPtr);
        EXPECT_EQ(vktiEncodeHuffmanRawTableInit_JPEG_8u(f.data(), nullptr, v), vktErrNullPtr);
        EXPECT_EQ(vktiEncodeHuffmanRawTableInit_JPEG_8u(f.data(), b, nullptr), vktErrNullPtr);
    }
    {  // the input counts are not changed
        std::vector<int32_t> f(256);
        for (int i = 0; i < 256; ++i) f[static_cast<size_t>(i)] = i % 7;
        const std::vector<int32_t> copy = f;
        run(f);
        EXPECT_EQ(f, copy);
    }
}

// Independent optimal cost: the sum of the merged weights of a Huffman tree
// over the counts and the reserved point.
int64_t huffman_cost(const std::vector<int32_t>& f) {
    std::priority_queue<int64_t, std::vector<int64_t>, std::greater<int64_t>> q;
    for (int32_t c : f)
        if (c) q.push(c);
    q.push(1);
    int64_t cost = 0;
    while (q.size() > 1) {
        const int64_t a = q.top();
        q.pop();
        const int64_t b = q.top();
        q.pop();
        cost += a + b;
        q.push(a + b);
    }
    return cost;
}

TEST(EncodeOptimal, RandomCountsGiveValidOptimalTables) {
    std::mt19937 rng(vkt_test::test_seed());
    int checkedOptimal = 0;
    for (int iter = 0; iter < 3000; ++iter) {
        std::vector<int32_t> f(256, 0);
        const int used = 1 + static_cast<int>(rng() % 256);
        const int style = iter % 4;
        for (int i = 0; i < used; ++i) {
            const size_t s = rng() % 256;
            if (style == 0)
                f[s] = 1 + static_cast<int32_t>(rng() % 1000);
            else if (style == 1)
                f[s] = 1 + static_cast<int32_t>(rng() % 3);
            else if (style == 2)
                f[s] = static_cast<int32_t>(1u << (rng() % 24));  // skewed
            else
                f[s] = 1 + static_cast<int32_t>(rng() % 3000000);
        }
        const Result r = run(f);
        ASSERT_EQ(r.status, vktOk) << iter;
        // Every symbol with a count is listed once, by length then value.
        std::vector<int> expectSyms;
        for (int s = 0; s < 256; ++s)
            if (f[static_cast<size_t>(s)]) expectSyms.push_back(s);
        std::vector<int> sorted = r.vals;
        std::sort(sorted.begin(), sorted.end());
        ASSERT_EQ(sorted, expectSyms);
        // Lengths of each listed symbol, a code space with the all-ones code
        // free, and the table builds.
        std::vector<int> len;
        int maxLen = 0;
        double kraft = 0;
        for (int L = 1; L <= 16; ++L)
            for (int i = 0; i < r.bits[static_cast<size_t>(L - 1)]; ++i) {
                len.push_back(L);
                maxLen = L;
                kraft += 1.0 / (1 << L);
            }
        ASSERT_LT(kraft, 1.0);
        uint8_t b[16], v[256];
        for (int i = 0; i < 16; ++i) b[i] = static_cast<uint8_t>(r.bits[static_cast<size_t>(i)]);
        for (size_t i = 0; i < r.vals.size(); ++i) v[i] = static_cast<uint8_t>(r.vals[i]);
        alignas(32) uint8_t spec[1024];
        ASSERT_EQ(
            vktiEncodeHuffmanSpecInit_JPEG_8u(b, v, reinterpret_cast<vktiEncodeHuffmanSpec*>(spec)),
            vktOk);
        // Without limiting (all lengths below 16) the cost, with the reserved
        // point on the longest length, is the optimal one.
        if (maxLen < 16) {
            // Within a length, by increasing symbol value.
            for (size_t i = 1; i < r.vals.size(); ++i) {
                if (len[i] == len[i - 1]) {
                    ASSERT_LT(r.vals[i - 1], r.vals[i]);
                }
            }
            int64_t cost = 0;
            for (size_t i = 0; i < r.vals.size(); ++i)
                cost += int64_t{f[static_cast<size_t>(r.vals[i])]} * len[i];
            // The longest length of a complete tree holds at least two codes,
            // so it still has one after the reserved point left.
            EXPECT_EQ(cost + maxLen, huffman_cost(f)) << iter;
            ++checkedOptimal;
        }
    }
    EXPECT_GT(checkedOptimal, 1000);
}

}  // namespace
