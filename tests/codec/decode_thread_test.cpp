// Decoding on several threads gives the pixels of one thread, byte for
// byte, for every kind of file: sampling, progressive, restart intervals
// (entropy-decoded in parallel), and damaged restart structures (where the
// parallel decoding must fall back to one decoder); rows by callback too.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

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

void expect_same_for_every_thread_count(const std::vector<uint8_t>& jpg, int format) {
    const dtest::Decoded one = decode(jpg, format, 1);
    ASSERT_GE(one.status, 0) << one.message;
    dtest::expect_same_as_one_thread(one, jpg, format, {2, 3, 4, 0});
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
    // Tall pictures: many bands of several rows each, so that the threads'
    // coefficient buffers are handed back and taken again, with intervals
    // of whole rows and intervals that end inside rows.
    for (const char* k : {"-restart 1", "-restart 5B", "-restart 2 -sample 1x1", "-restart 13B -sample 2x1"}) {
        SCOPED_TRACE(k);
        expect_same_for_every_thread_count(cjpeg(k, 96, 1000), VKTC_PF_RGB);
    }
}

// Two damaged intervals next to each other, each giving a message of its
// own: the message is that of the first in the file on every thread count,
// though a thread decodes the intervals of a unit of rows out of file order
// (its first and last rows before the others). The pairs cover the middle
// and the last rows of the units at two, three and four threads.
TEST(DecodeThreads, FirstDamageInTheFileGivesTheMessage) {
    const std::vector<uint8_t> jpg = cjpeg("-restart 1 -sample 2x2", 96, 640);
    const std::vector<size_t> rst = restart_markers(jpg);
    ASSERT_GT(rst.size(), 12u);
    // Bytes of no use before the marker that ends interval i: "n extraneous bytes".
    auto junk = [&](std::vector<uint8_t> d, std::vector<std::pair<int, int>> at) {
        std::sort(at.rbegin(), at.rend());   // from the end, so that the offsets hold
        for (const auto& a : at) d.insert(d.begin() + long(rst[size_t(a.first)]), size_t(a.second), 0x3C);
        return d;
    };
    for (int i : {1, 2, 5, 6}) {
        SCOPED_TRACE("intervals " + std::to_string(i) + " and " + std::to_string(i + 1));
        const dtest::Decoded a = decode(junk(jpg, {{i, 3}}), VKTC_PF_RGB), b = decode(junk(jpg, {{i + 1, 5}}), VKTC_PF_RGB);
        ASSERT_EQ(a.status, VKTC_WARNING);
        ASSERT_EQ(b.status, VKTC_WARNING);
        ASSERT_NE(a.message, b.message);
        const std::vector<uint8_t> both = junk(jpg, {{i, 3}, {i + 1, 5}});
        EXPECT_EQ(decode(both, VKTC_PF_RGB).message, a.message);
        expect_same_for_every_thread_count(both, VKTC_PF_RGB);
    }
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

// A context keeps its worker threads from one image to the next: one
// context used from several threads one after the other, with thread
// counts going up and down and files of each threaded kind, gives the
// pixels of one thread every time.
TEST(DecodeThreads, OneContextFromThreadAfterThread) {
    const std::vector<std::vector<uint8_t>> files = {cjpeg("-restart 1", 96, 400), cjpeg("-sample 2x2", 96, 400),
                                                     cjpeg("-progressive", 96, 400)};
    std::vector<dtest::Decoded> one;
    for (const auto& f : files) one.push_back(decode(f, VKTC_PF_RGB, 1));
    vktcDecoder* dec = vktcDecoderCreate();
    for (int t : {4, 2, 3, 4, 1, 4}) {
        for (size_t i = 0; i < files.size(); ++i) {
            SCOPED_TRACE("threads " + std::to_string(t) + ", file " + std::to_string(i));
            std::vector<uint8_t> px(one[i].pixels.size(), 0);
            int status = -100;
            std::thread th([&] {
                vktcDecoderSet(dec, VKTC_THREADS, t);
                vktcDecoderSetSource(dec, files[i].data(), files[i].size());
                status = vktcDecoderDecodeImage(dec, VKTC_PF_RGB, px.data(), 0);
            });
            th.join();
            EXPECT_EQ(status, one[i].status);
            EXPECT_TRUE(px == one[i].pixels) << "pixels differ";
        }
    }
    vktcDecoderDestroy(dec);
}

}  // namespace
