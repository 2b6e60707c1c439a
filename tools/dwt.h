// N-level 2-D reversible 5/3 wavelet decomposition of a gray picture (the
// `vkt dwt` command), on the library's row and column lifting.
#ifndef VKT_TOOLS_DWT_H
#define VKT_TOOLS_DWT_H

#include <cstdint>
#include <string>
#include <vector>

#include "image_io.h"

namespace vkttool {

// Whole-sample symmetric extension, in place in a Mallat layout.
struct Dwt {
    int width = 0, height = 0, levels = 0;
    std::vector<int32_t> coef;   // width * height
};
bool dwt_forward(const Picture& gray, int levels, Dwt& d, std::string& err);
bool dwt_inverse(const Dwt& d, std::vector<int32_t>& samples, std::string& err);
// The subband mosaic as an 8-bit picture: the LL band as it is, detail bands
// as 128 + 4 * coefficient (clamped), so that edges stand out.
Picture dwt_mosaic(const Dwt& d);

}  // namespace vkttool

#endif
