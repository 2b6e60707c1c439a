// Decoding on several threads gives the pixels of one thread, byte for
// byte, for every kind of file: sampling, progressive, restart intervals
// (entropy-decoded in parallel), and damaged restart structures (where the
// parallel decoding must fall back to one decoder); rows by callback too.
#include <gtest/gtest.h>

#include <algorithm>

#include "decode_test_util.h"

namespace {

using dtest::cjpeg;
using dtest::decode;

std::vector<size_t> restart_markers(const std::vector<uint8_t>& d) {
    std::vector<size_t> at;
    for (size_t i = 2; i + 1 < d.size(); ++i)
        if (d[i] == 0xFF && d[i + 1] >= 0xD0 && d[i + 1] <= 0xD7) at.push_back(i);
    return at;
}

int append(void* user, const uint8_t* rows, size_t pitch, int, int count) {
    auto* v = static_cast<std::vector<uint8_t>*>(user);
    v->insert(v->end(), rows, rows + pitch * size_t(count));
    return 0;
}

void expect_same_for_every_thread_count(const std::vector<uint8_t>& jpg, int format) {
    const dtest::Decoded one = decode(jpg, format, 1);
    ASSERT_GE(one.status, 0) << one.message;
    for (int t : {2, 3, 4, 0}) {
        SCOPED_TRACE("threads " + std::to_string(t));
        const dtest::Decoded d = decode(jpg, format, t);
        EXPECT_EQ(d.status, one.status);
        EXPECT_EQ(d.message, one.message);
        EXPECT_TRUE(d.pixels == one.pixels) << "pixels differ";
    }
    vktcDecoder* dec = vktcDecoderCreate();
    vktcDecoderSet(dec, VKTC_THREADS, 3);
    vktcDecoderSetSource(dec, jpg.data(), jpg.size());
    std::vector<uint8_t> rows;
    EXPECT_EQ(vktcDecoderDecodeRows(dec, format, append, &rows), one.status);
    EXPECT_TRUE(rows == one.pixels) << "rows by callback differ";
    vktcDecoderDestroy(dec);
}

TEST(DecodeThreads, SamePixelsForEveryThreadCount) {
    const char* kinds[] = {"-sample 2x2",           "-sample 1x1 -quality 95", "-sample 2x1", "-sample 1x2",
                           "-sample 2x2,1x2,2x1",   "-progressive",            "-restart 1",  "-restart 7B -sample 1x1",
                           "-restart 300B",         "-progressive -restart 2"};
    for (const char* k : kinds) {
        SCOPED_TRACE(k);
        expect_same_for_every_thread_count(cjpeg(k, 301, 211), VKTC_PF_RGB);
    }
    expect_same_for_every_thread_count(cjpeg("-restart 2B -sample 2x2", 150, 140, 1), VKTC_PF_GRAY);
    expect_same_for_every_thread_count(cjpeg("-restart 3", 150, 140, 1), VKTC_PF_RGBX);
}

TEST(DecodeThreads, DamagedRestartStructuresDecodeAlikeOnEveryThreadCount) {
    const std::vector<uint8_t> jpg = cjpeg("-restart 1 -sample 2x2", 257, 300);
    const std::vector<size_t> rst = restart_markers(jpg);
    ASSERT_GT(rst.size(), 10u);
    std::vector<std::vector<uint8_t>> bad;
    bad.emplace_back(jpg.begin(), jpg.begin() + long(rst[9]));          // cut
    bad.push_back(jpg);
    bad.back().erase(bad.back().begin() + long(rst[5]), bad.back().begin() + long(rst[5] + 2));  // marker removed
    bad.push_back(jpg);
    std::swap(bad.back()[rst[3] + 1], bad.back()[rst[4] + 1]);          // markers swapped
    bad.push_back(jpg);
    for (size_t i = rst[7] + 5; i < rst[7] + 25; ++i) bad.back()[i] ^= 0x5A;  // bytes changed
    if (bad.back()[rst[7] + 25] == 0xFF) bad.back()[rst[7] + 25] = 0;
    for (const auto& b : bad) {
        expect_same_for_every_thread_count(b, VKTC_PF_RGB);
        // Strict mode: the same error for every count, nothing delivered.
        const dtest::Decoded s1 = decode(b, VKTC_PF_RGB, 1, true), s4 = decode(b, VKTC_PF_RGB, 4, true);
        EXPECT_EQ(s1.status, s4.status);
        EXPECT_EQ(s1.message, s4.message);
        EXPECT_TRUE(s4.pixels == s1.pixels);
    }
}

}  // namespace
