// Run-time choice of instruction sets.
//
// Each family keeps a table of kernel pointers, filled once from the CPU's
// features by a select function that starts with the plain scalar forms and
// upgrades one level at a time. Tests call the same select functions with a
// restricted mask to reach every form.
#ifndef VKT_SRC_CORE_CPU_H
#define VKT_SRC_CORE_CPU_H

namespace vkt {

enum IsaBits : unsigned {
    kIsaNone = 0,
    kIsaSSE2 = 1u << 0,
    kIsaAVX2 = 1u << 1,
    kIsaBMI2 = 1u << 2,   // BMI2 (shlx, shrx, bzhi, ...): CPUID leaf 7 EBX bit 8
    kIsaLZCNT = 1u << 3,  // LZCNT: CPUID leaf 0x80000001 ECX bit 5
    // AVX-512 F, BW and VL together (the forms use all three), with the OS
    // saving the opmask and ZMM state. Reported only together with AVX2.
    kIsaAVX512 = 1u << 4,
    // aarch64 Advanced SIMD. Part of the base architecture, so always set
    // there; on aarch64 it takes the place of the x86 vector levels.
    kIsaNEON = 1u << 8,
};

// The instruction sets this CPU and its OS support (CPUID and, for AVX2 and
// AVX-512, XCR0), detected on first use. Never more than the build was compiled for.
// BMI2 and LZCNT are reported independently of the vector levels.
unsigned cpu_isa();

}  // namespace vkt

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64)
#define VKT_X86 1
#else
#define VKT_X86 0
#endif

#if defined(__aarch64__)
#define VKT_ARM64 1
#else
#define VKT_ARM64 0
#endif

#endif
