// The parts of the C API shared by both directions: status names, pixel
// sizes, the version, releasing library memory, coefficient sets.
#include <cstdlib>
#include <cstring>

#include "decoder.h"
#include "vktcodec.h"

#define VKTC_STR2(x) #x
// The # operator does not expand its operand, so the number has to pass through a second macro
// first. Using VKTC_STR2 directly on a version macro would give the macro's name instead of its
// value.
#define VKTC_STR(x) VKTC_STR2(x)

extern "C" {

const char* vktcStatusText(int status) {
    switch (status) {
        case VKTC_OK: return "success";
        case VKTC_WARNING: return "damaged data (warning)";
        case VKTC_ERR_ARGUMENT: return "invalid argument";
        case VKTC_ERR_NOMEM: return "out of memory";
        case VKTC_ERR_LIMIT: return "memory limit exceeded";
        case VKTC_ERR_FORMAT: return "not a JPEG file or a damaged header";
        case VKTC_ERR_UNSUPPORTED: return "unsupported kind of JPEG file";
        case VKTC_ERR_DATA: return "damaged data";
        case VKTC_ERR_IO: return "input/output error";
        case VKTC_ERR_STATE: return "call out of order";
        case VKTC_ERR_STOPPED: return "stopped by a callback";
        default: return "unknown status";
    }
}

int vktcPixelSize(int format) { return vktc::pixel_size(format); }

const char* vktcVersion(void) {
    return VKTC_STR(VKTC_VERSION_MAJOR) "." VKTC_STR(VKTC_VERSION_MINOR) "." VKTC_STR(VKTC_VERSION_PATCH);
}

// For plain blocks from malloc or calloc. A coefficient set needs vktcCoefficientsFree, because
// this call would release the outer struct and leak the component buffers.
void vktcFree(void* p) { std::free(p); }

int vktcCoefficientsCreate(int width, int height, int components, const int* h, const int* v,
                           vktcCoefficients** coefficients) {
    if (!h || !v || !coefficients) return VKTC_ERR_ARGUMENT;
    // A JPEG frame header stores each dimension in 16 bits, hence 65535.
    if (width < 1 || height < 1 || width > 65535 || height > 65535) return VKTC_ERR_ARGUMENT;
    if (components != 1 && components != 3 && components != 4) return VKTC_ERR_ARGUMENT;
    int hmax = 1, vmax = 1;
    for (int i = 0; i < components; ++i) {
        if (h[i] < 1 || h[i] > 2 || v[i] < 1 || v[i] > 2) return VKTC_ERR_ARGUMENT;
        hmax = h[i] > hmax ? h[i] : hmax;
        vmax = v[i] > vmax ? v[i] : vmax;
    }
    // Zeroed memory leaves each coef pointer null until its buffer exists, which lets
    // vktcCoefficientsFree clean up a half-built set below.
    vktcCoefficients* c = static_cast<vktcCoefficients*>(std::calloc(1, sizeof(vktcCoefficients)));
    if (!c) return VKTC_ERR_NOMEM;
    c->width = width;
    c->height = height;
    c->components = components;
    c->colorSpace = components == 1 ? VKTC_CS_GRAY : components == 3 ? VKTC_CS_YCBCR : VKTC_CS_CMYK;
    for (int i = 0; i < components; ++i) {
        vktcComponent& k = c->comp[i];
        k.id = components == 1 ? 1 : i + 1;
        k.h = h[i];
        k.v = v[i];
        k.quantTable = i == 0 ? 0 : 1;
        // Component size is the image size scaled by h / hmax, rounded up. Width 101 with h 1 and
        // hmax 2 gives (101 + 1) / 2 = 51 samples, then (51 + 7) / 8 = 7 blocks.
        const int cw = int((int64_t(width) * h[i] + hmax - 1) / hmax);
        const int ch = int((int64_t(height) * v[i] + vmax - 1) / vmax);
        k.blocksWide = (cw + 7) / 8;
        k.blocksHigh = (ch + 7) / 8;
        // The size_t cast comes first because the largest image has 8192 x 8192 blocks, and times
        // 64 that is 2^32, too much for int.
        k.coef = static_cast<int16_t*>(std::calloc(size_t(k.blocksWide) * k.blocksHigh * 64, sizeof(int16_t)));
        if (!k.coef) {
            vktcCoefficientsFree(c);
            return VKTC_ERR_NOMEM;
        }
    }
    *coefficients = c;
    return VKTC_OK;
}

void vktcCoefficientsFree(vktcCoefficients* coefficients) {
    if (!coefficients) return;
    // All four slots are visited whatever the component count; unused ones are null, which free
    // accepts.
    for (int i = 0; i < 4; ++i) std::free(coefficients->comp[i].coef);
    std::free(coefficients);
}

}  // extern "C"
