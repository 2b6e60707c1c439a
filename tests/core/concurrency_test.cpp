// Many threads run the whole library at once: Huffman encoding and decoding
// of every scan kind with table objects shared by all threads (one of them
// from ...InitAlloc) and private state objects, statistics and table
// generation, quantization and the transforms, colour conversion, sampling
// and the wavelet, all reading shared read-only inputs. Every thread's output
// equals the single-threaded reference. Under ThreadSanitizer (scripts/tsan.sh)
// this also shows that no call writes shared memory.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "all_families.h"

namespace {

TEST(Concurrency, ThreadsShareTablesAndInputs) {
    const vkt_all::Shared shared;
    const auto work = vkt_all::all_work();
    std::vector<vkt_all::Bytes> reference;
    for (const auto& w : work) reference.push_back(w.second(shared));

    const unsigned kThreads = 8;
    const int kRounds = 25;
    std::atomic<int> mismatches{0};
    std::vector<std::atomic<int>> perWork(work.size());
    std::atomic<unsigned> ready{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < kThreads) std::this_thread::yield();
            for (int round = 0; round < kRounds; ++round) {
                // Each thread walks the work in its own order, so that
                // different families overlap.
                for (size_t j = 0; j < work.size(); ++j) {
                    const size_t i = (j + t * 3 + static_cast<size_t>(round)) % work.size();
                    if (work[i].second(shared) != reference[i]) {
                        mismatches.fetch_add(1);
                        perWork[i].fetch_add(1);
                    }
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(mismatches.load(), 0);
    for (size_t i = 0; i < work.size(); ++i) EXPECT_EQ(perWork[i].load(), 0) << work[i].first;
}

}  // namespace
