/*
 * Supplies the kernel tests with the ISA masks to loop over, a printable name for each mask, the
 * random seed and the checks of the guard-byte buffer. The masks are built from what cpu_isa()
 * reports, so a test never selects a level the CPU lacks. A Guarded buffer is filled once on
 * construction, and its checks later look for bytes that no longer hold that fill.
 */
#include "common/harness.h"

#include <cstdlib>

#include "core/cpu.h"

namespace vkt_test {

std::vector<unsigned> isa_levels() {
    std::vector<unsigned> levels = {vkt::kIsaNone};
    const unsigned have = vkt::cpu_isa();
    if (have & vkt::kIsaSSE2) levels.push_back(vkt::kIsaSSE2);
    if ((have & vkt::kIsaSSE2) && (have & vkt::kIsaAVX2))
        levels.push_back(vkt::kIsaSSE2 | vkt::kIsaAVX2);
    if (have & vkt::kIsaNEON) levels.push_back(vkt::kIsaNEON);
    // The scalar bit-manipulation extensions on top of AVX2 and on top of
    // AVX-512, the widest level (kernels gated on them are reached only
    // there; the Huffman encoder has a form for each).
    const unsigned bits = have & (vkt::kIsaBMI2 | vkt::kIsaLZCNT);
    // Extends the widest level pushed so far, so this must come after the SSE2, AVX2 and NEON
    // pushes and before AVX-512.
    if (bits) levels.push_back(levels.back() | bits);
    if ((have & vkt::kIsaSSE2) && (have & vkt::kIsaAVX2) && (have & vkt::kIsaAVX512)) {
        const unsigned wide = vkt::kIsaSSE2 | vkt::kIsaAVX2 | vkt::kIsaAVX512;
        levels.push_back(wide);
        if (bits) levels.push_back(wide | bits);
    }
    return levels;
}

std::string isa_name(unsigned isa) {
    std::string name = (isa & vkt::kIsaAVX512) ? "avx512"
                       : (isa & vkt::kIsaAVX2) ? "avx2"
                       : (isa & vkt::kIsaSSE2) ? "sse2"
                       : (isa & vkt::kIsaNEON) ? "neon"
                                               : "c";
    if (isa & vkt::kIsaBMI2) name += "+bmi2";
    if (isa & vkt::kIsaLZCNT) name += "+lzcnt";
    return name;
}

uint32_t test_seed() {
    // Base 0 accepts decimal, 0x hexadecimal and octal; text that is no number gives 0.
    if (const char* s = std::getenv("VKT_TEST_SEED")) return static_cast<uint32_t>(std::strtoul(s, nullptr, 0));
    return 0x5eed1234u;
}

Guarded::Guarded(size_t bytes, size_t misalign, uint8_t fill)
    : store_(bytes + 2 * kGuard + 128, fill), bytes_(bytes), misalign_(misalign % 64), fill_(fill) {
    uintptr_t p = reinterpret_cast<uintptr_t>(store_.data());
    // Rounding up costs at most 63 bytes and the misalignment another 63, together 126 of the 128
    // spare bytes, so a full kGuard always remains behind the usable part.
    uintptr_t aligned = (p + 63) & ~uintptr_t{63};
    base_ = reinterpret_cast<uint8_t*>(aligned);
}

bool Guarded::guards_intact() const {
    const uint8_t* lo = store_.data();
    const uint8_t* start = data();
    const uint8_t* end = start + bytes_;
    const uint8_t* hi = store_.data() + store_.size();
    // Scans from the very start of the store, so the alignment slack is checked along with the
    // guard.
    for (const uint8_t* p = lo; p < start; ++p)
        if (*p != fill_) return false;
    for (const uint8_t* p = end; p < hi; ++p)
        if (*p != fill_) return false;
    return true;
}

bool Guarded::untouched() const {
    const uint8_t* p = data();
    for (size_t i = 0; i < bytes_; ++i)
        if (p[i] != fill_) return false;
    return true;
}

}  // namespace vkt_test
