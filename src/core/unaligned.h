// Element types for rows that may start at any byte address.
//
// Steps are counted in bytes and callers may pass odd addresses for 16- and
// 32-bit rows. The hardware copes; C++ does not allow an int16_t* to point at
// an odd address. Kernels therefore read and write such rows through these
// one-byte-aligned types, which the compiler turns into ordinary loads and
// stores.
#ifndef VKT_SRC_CORE_UNALIGNED_H
#define VKT_SRC_CORE_UNALIGNED_H

#include <cstdint>

namespace vkt {

typedef int16_t i16u __attribute__((aligned(1)));
typedef uint16_t u16u __attribute__((aligned(1)));
typedef int32_t i32u __attribute__((aligned(1)));

}  // namespace vkt

#endif
