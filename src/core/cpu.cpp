#include "core/cpu.h"

#if VKT_X86
#include <cpuid.h>
#endif

namespace vkt {
namespace {

unsigned detect() {
    unsigned isa = kIsaNone;
#if VKT_X86
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(0, &a, &b, &c, &d)) return isa;
    const unsigned maxLeaf = a;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return isa;
    if (d & (1u << 26)) isa |= kIsaSSE2;
    const bool osxsave = (c & (1u << 27)) != 0;
    const bool avx = (c & (1u << 28)) != 0;
    // Scalar bit-manipulation extensions: no OS state involved.
    if (maxLeaf >= 7) {
        __cpuid_count(7, 0, a, b, c, d);
        if (b & (1u << 8)) isa |= kIsaBMI2;
    }
    if (__get_cpuid(0x80000001u, &a, &b, &c, &d) && (c & (1u << 5))) isa |= kIsaLZCNT;
    if (!(isa & kIsaSSE2) || !osxsave || !avx || maxLeaf < 7) return isa;
    // The OS must save the YMM state (XCR0 bits 1 and 2), not only the CPU
    // offer the instructions.
    unsigned xlo = 0, xhi = 0;
    __asm__ volatile("xgetbv" : "=a"(xlo), "=d"(xhi) : "c"(0));
    if ((xlo & 0x6u) != 0x6u) return isa;
    __cpuid_count(7, 0, a, b, c, d);
    if (!(b & (1u << 5))) return isa;
    isa |= kIsaAVX2;
    // AVX-512: F (leaf 7 EBX bit 16), BW (bit 30) and VL (bit 31), and the OS
    // saving the opmask registers and both halves of the ZMM state (XCR0
    // bits 5, 6 and 7) besides the YMM state.
    const unsigned f = 1u << 16, bw = 1u << 30, vl = 1u << 31;
    if ((b & (f | bw | vl)) == (f | bw | vl) && (xlo & 0xE6u) == 0xE6u) isa |= kIsaAVX512;
#endif
#if VKT_ARM64
    isa |= kIsaNEON;
#endif
    return isa;
}

}  // namespace

unsigned cpu_isa() {
    static const unsigned isa = detect();
    return isa;
}

}  // namespace vkt
