// Block quantization and dequantization in place: argument checks, then the
// kernel chosen for this CPU.
#include "quant/block_quant.h"

#include <cstdint>

#include "core/cpu.h"
#include "core/primitives.h"
#include "vkt/quant.h"

namespace vkt {

// The shared primitives with their checks already passed: they cannot fail.
void block_quant_fwd_c(int16_t* block, const uint16_t* table) { vktMulScale_16u16s(table, block, block, 64, 15); }
void block_quant_inv_c(int16_t* block, const uint16_t* table) { vktMul_16s_I(table, block, 64); }

// Each tier is reached only if the one below it is present: isa bits with AVX2 but not SSE2 still
// get the scalar pair. fwd and inv are replaced together, so both come from the same tier.
BlockQuantKernels select_block_quant(unsigned isa) {
    BlockQuantKernels k = {block_quant_fwd_c, block_quant_inv_c};
#if VKT_ARM64
    if (!(isa & kIsaNEON)) return k;
    k = {block_quant_fwd_neon, block_quant_inv_neon};
#elif VKT_X86
    if (!(isa & kIsaSSE2)) return k;
    k = {block_quant_fwd_sse2, block_quant_inv_sse2};
    if (!(isa & kIsaAVX2)) return k;
    k = {block_quant_fwd_avx2, block_quant_inv_avx2};
    if (!(isa & kIsaAVX512)) return k;
    k = {block_quant_fwd_avx512, block_quant_inv_avx512};
#else
    (void)isa;
#endif
    return k;
}

const BlockQuantKernels& block_quant_kernels() {
    // The function-local static runs cpu_isa() and the selection on the first call only, and C++11
    // makes that initialisation thread-safe. Callers may keep the reference for the life of the
    // program.
    static const BlockQuantKernels k = select_block_quant(cpu_isa());
    return k;
}

}  // namespace vkt

extern "C" {

VKT_API vktResult vktiQuantFwd8x8_JPEG_16s_C1I(int16_t* block, const uint16_t* fwdTable) {
    // The kernels return void and dereference both pointers unchecked, so this test must come
    // first; on an error the block is left unmodified.
    if (!fwdTable || !block) return vktErrNullPtr;
    vkt::block_quant_kernels().fwd(block, fwdTable);
    return vktOk;
}

VKT_API vktResult vktiQuantInv8x8_JPEG_16s_C1I(int16_t* block, const uint16_t* invTable) {
    if (!invTable || !block) return vktErrNullPtr;
    vkt::block_quant_kernels().inv(block, invTable);
    return vktOk;
}

}  // extern "C"
