#include "vkt/core.h"

namespace {
// Fixed when the library is built; targetCode is "m6" padded with two zero
// bytes.
const vktjLibVersion kVersion = {1,        1,           10,          10, {'m', '6', 0, 0},
                                 "vktjm6", "v1.1 gold", "Aug  8 2001"};
}  // namespace

extern "C" VKT_API const vktjLibVersion* vktjGetLibVersion(void) { return &kVersion; }
