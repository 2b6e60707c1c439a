// Helpers for the benchmarks: the instruction-set levels of this CPU, to
// register one benchmark per form of a kernel.
#ifndef VKT_BENCH_COMMON_H
#define VKT_BENCH_COMMON_H

#include <string>
#include <vector>

#include "core/cpu.h"

namespace vkt_bench {

struct Level {
    unsigned isa;
    const char* name;
};

inline std::vector<Level> levels() {
    std::vector<Level> v = {{vkt::kIsaNone, "c"}};
    const unsigned have = vkt::cpu_isa();
    if (have & vkt::kIsaSSE2) v.push_back({vkt::kIsaSSE2, "sse2"});
    if ((have & vkt::kIsaSSE2) && (have & vkt::kIsaAVX2))
        v.push_back({vkt::kIsaSSE2 | vkt::kIsaAVX2, "avx2"});
    if ((have & vkt::kIsaSSE2) && (have & vkt::kIsaAVX2) && (have & vkt::kIsaAVX512))
        v.push_back({vkt::kIsaSSE2 | vkt::kIsaAVX2 | vkt::kIsaAVX512, "avx512"});
    if (have & vkt::kIsaNEON) v.push_back({vkt::kIsaNEON, "neon"});
    return v;
}

}  // namespace vkt_bench

#endif
