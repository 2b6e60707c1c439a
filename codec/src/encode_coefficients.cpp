// Files from quantized coefficients (lossless work): the frame, the tables
// and the scans, with the table slots and markers libjpeg gives each colour
// space, so that a transcoded file matches what jpegtran writes.
#include "encode_coefficients.h"

#include <algorithm>

namespace vktc {

// Stops at the first problem, so err describes only that one and is left untouched on success. The
// order matters: the component count is settled before comp[] is walked, and the sampling factors
// are known to be at least 1 before their maxima serve as divisors.
int check_coefficients(const vktcCoefficients* c, std::string& err) {
    if (!c) {
        err = "no coefficients";
        return VKTC_ERR_ARGUMENT;
    }
    if (c->width < 1 || c->height < 1 || c->width > 65535 || c->height > 65535) {
        err = "image dimensions out of range";
        return VKTC_ERR_ARGUMENT;
    }
    if (c->components != 1 && c->components != 3 && c->components != 4) {
        err = "coefficients need 1, 3 or 4 components";
        return VKTC_ERR_ARGUMENT;
    }
    const int cs = c->colorSpace;
    const bool csOk = (c->components == 1 && cs == VKTC_CS_GRAY) ||
                      (c->components == 3 && (cs == VKTC_CS_YCBCR || cs == VKTC_CS_RGB)) ||
                      (c->components == 4 && (cs == VKTC_CS_CMYK || cs == VKTC_CS_YCCK));
    if (!csOk) {
        err = "colour space does not match the number of components";
        return VKTC_ERR_ARGUMENT;
    }
    int hmax = 1, vmax = 1, units = 0;
    for (int i = 0; i < c->components; ++i) {
        const vktcComponent& k = c->comp[i];
        if (k.h < 1 || k.h > 4 || k.v < 1 || k.v > 4) {
            err = "sampling factors must be 1 to 4";
            return VKTC_ERR_ARGUMENT;
        }
        hmax = std::max(hmax, k.h);
        vmax = std::max(vmax, k.v);
        units += k.h * k.v;
        if (k.id < 0 || k.id > 255) {
            err = "component identifiers are bytes";
            return VKTC_ERR_ARGUMENT;
        }
        // The range test has to come first, since quantTable then indexes quantDefined.
        if (k.quantTable < 0 || k.quantTable > 3 || !c->quantDefined[k.quantTable]) {
            err = "a component uses an undefined quantization table";
            return VKTC_ERR_ARGUMENT;
        }
        // Only a null pointer can be noticed here; the caller must supply 64 coefficients for
        // every block of the declared layout.
        if (!k.coef) {
            err = "a component has no coefficient buffer";
            return VKTC_ERR_ARGUMENT;
        }
    }
    // 4:2:0 colour gives 4 + 1 + 1 = 6 units. A lone component is exempt, so gray sampled 4x4
    // passes with 16.
    if (c->components > 1 && units > 10) {
        err = "more than 10 blocks per MCU";
        return VKTC_ERR_ARGUMENT;
    }
    for (int i = 0; i < c->components; ++i) {
        const vktcComponent& k = c->comp[i];
        // Both divisions round up. With width 17 and hmax 2, a component with h = 1 is 9 samples
        // and 2 blocks wide, one with h = 2 is 17 samples and 3 blocks. Blocks that merely fill up
        // the last MCU are not counted.
        const int w = (c->width * k.h + hmax - 1) / hmax, h = (c->height * k.v + vmax - 1) / vmax;
        if (k.blocksWide != (w + 7) / 8 || k.blocksHigh != (h + 7) / 8) {
            err = "a component's block counts do not match the frame";
            return VKTC_ERR_ARGUMENT;
        }
    }
    // Entries of 0 are written as they are: files hold them (libjpeg reads
    // them, and jpegtran copies them), and a transcode must keep them.
    for (int t = 0; t < 4; ++t) {
        // Every defined table is checked, even one that no component refers to.
        if (!c->quantDefined[t]) continue;
        for (int k = 0; k < 64; ++k)
            if (c->quant[t][k] > 32767) {
                err = "quantization table entries must be 0 to 32767";
                return VKTC_ERR_ARGUMENT;
            }
    }
    return VKTC_OK;
}

int write_coefficients(Output& out, const vktcCoefficients* c, const CoefWriteOptions& o, HeaderParams hp,
                       std::string& err, const size_t* strides) {
    // Runs before anything reaches out, so bad arguments produce no partial file.
    int st = check_coefficients(c, err);
    if (st != VKTC_OK) return st;
    int cs = c->colorSpace;
    int nc = c->components;
    // Dropping chroma works because the first component of YCbCr already is the gray image; other
    // colour spaces would need their samples converted.
    if (o.grayscale) {
        if (cs != VKTC_CS_YCBCR && cs != VKTC_CS_GRAY) {
            err = "grayscale output needs a YCbCr or gray input";
            return VKTC_ERR_UNSUPPORTED;
        }
        cs = VKTC_CS_GRAY;
        nc = 1;
    }
    FrameGeometry g;
    g.width = c->width;
    g.height = c->height;
    std::vector<CoefPlane> planes(static_cast<size_t>(nc));
    for (int i = 0; i < nc; ++i) {
        const vktcComponent& k = c->comp[i];
        CoefPlane& p = planes[size_t(i)];
        // A grayscale frame made from a colour one is written as libjpeg
        // writes any gray frame: component 1, sampled 1x1.
        const bool asGray = o.grayscale && c->components != 1;
        p.id = asGray ? 1 : k.id;
        p.h = asGray ? 1 : k.h;
        p.v = asGray ? 1 : k.v;
        // Slot numbers are kept, so c->quant can be handed to the header writer unchanged.
        p.tq = k.quantTable;
        // Huffman slots: chroma of YCbCr and YCCK use slot 1, all else 0.
        const bool chroma = (cs == VKTC_CS_YCBCR || cs == VKTC_CS_YCCK) && (i == 1 || i == 2);
        p.dcTable = p.acTable = chroma ? 1 : 0;
        p.blocksWide = k.blocksWide;
        p.blocksHigh = k.blocksHigh;
        // The plane borrows the caller's buffer, which must stay alive until the scans are
        // written.
        p.base = k.coef;
        p.stride = strides ? strides[i] : size_t(k.blocksWide);
        // Maxima cover the kept planes only: 4:2:0 reduced to gray ends with 1x1, hence 8x8 MCUs.
        g.hmax = std::max(g.hmax, p.h);
        g.vmax = std::max(g.vmax, p.v);
    }
    g.mcusWide = (g.width + 8 * g.hmax - 1) / (8 * g.hmax);
    g.mcusHigh = (g.height + 8 * g.vmax - 1) / (8 * g.vmax);
    // JFIF and Adobe markers exclude each other here. hp is a by-value copy, so the caller's
    // fields stay as they were.
    hp.jfif = cs == VKTC_CS_GRAY || cs == VKTC_CS_YCBCR;
    hp.adobeTransform = hp.jfif ? -1 : cs == VKTC_CS_YCCK ? 2 : 0;
    hp.qt = c->quant;
    if (!write_headers(out, g, planes, hp, o.progressive, err))
        return out.failure() == 1 ? VKTC_ERR_STOPPED : VKTC_ERR_IO;
    ScanOptions so;
    so.progressive = o.progressive;
    so.optimize = o.optimize;
    // Uses the adjusted cs, so grayscale output does not select the YCbCr progression.
    so.ycbcr = cs == VKTC_CS_YCBCR;
    so.restartRows = o.restartRows;
    so.restartMcus = o.restartMcus;
    if (!write_scans(out, g, planes, so, nullptr, err)) {
        if (out.failure()) return out.failure() == 1 ? VKTC_ERR_STOPPED : VKTC_ERR_IO;
        // The range error is recognised by its text, so write_scans must leave that message
        // unaltered in err.
        return err == kCoefficientRange ? VKTC_ERR_DATA : VKTC_ERR_ARGUMENT;
    }
    // marker() does not check for space itself, so room() must come first.
    if (out.room(2)) out.marker(0xD9);
    // Pushes out the last partly filled chunk; a sink failure at this point still fails the whole
    // call.
    if (!out.flush()) {
        err = out.failure() == 1 ? "stopped by the output callback" : "write failed";
        return out.failure() == 1 ? VKTC_ERR_STOPPED : VKTC_ERR_IO;
    }
    return VKTC_OK;
}

}  // namespace vktc
