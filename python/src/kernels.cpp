// vkt.kernels: the library's families over numpy arrays. Each function
// checks its arrays (dtype, shape, layout) with the GIL held, allocates its
// results, then releases the GIL for the library calls, so that calls from
// many threads run in parallel. No state is shared between calls.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "arrays.h"
#include "binding.h"
#include "vkt.h"

namespace vktpy {

namespace {

using ssize = py::ssize_t;

// Natural-order index of each zigzag position.
const uint8_t kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                             12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                             35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                             58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The example tables of T.81 Annex K (luminance, chrominance), natural order.
const uint8_t kLumaNatural[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,
                                  58, 60, 55, 14, 13,  16,  24,  40,  57, 69, 56, 14, 17,
                                  22, 29, 51, 87, 80,  62,  18,  22,  37, 56, 68, 109, 103,
                                  77, 24, 35, 55, 64,  81,  104, 113, 92, 49, 64, 78,  87,
                                  103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
const uint8_t kChromaNatural[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                    24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// Gives the raw pointer through which a freshly allocated result is filled. Where a library call
// follows with the GIL released, the pointer is taken beforehand, because mutable_data goes
// through the array object and raises if the array is read-only.
template <class T>
T* mut(py::array_t<T>& a) {
    return a.mutable_data();
}

// ---- colour ---------------------------------------------------------------

enum class Fwd { YCbCr, Y, YCCK };

// RGB (or CMYK) pixels to planes: interleaved (H, W, C) or planar (C, H, W).
py::array forward_color(const py::handle& src, bool planar, Fwd kind) {
    // Y reads three channels like YCbCr but writes one plane, and YCCK has four on both sides.
    // outCh is needed only for the shape of the result.
    const int inCh = kind == Fwd::YCCK ? 4 : 3;
    const int outCh = kind == Fwd::Y ? 1 : inCh;
    const char* name = "src";
    // Only the one matching the planar flag gets filled. Each conversion below therefore has to
    // pick its arguments with the same flag.
    Pixels px;
    Planes pl;
    int32_t w, h;
    if (planar) {
        pl = want_planes(src, name, inCh);
        w = pl.width, h = pl.height;
    } else {
        px = want_pixels(src, name, inCh);
        w = px.width, h = px.height;
    }
    // Y alone comes back as a 2-D (H, W) array rather than (1, H, W), so it can be passed straight
    // to functions that take a plane.
    std::vector<ssize> shape = kind == Fwd::Y ? std::vector<ssize>{h, w}
                                              : std::vector<ssize>{outCh, h, w};
    auto out = new_array<uint8_t>(shape);
    uint8_t* o = mut(out);
    // The planes lie back to back in one allocation, each with a row step of w bytes. For w = 4
    // and h = 2 they start at bytes 0, 8, 16 and 24. Widening w to size_t first keeps the products
    // from overflowing 32 bits. Only the YCCK calls have a fourth plane to write.
    uint8_t* dst[4] = {o, o + size_t(w) * h, o + 2 * size_t(w) * h, o + 3 * size_t(w) * h};
    const vktiExtent roi{w, h};
    int32_t r;
    {
        // The guard lives in its own block so that the GIL is held again before check_status runs,
        // which may raise a Python exception. Nothing inside the block may touch a Python object.
        py::gil_scoped_release nogil;
        switch (kind) {
        case Fwd::YCbCr:
            r = planar ? vktiRGBToYCbCr_JPEG_8u_P3R(pl.plane, pl.step, dst, w, roi)
                       : vktiRGBToYCbCr_JPEG_8u_C3P3R(px.data, px.step, dst, w, roi);
            break;
        case Fwd::Y:
            r = planar ? vktiRGBToY_JPEG_8u_P3C1R(pl.plane, pl.step, o, w, roi)
                       : vktiRGBToY_JPEG_8u_C3C1R(px.data, px.step, o, w, roi);
            break;
        // This branch is YCCK. Having it as the default means r is assigned on every path through
        // the switch.
        default:
            r = planar ? vktiCMYKToYCCK_JPEG_8u_P4R(pl.plane, pl.step, dst, w, roi)
                       : vktiCMYKToYCCK_JPEG_8u_C4P4R(px.data, px.step, dst, w, roi);
            break;
        }
    }
    check_status(r, "colour conversion");
    // The move hands the typed array's reference over to the py::array that is returned, without
    // copying any pixels.
    return std::move(out);
}

// Planes (C, H, W) back to RGB (or CMYK), interleaved or planar.
py::array inverse_color(const py::handle& src, bool planar, bool ycck) {
    // The source is planar in every case here. The planar flag chooses only the layout of the
    // result, unlike in forward_color, where it describes the source.
    const int ch = ycck ? 4 : 3;
    Planes pl = want_planes(src, "src", ch);
    const int32_t w = pl.width, h = pl.height;
    auto out = planar ? new_array<uint8_t>({ch, h, w}) : new_array<uint8_t>({h, w, ch});
    uint8_t* o = mut(out);
    // This serves the planar result only. The interleaved calls below write through o instead,
    // with a row step of w * 4 or w * 3 bytes.
    uint8_t* dst[4] = {o, o + size_t(w) * h, o + 2 * size_t(w) * h, o + 3 * size_t(w) * h};
    const vktiExtent roi{w, h};
    int32_t r;
    {
        py::gil_scoped_release nogil;
        if (ycck)
            r = planar ? vktiYCCKToCMYK_JPEG_8u_P4R(pl.plane, pl.step, dst, w, roi)
                       : vktiYCCKToCMYK_JPEG_8u_P4C4R(pl.plane, pl.step, o, w * 4, roi);
        else
            r = planar ? vktiYCbCrToRGB_JPEG_8u_P3R(pl.plane, pl.step, dst, w, roi)
                       : vktiYCbCrToRGB_JPEG_8u_P3C3R(pl.plane, pl.step, o, w * 3, roi);
    }
    check_status(r, "colour conversion");
    return std::move(out);
}

// ---- colour per MCU ---------------------------------------------------------

struct McuLayout {
    // lumaBlocks is the number of 8x8 blocks of Y (and of K) in one MCU, and rows and cols give
    // its size in pixels. They agree with each other: 2 blocks of 64 samples cover the 8 x 16
    // pixels of 422.
    int lumaBlocks, rows, cols;
    int code;  // 0 444, 1 422, 2 420 (the library's 411)
};

// Turns the sampling name into block counts and into the index of the function tables in
// mcu_forward and mcu_inverse. "420" and "411" mean the same layout here. There is no return after
// the last line, so the function relies on value_error throwing.
McuLayout mcu_layout(const std::string& s) {
    if (s == "444") return {1, 8, 8, 0};
    if (s == "422") return {2, 8, 16, 1};
    if (s == "420" || s == "411") return {4, 16, 16, 2};
    value_error("sampling must be \"444\", \"422\" or \"420\", not \"" + s + "\"");
}

using McuFwdFn = vktResult (*)(const uint8_t*, int32_t, int16_t* const*);
using McuInvFn = vktResult (*)(const int16_t* const*, uint8_t*, int32_t);

// Converts N separate MCUs with one library call for each and stops at the first status that is
// not zero. With N = 0 the loop does not run, r stays 0 and the results are empty arrays.
py::tuple mcu_forward(const py::handle& src, const std::string& sampling, bool cmyk) {
    const McuLayout L = mcu_layout(sampling);
    const int ch = cmyk ? 4 : 3;
    // This local holds a reference to the array, so the pointer s taken from it stays valid while
    // the GIL is released.
    py::array a = want_array<uint8_t>(src, "mcus");
    // The number of dimensions is tested first, because shape(i) raises an error of its own for an
    // axis the array does not have.
    if (a.ndim() != 4 || a.shape(1) != L.rows || a.shape(2) != L.cols || a.shape(3) != ch)
        value_error("mcus must be (N, " + std::to_string(L.rows) + ", " + std::to_string(L.cols) +
                    ", " + std::to_string(ch) + ") for sampling " + sampling);
    // The loop finds MCU i at i * mcuBytes and its rows L.cols * ch bytes apart, which holds only
    // for data without gaps.
    if (!(a.flags() & py::array::c_style))
        value_error("mcus must be C-contiguous; use numpy.ascontiguousarray");
    const ssize n = a.shape(0);
    // Y and K have a block axis even for 444, where its length is 1, whereas cb and cr hold one
    // block per MCU and have none.
    auto y = new_array<int16_t>({n, L.lumaBlocks, 64});
    auto cb = new_array<int16_t>({n, 64});
    auto cr = new_array<int16_t>({n, 64});
    // Stays an empty default array for RGB input, and is neither written nor returned then.
    py::array_t<int16_t> k;
    if (cmyk) k = new_array<int16_t>({n, L.lumaBlocks, 64});
    // The order of both tables must follow McuLayout::code: 444, then 422, then 411, which is the
    // 420 layout.
    static const McuFwdFn rgb[3] = {vktiRGBToYCbCr444LS_MCU_8u16s_C3P3R,
                                    vktiRGBToYCbCr422LS_MCU_8u16s_C3P3R,
                                    vktiRGBToYCbCr411LS_MCU_8u16s_C3P3R};
    static const McuFwdFn cm[3] = {vktiCMYKToYCCK444LS_MCU_8u16s_C4P4R,
                                   vktiCMYKToYCCK422LS_MCU_8u16s_C4P4R,
                                   vktiCMYKToYCCK411LS_MCU_8u16s_C4P4R};
    const McuFwdFn fn = cmyk ? cm[L.code] : rgb[L.code];
    const uint8_t* s = static_cast<const uint8_t*>(a.data());
    // pk is null for RGB, and the pointer arithmetic on it below is skipped in that case.
    int16_t *py_ = mut(y), *pcb = mut(cb), *pcr = mut(cr), *pk = cmyk ? mut(k) : nullptr;
    // The size of one MCU in bytes, for example 16 * 16 * 3 = 768 for RGB at 420.
    const size_t mcuBytes = size_t(L.rows) * L.cols * ch;
    int32_t r = 0;
    {
        py::gil_scoped_release nogil;
        for (ssize i = 0; i < n && r == 0; ++i) {
            // The offsets count int16 values, not bytes. For MCU 2 at 422 the luminance starts at
            // 2 * 64 * 2 = 256 and each chroma block at 2 * 64 = 128.
            int16_t* dst[4] = {py_ + i * 64 * L.lumaBlocks, pcb + i * 64, pcr + i * 64,
                               cmyk ? pk + i * 64 * L.lumaBlocks : nullptr};
            r = fn(s + i * mcuBytes, L.cols * ch, dst);
        }
    }
    check_status(r, "MCU colour conversion");
    if (cmyk) return py::make_tuple(y, cb, cr, k);
    return py::make_tuple(y, cb, cr);
}

// Checks one component of mcu_inverse and returns a pointer to its blocks. The array itself goes
// into keep, which the caller must hold for as long as it uses the pointer.
const int16_t* want_mcu_blocks(const py::handle& obj, const char* name, ssize n, int perMcu,
                               py::array& keep) {
    keep = want_array<int16_t>(obj, name);
    // Only the first axis and the total size are tested, so the other axes may be split in
    // different ways. With n = 2 and perMcu = 4 the array needs 512 values, and (2, 4, 64), (2,
    // 256) and (2, 4, 8, 8) all pass.
    if (keep.ndim() < 1 || keep.shape(0) != n || keep.size() != n * perMcu * 64)
        value_error(std::string(name) + " must hold " + std::to_string(perMcu) +
                    " block(s) of 64 per MCU, shape (N, " +
                    (perMcu > 1 ? std::to_string(perMcu) + ", " : std::string()) + "64)");
    // The blocks are addressed as one flat run of 64 values after another, so gaps or another axis
    // order would mix up the coefficients.
    if (!(keep.flags() & py::array::c_style))
        value_error(std::string(name) + " must be C-contiguous; use numpy.ascontiguousarray");
    return static_cast<const int16_t*>(keep.data());
}

// Reverses mcu_forward, MCU by MCU. The pointer k doubles as the switch between the two families:
// null means YCbCr to RGB, anything else YCCK to CMYK with a fourth component.
py::array mcu_inverse(const py::handle& y, const py::handle& cb, const py::handle& cr,
                      const py::handle* k, const std::string& sampling) {
    const McuLayout L = mcu_layout(sampling);
    const bool cmyk = k != nullptr;
    const int ch = cmyk ? 4 : 3;
    // These own the arrays behind the four raw pointers and must outlive the loop that runs
    // without the GIL.
    py::array ky, kcb, kcr, kk;
    py::array ya = want_array<int16_t>(y, "y");
    // shape(0) below needs at least one axis. N comes from y, and the other components are then
    // held to the same N.
    if (ya.ndim() < 1) value_error("y must be (N, blocks, 64)");
    const ssize n = ya.shape(0);
    // y passes through the common check like the others, since so far only its dtype and number of
    // axes have been tested.
    const int16_t* py_ = want_mcu_blocks(y, "y", n, L.lumaBlocks, ky);
    const int16_t* pcb = want_mcu_blocks(cb, "cb", n, 1, kcb);
    const int16_t* pcr = want_mcu_blocks(cr, "cr", n, 1, kcr);
    const int16_t* pk = cmyk ? want_mcu_blocks(*k, "k", n, L.lumaBlocks, kk) : nullptr;
    auto out = new_array<uint8_t>({n, L.rows, L.cols, ch});
    static const McuInvFn rgb[3] = {vktiYCbCr444ToRGBLS_MCU_16s8u_P3C3R,
                                    vktiYCbCr422ToRGBLS_MCU_16s8u_P3C3R,
                                    vktiYCbCr411ToRGBLS_MCU_16s8u_P3C3R};
    static const McuInvFn cm[3] = {vktiYCCK444ToCMYKLS_MCU_16s8u_P4C4R,
                                   vktiYCCK422ToCMYKLS_MCU_16s8u_P4C4R,
                                   vktiYCCK411ToCMYKLS_MCU_16s8u_P4C4R};
    const McuInvFn fn = cmyk ? cm[L.code] : rgb[L.code];
    uint8_t* o = mut(out);
    // Output MCUs are packed without gaps, as mcu_forward requires them on input, so a result can
    // be fed back directly.
    const size_t mcuBytes = size_t(L.rows) * L.cols * ch;
    int32_t r = 0;
    {
        py::gil_scoped_release nogil;
        for (ssize i = 0; i < n && r == 0; ++i) {
            // The same offsets as in mcu_forward, with the block pointers now as the source. The
            // fourth one stays null without K.
            const int16_t* src[4] = {py_ + i * 64 * L.lumaBlocks, pcb + i * 64, pcr + i * 64,
                                     cmyk ? pk + i * 64 * L.lumaBlocks : nullptr};
            r = fn(src, o + i * mcuBytes, L.cols * ch);
        }
    }
    check_status(r, "MCU colour conversion");
    return std::move(out);
}

// ---- sampling ---------------------------------------------------------------

// Down-sampling by two; an odd last column (row) is completed by repeating
// the edge sample, as a codec pads a component to whole MCUs.
py::array downsample(const py::handle& obj, bool vertical) {
    Plane<uint8_t> p = want_plane<uint8_t>(obj, "plane");
    // Sizes round up: a plane 5 wide gives 3 output columns, made from 6 source columns. Without
    // vertical sampling the height passes through unchanged.
    const int32_t ow = (p.width + 1) / 2, oh = vertical ? (p.height + 1) / 2 : p.height;
    const int32_t pw = 2 * ow, ph = vertical ? 2 * oh : oh;
    auto out = new_array<uint8_t>({oh, ow});
    uint8_t* o = mut(out);
    int32_t r;
    {
        py::gil_scoped_release nogil;
        const uint8_t* src = p.data;
        int32_t step = p.step;
        // Declared outside the branch that fills it, because src may point into it until the
        // library call has returned. If an allocation here throws, unwinding takes the GIL back
        // before the exception reaches Python.
        std::vector<uint8_t> pad;
        // A plane that already has even sizes in the sampled directions is read in place, and only
        // the others pay for a padded copy.
        if (pw != p.width || ph != p.height) {
            pad.resize(size_t(pw) * ph);
            for (int32_t y = 0; y < ph; ++y) {
                // The clamp makes the one extra row, y == p.height, a copy of the last real row.
                // It is needed only for an odd height with vertical sampling.
                const uint8_t* row = p.data + size_t(std::min(y, p.height - 1)) * p.step;
                std::memcpy(&pad[size_t(y) * pw], row, p.width);
                // The padded row is at most one sample longer than the source row, so a single
                // store completes it. On an extra bottom row this also fills the corner.
                if (pw != p.width) pad[size_t(y) * pw + pw - 1] = row[p.width - 1];
            }
            src = pad.data();
            step = pw;
        }
        r = vertical ? vktiSampleDownH2V2_JPEG_8u_C1R(src, step, {pw, ph}, o, ow, {ow, oh})
                     : vktiSampleDownH2V1_JPEG_8u_C1R(src, step, {pw, ph}, o, ow, {ow, oh});
    }
    check_status(r, "down-sampling");
    return std::move(out);
}

// Up-sampling by two with the triangle filter; the one-sample border the
// library reads around the source is filled with copies of the edge samples.
py::array upsample(const py::handle& obj, bool vertical, py::object width, py::object height) {
    Plane<uint8_t> p = want_plane<uint8_t>(obj, "plane");
    // The types are tested before the cast so that a wrong value gives a TypeError naming the
    // argument. None stands for the default of twice the plane's size.
    if (!width.is_none() && !py::isinstance<py::int_>(width)) type_error("width must be an int");
    if (!height.is_none() && !py::isinstance<py::int_>(height)) type_error("height must be an int");
    // Computed in 64 bits so that doubling the width cannot overflow. The range test further down
    // comes before the values are narrowed to int32.
    const int64_t ow = width.is_none() ? 2 * int64_t(p.width) : width.cast<int64_t>();
    // Without vertical sampling the output height is that of the plane, and the height argument
    // plays no part.
    const int64_t oh = !vertical ? p.height : height.is_none() ? 2 * int64_t(p.height)
                                                               : height.cast<int64_t>();
    // Accepts exactly the two widths that downsample would reduce to this plane. For a plane 5
    // wide, 9 and 10 both give 5, while 8 gives 4 and 11 gives 6.
    if ((ow + 1) / 2 != p.width)
        value_error("width must be " + std::to_string(2 * int64_t(p.width) - 1) + " or " +
                    std::to_string(2 * int64_t(p.width)) + " for a plane " +
                    std::to_string(p.width) + " wide");
    if (vertical && (oh + 1) / 2 != p.height)
        value_error("height must be " + std::to_string(2 * int64_t(p.height) - 1) + " or " +
                    std::to_string(2 * int64_t(p.height)) + " for a plane " +
                    std::to_string(p.height) + " high");
    if (ow > 0x7fffffff || oh > 0x7fffffff) value_error("result too large");
    auto out = new_array<uint8_t>({ssize(oh), ssize(ow)});
    uint8_t* o = mut(out);
    int32_t r;
    {
        py::gil_scoped_release nogil;
        // One extra sample on each side in both directions. The border is also made for the
        // horizontal-only call, so both calls share the same source layout.
        const int32_t bw = p.width + 2, bh = p.height + 2;
        std::vector<uint8_t> b(size_t(bw) * bh);
        // y runs from -1 to p.height. Clamping it to a real row makes the first and last buffer
        // rows copies of the edge rows, and the stores to d[0] and d[bw - 1] do the same for the
        // columns, corners included.
        for (int32_t y = -1; y <= p.height; ++y) {
            const uint8_t* row = p.data + size_t(std::min(std::max(y, 0), p.height - 1)) * p.step;
            uint8_t* d = &b[size_t(y + 1) * bw];
            d[0] = row[0];
            std::memcpy(d + 1, row, p.width);
            d[bw - 1] = row[p.width - 1];
        }
        // Points at sample (0, 0) inside the border: one buffer row down and one sample in. For a
        // plane 4 wide, bw is 6 and the offset 7, so src[-1] and src[-bw] are valid reads.
        const uint8_t* src = &b[size_t(bw) + 1];
        const vktiExtent ss{p.width, p.height}, ds{int32_t(ow), int32_t(oh)};
        r = vertical ? vktiSampleUpH2V2_JPEG_8u_C1R(src, bw, ss, o, int32_t(ow), ds)
                     : vktiSampleUpH2V1_JPEG_8u_C1R(src, bw, ss, o, int32_t(ow), ds);
    }
    check_status(r, "up-sampling");
    return std::move(out);
}

// ---- level shift --------------------------------------------------------------

py::array sub128(const py::handle& obj) {
    // Steps are given to the library in bytes, hence p.width * 2 for the int16 rows of the result.
    Plane<uint8_t> p = want_plane<uint8_t>(obj, "plane");
    auto out = new_array<int16_t>({p.height, p.width});
    int16_t* o = mut(out);
    int32_t r;
    {
        py::gil_scoped_release nogil;
        r = vktiSub128_JPEG_8u16s_C1R(p.data, p.step, o, p.width * 2, {p.width, p.height});
    }
    check_status(r, "level shift");
    return std::move(out);
}

// The opposite of sub128. Here the int16 side is the source, whose byte step comes from
// want_plane, and the result rows are p.width bytes apart.
py::array add128(const py::handle& obj) {
    Plane<int16_t> p = want_plane<int16_t>(obj, "plane");
    auto out = new_array<uint8_t>({p.height, p.width});
    uint8_t* o = mut(out);
    int32_t r;
    {
        py::gil_scoped_release nogil;
        r = vktiAdd128_JPEG_16s8u_C1R(p.data, p.step, o, p.width, {p.width, p.height});
    }
    check_status(r, "level shift");
    return std::move(out);
}

// ---- quantization tables --------------------------------------------------------

py::array quant_table(int64_t quality, const py::object& base) {
    // Working copy in zigzag order. The library scales it in place, so neither the constant tables
    // nor a caller's array is altered.
    uint8_t raw[64];
    if (py::isinstance<py::str>(base)) {
        const std::string b = base.cast<std::string>();
        const uint8_t* nat = b == "luma" ? kLumaNatural : b == "chroma" ? kChromaNatural : nullptr;
        if (!nat) value_error("base must be \"luma\", \"chroma\" or a raw table of 64 uint8");
        // Reorders from natural to zigzag order. At k = 2, kZigzag gives 8 and the luminance table
        // holds 12 there, so raw[2] becomes 12.
        for (int k = 0; k < 64; ++k) raw[k] = nat[kZigzag[k]];
    } else {
        // A table passed as an array is taken to be in zigzag order already and is not reordered.
        // The result of an earlier quant_table call can therefore serve as the base.
        py::array t = want_table64<uint8_t>(base, "base");
        std::memcpy(raw, t.data(), 64);
    }
    // quality arrives as 64 bits so that a large Python int gets this message. Without the test
    // the cast below could turn it into a different quality.
    if (quality < INT32_MIN || quality > INT32_MAX) value_error("quality out of range");
    check_status(vktiQuantFwdRawTableInit_JPEG_8u(raw, int32_t(quality)), "quantization table");
    auto out = new_array<uint8_t>({64});
    std::memcpy(mut(out), raw, 64);
    return std::move(out);
}

// Builds the reciprocals used on the encoding side. The input is in zigzag order, as quant_table
// returns it, and the result in natural order.
py::array fwd_table(const py::handle& rawObj) {
    py::array raw = want_table64<uint8_t>(rawObj, "raw");
    const uint8_t* r = static_cast<const uint8_t*>(raw.data());
    // A quantizer of zero has no reciprocal, so it is refused before the library sees it. The
    // position in the message counts in zigzag order, as the input does.
    for (int k = 0; k < 64; ++k)
        if (r[k] == 0) value_error("raw has a zero quantizer at zigzag position " + std::to_string(k));
    auto out = new_array<uint16_t>({64});
    check_status(vktiQuantFwdTableInit_JPEG_8u16u(r, mut(out)), "forward table");
    return std::move(out);
}

// Builds the table for the decoding side. It has no test for zeros, unlike fwd_table, because
// dequantization multiplies by the quantizers and never divides by them.
py::array inv_table(const py::handle& rawObj) {
    py::array raw = want_table64<uint8_t>(rawObj, "raw");
    auto out = new_array<uint16_t>({64});
    check_status(vktiQuantInvTableInit_JPEG_8u16u(static_cast<const uint8_t*>(raw.data()), mut(out)),
                 "inverse table");
    return std::move(out);
}

// ---- DCT and quantization over blocks ----------------------------------------------

template <class In, class Out, class Fn>
py::array over_blocks(const py::handle& blocks, const py::handle& table, const char* tableName,
                      const char* what, Fn fn) {
    // The common frame of the four block functions: check the inputs, allocate a result of the
    // same shape, then call fn once per block. fn gets the source block, the destination block and
    // the table, and returns a library status.
    Blocks<In> b = want_blocks<In>(blocks, "blocks");
    py::array t = want_table64<uint16_t>(table, tableName);
    const uint16_t* tab = static_cast<const uint16_t*>(t.data());
    // The result keeps the caller's shape, whether that is (N, 64) or (N, 8, 8). The loop itself
    // sees only a flat run of 64 values per block.
    auto out = new_array<Out>(b.shape);
    Out* o = mut(out);
    int32_t r = 0;
    {
        py::gil_scoped_release nogil;
        // The first failing block ends the loop. The results of earlier blocks are then discarded,
        // since check_status raises on the error.
        for (size_t i = 0; i < b.count && r == 0; ++i) r = fn(b.data + 64 * i, o + 64 * i, tab);
    }
    check_status(r, what);
    return std::move(out);
}

py::array forward_dct(const py::handle& blocks, const py::handle& table) {
    return over_blocks<uint8_t, int16_t>(blocks, table, "fwd_table", "forward DCT",
                                         [](const uint8_t* s, int16_t* d, const uint16_t* t) {
                                             // The 8 is the byte step between sample rows: a block
                                             // is 64 consecutive uint8 values, so its rows of
                                             // eight touch.
                                             return vktiDCTQuantFwd8x8LS_JPEG_8u16s_C1R(s, 8, d, t);
                                         });
}

py::array inverse_dct(const py::handle& blocks, const py::handle& table) {
    return over_blocks<int16_t, uint8_t>(blocks, table, "inv_table", "inverse DCT",
                                         [](const int16_t* s, uint8_t* d, const uint16_t* t) {
                                             // Here the 8 belongs to the destination, whose uint8
                                             // rows of eight samples are packed in the same way.
                                             return vktiDCTQuantInv8x8LS_JPEG_16s8u_C1R(s, d, 8, t);
                                         });
}

py::array quantize(const py::handle& blocks, const py::handle& table) {
    return over_blocks<int16_t, int16_t>(blocks, table, "fwd_table", "quantization",
                                         [](const int16_t* s, int16_t* d, const uint16_t* t) {
                                             // The library call works in place, so the block is
                                             // first copied to the result, leaving the caller's
                                             // array unchanged. 128 bytes are the 64 int16 values
                                             // of one block.
                                             std::memcpy(d, s, 128);
                                             return vktiQuantFwd8x8_JPEG_16s_C1I(d, t);
                                         });
}

py::array dequantize(const py::handle& blocks, const py::handle& table) {
    return over_blocks<int16_t, int16_t>(blocks, table, "inv_table", "dequantization",
                                         [](const int16_t* s, int16_t* d, const uint16_t* t) {
                                             // Copied first for the same reason as in quantize:
                                             // the in-place call must not write to the caller's
                                             // blocks.
                                             std::memcpy(d, s, 128);
                                             return vktiQuantInv8x8_JPEG_16s_C1I(d, t);
                                         });
}

// ---- Huffman statistics and optimal tables ------------------------------------------

struct EncState {
    // Owned by this object from construction to destruction. stats_ac passes it to each call of a
    // scan.
    vktiEncodeHuffmanState* s = nullptr;
    EncState() {
        // pybind11 turns bad_alloc into a Python MemoryError. If the constructor throws, the
        // destructor does not run, so it never sees a state that failed to initialize.
        if (vktiEncodeHuffmanStateInitAlloc_JPEG_8u(&s) != vktOk) throw std::bad_alloc();
    }
    ~EncState() { vktiEncodeHuffmanStateFree_JPEG_8u(s); }
    // A copy would hold the same pointer and free it a second time.
    EncState(const EncState&) = delete;
    EncState& operator=(const EncState&) = delete;
};

// The library counts in int32. Reading the bits as uint32 keeps a count that has passed 2^31 - 1
// positive: a stored -2147483648 comes out as 2147483648. That is also why the result is int64.
py::array counts_array(const std::vector<int32_t>& c) {
    auto out = new_array<int64_t>({ssize(c.size())});
    int64_t* o = mut(out);
    for (size_t i = 0; i < c.size(); ++i) o[i] = static_cast<uint32_t>(c[i]);
    return std::move(out);
}

// Turns the two statuses that bad input can cause into a ValueError and leaves the rest to
// check_status. block is the index at which the caller's loop stopped. It must be called with the
// GIL held.
void check_huff(int32_t r, size_t block) {
    if (r == vktErrHuffValue)
        value_error("block " + std::to_string(block) +
                    " holds a value the Huffman codes of this scan cannot represent");
    if (r == vktErrRange) value_error("Ss, Se or Al out of range for this scan");
    check_status(r, "Huffman statistics");
}

// Counts DC and AC symbols in a single pass over the blocks. The order of the blocks matters,
// because each DC value is coded as a difference from the one before.
py::tuple stats_baseline(const py::handle& blocks) {
    Blocks<int16_t> b = want_blocks<int16_t>(blocks, "blocks");
    std::vector<int32_t> dc(17, 0), ac(256, 0);
    int32_t r = 0;
    // Declared outside the GIL block so that, after a failure, it still holds the index of the
    // block to name in the message.
    size_t i = 0;
    {
        py::gil_scoped_release nogil;
        // The DC predictor, which the library updates through the pointer. Starting at 0, DC
        // values 5 and 7 are counted as the differences 5 and 2. Resetting it for each block would
        // give the wrong statistics.
        int16_t last = 0;
        for (; i < b.count; ++i)
            if ((r = vktiGetHuffmanStatistics8x8_JPEG_16s_C1(b.data + 64 * i, dc.data(), ac.data(), &last)) != 0)
                break;
    }
    check_huff(r, i);
    return py::make_tuple(counts_array(dc), counts_array(ac));
}

// As in stats_baseline, the predictor runs through all the blocks, but only DC symbols are
// counted, so there is no AC array. al goes to the library unchecked, and check_huff reports it if
// it is out of range.
py::array stats_dc_first(const py::handle& blocks, int al) {
    Blocks<int16_t> b = want_blocks<int16_t>(blocks, "blocks");
    std::vector<int32_t> dc(12, 0);
    int32_t r = 0;
    size_t i = 0;
    {
        py::gil_scoped_release nogil;
        int16_t last = 0;
        for (; i < b.count; ++i)
            if ((r = vktiGetHuffmanStatistics8x8_DCFirst_JPEG_16s_C1(b.data + 64 * i, dc.data(), &last, al)) != 0)
                break;
    }
    check_huff(r, i);
    return counts_array(dc);
}

// Counts the AC symbols of one progressive scan over the band ss..se. The blocks are not
// independent, because a run of blocks without further coefficients is coded as one symbol, so the
// whole scan has to go through one state.
py::array stats_ac(const py::handle& blocks, int ss, int se, int al, bool refine) {
    Blocks<int16_t> b = want_blocks<int16_t>(blocks, "blocks");
    std::vector<int32_t> ac(256, 0);
    // Carries the unfinished end-of-band run from block to block. As a local object it is freed on
    // every way out, including when check_huff throws.
    EncState st;
    int32_t r = 0;
    size_t i = 0;
    {
        py::gil_scoped_release nogil;
        // Both library functions have the same signature, so the loop and the final call are
        // shared by first and refinement scans.
        auto fn = refine ? vktiGetHuffmanStatistics8x8_ACRefine_JPEG_16s_C1
                         : vktiGetHuffmanStatistics8x8_ACFirst_JPEG_16s_C1;
        // The trailing 0 says that the scan goes on after this block, so a run that is still open
        // stays in the state.
        for (; i < b.count; ++i)
            if ((r = fn(b.data + 64 * i, ac.data(), ss, se, al, st.s, 0)) != 0) break;
        // A null block with a last argument of 1 closes the scan. Without this call, a run
        // reaching the last block would be missing from the counts, and a table built from them
        // might lack its symbol.
        if (r == 0) r = fn(nullptr, ac.data(), ss, se, al, st.s, 1);  // the last EOB run
    }
    check_huff(r, i);
    return counts_array(ac);
}

// Builds a table from symbol counts such as the huffman_stats functions return. The position of a
// count in the array is the symbol it belongs to.
py::tuple optimal_table(const py::handle& countsObj) {
    if (!py::isinstance<py::array>(countsObj))
        type_error("counts must be a numpy.ndarray of integers");
    py::array c = py::reinterpret_borrow<py::array>(countsObj);
    // Only the kinds 'i' and 'u' pass. Floats and booleans are refused rather than converted
    // silently.
    const char kind = c.dtype().kind();
    if (kind != 'i' && kind != 'u') type_error("counts must have an integer dtype, not " + dtype_name(c));
    // A shorter array is fine, such as the 12 or 17 DC counts: the symbols beyond its end keep a
    // frequency of 0.
    if (c.ndim() != 1 || c.shape(0) > 256)
        value_error("counts must be 1-D with at most 256 entries (one per symbol)");
    // One conversion to int64 lets the loop handle every integer dtype. A uint64 count of 2^63 or
    // more becomes negative in it and is caught by the range test.
    py::array_t<int64_t> c64 = py::array_t<int64_t>::ensure(c);
    if (!c64) throw py::error_already_set();
    std::vector<int32_t> freq(256, 0);
    for (ssize i = 0; i < c64.shape(0); ++i) {
        const int64_t v = c64.at(i);
        // The library takes int32 frequencies, so larger counts are refused here instead of being
        // cut off by the cast.
        if (v < 0 || v > INT32_MAX) value_error("counts must be in 0..2^31-1");
        freq[size_t(i)] = int32_t(v);
    }
    uint8_t bits[16], vals[256];
    int32_t r;
    {
        py::gil_scoped_release nogil;
        r = vktiEncodeHuffmanRawTableInit_JPEG_8u(freq.data(), bits, vals);
    }
    // This status depends on the counts the caller gave, so it becomes a ValueError that says what
    // to change.
    if (r == vktErrHuffTable)
        value_error("no valid table for these counts (too large or too skewed); scale them down");
    check_status(r, "optimal Huffman table");
    // bits[i] is the number of codes of length i + 1, so the sum is the number of symbols that
    // have a code. With 2 codes of length 2 and 2 of length 3, n is 4.
    int n = 0;
    for (int i = 0; i < 16; ++i) n += bits[i];
    auto b = new_array<uint8_t>({16});
    auto v = new_array<uint8_t>({n});
    std::memcpy(mut(b), bits, 16);
    // Only the first n entries of vals are copied, so the unused rest of the 256 never reaches the
    // caller.
    std::memcpy(mut(v), vals, size_t(n));
    return py::make_tuple(b, v);
}

// ---- 5/3 wavelet -----------------------------------------------------------------------

// Whole-sample symmetric extension of positions 0..n-1.
inline int64_t mirror(int64_t j, int64_t n) {
    // A single sample would give a period of 0 and a division by zero below. Its extension is
    // simply that sample everywhere. n must be at least 1.
    if (n == 1) return 0;
    // The edge samples are not repeated, so the pattern recurs after 2 * (n - 1) positions. For n
    // = 5 the period is 8: position -1 maps to 1, -2 to 2, 5 to 3 and 6 to 2. The remainder also
    // covers positions more than one period away.
    const int64_t period = 2 * (n - 1);
    j %= period;
    // In C++ the remainder of a negative number is negative or zero, so it is moved into 0..period
    // - 1 first.
    if (j < 0) j += period;
    return j < n ? j : period - j;
}

// Maps a sample type to its four library functions, so that the templates below are written once.
// The primary template has no definition, and any other type fails to compile.
template <class T>
struct Wt;
template <>
struct Wt<int16_t> {
    static constexpr auto fwdRow = vktiWTFwdRow_B53_JPEG2K_16s_C1R;
    static constexpr auto invRow = vktiWTInvRow_B53_JPEG2K_16s_C1R;
    static constexpr auto fwdCol = vktiWTFwdCol_B53_JPEG2K_16s_C1R;
    static constexpr auto invCol = vktiWTInvCol_B53_JPEG2K_16s_C1R;
};
template <>
struct Wt<int32_t> {
    static constexpr auto fwdRow = vktiWTFwdRow_B53_JPEG2K_32s_C1R;
    static constexpr auto invRow = vktiWTInvRow_B53_JPEG2K_32s_C1R;
    static constexpr auto fwdCol = vktiWTFwdCol_B53_JPEG2K_32s_C1R;
    static constexpr auto invCol = vktiWTInvCol_B53_JPEG2K_32s_C1R;
};

// False for anything that is not an array, so callers need no separate test first. The dtypes must
// match exactly, and no conversion is considered.
bool is_dtype(const py::handle& obj, const py::dtype& d) {
    return py::isinstance<py::array>(obj) &&
           py::reinterpret_borrow<py::array>(obj).dtype().equal(d);
}

// Signal position of band sample k: low-pass samples sit at the even
// positions with phase 0 and at the odd ones with phase 1.
inline int64_t band_pos(int64_t k, bool low, int phase) { return 2 * k + ((low == (phase == 0)) ? 0 : 1); }

// One lifting level along rows or columns. The input is copied into a buffer with two mirrored
// samples beyond each end, and one library call then transforms the whole plane from that buffer
// into the two bands.
template <class T>
py::tuple wt_forward_t(const py::handle& obj, int phase, bool rows) {
    Plane<T> p = want_plane<T>(obj, "x");
    const int32_t len = rows ? p.width : p.height;
    // The library writes two bands of equal length, so an odd length has no valid result here.
    // dwt2 handles odd sizes by extending the signal itself.
    if (len % 2)
        value_error(std::string("x must hold an even number of samples along the ") +
                    (rows ? "rows" : "columns") + " (both bands equally long); got " + std::to_string(len));
    const int32_t n = len / 2;
    const int32_t other = rows ? p.height : p.width;
    auto lo = rows ? new_array<T>({other, n}) : new_array<T>({n, other});
    auto hi = rows ? new_array<T>({other, n}) : new_array<T>({n, other});
    T* l = mut(lo);
    T* h = mut(hi);
    int32_t r;
    {
        py::gil_scoped_release nogil;
        if (rows) {
            // Each buffer row holds the signal and two samples on either side. For len = 8,
            // positions -2, -1, 8 and 9 are filled from 2, 1, 6 and 5.
            const int32_t bw = len + 4;
            std::vector<T> b(size_t(bw) * other);
            for (int32_t y = 0; y < other; ++y) {
                // p.step counts bytes, so the row address is computed on a char pointer and cast
                // back.
                const T* row = reinterpret_cast<const T*>(reinterpret_cast<const char*>(p.data) + size_t(y) * p.step);
                for (int32_t j = -2; j < len + 2; ++j) b[size_t(y) * bw + j + 2] = row[mirror(j, len)];
            }
            // The + 2 makes index 0 the first real sample, with the extension at negative indices.
            // All steps are in bytes, which is why the element counts are multiplied by sizeof(T).
            r = Wt<T>::fwdRow(b.data() + 2, bw * int32_t(sizeof(T)), l, n * int32_t(sizeof(T)), h,
                              n * int32_t(sizeof(T)), {n, other}, phase);
        } else {
            const int32_t w = other;
            std::vector<T> b(size_t(len + 4) * w);
            // For columns the extension consists of whole rows, so each one is a single memcpy
            // from the mirrored row: two above the image and two below.
            for (int32_t j = -2; j < len + 2; ++j)
                std::memcpy(&b[size_t(j + 2) * w],
                            reinterpret_cast<const char*>(p.data) + size_t(mirror(j, len)) * p.step,
                            size_t(w) * sizeof(T));
            // One step serves all three buffers, since the source and both bands are w samples
            // wide.
            const int32_t st = w * int32_t(sizeof(T));
            r = Wt<T>::fwdCol(b.data() + 2 * size_t(w), st, l, st, h, st, {w, n}, phase);
        }
    }
    check_status(r, "wavelet transform");
    return py::make_tuple(lo, hi);
}

// Undoes wt_forward_t. Each band needs a few samples beyond its ends, which are found by treating
// the two bands as one interleaved signal, mirroring the position in that signal and reading the
// band sample found there. Mirroring each band by itself would give wrong edge values.
template <class T>
py::array wt_inverse_t(const py::handle& loObj, const py::handle& hiObj, int phase, bool rows) {
    Plane<T> L = want_plane<T>(loObj, "low");
    Plane<T> H = want_plane<T>(hiObj, "high");
    // The loops below use the sizes of L for both bands, so a smaller high band would be read past
    // its end.
    if (L.width != H.width || L.height != H.height) value_error("low and high must have the same shape");
    const int32_t n = rows ? L.width : L.height;
    const int32_t other = rows ? L.height : L.width;
    // Held in 64 bits so that doubling n cannot overflow before the limit is tested.
    const int64_t len = 2 * int64_t(n);
    if (len > 0x3fffffff) value_error("bands too long");
    auto out = rows ? new_array<T>({other, ssize(len)}) : new_array<T>({ssize(len), other});
    T* o = mut(out);
    int32_t r;
    {
        py::gil_scoped_release nogil;
        // Value at signal position j of the interleaved bands, extended
        // symmetrically; band sample i lies `step` bytes after sample i - 1.
        auto at = [&](const char* lb, size_t lstep, const char* hb, size_t hstep, int64_t j) -> T {
            // The mirror period 2 * (len - 1) is even, so a mirrored position keeps its parity and
            // stays in the same band. With n = 4 and phase 0, low sample -1 is position -2,
            // mirrored to 2, which is low sample 1. High sample -1 is position -1, mirrored to 1,
            // which is high sample 0.
            j = mirror(j, len);
            const bool lowHere = ((j % 2) == 0) == (phase == 0);
            T v;
            // The steps are in bytes, so the value is fetched with memcpy, which makes no
            // assumption about alignment.
            std::memcpy(&v, lowHere ? lb + size_t(j / 2) * lstep : hb + size_t(j / 2) * hstep, sizeof(T));
            return v;
        };
        // Buffers with band samples -1..n (index k + 1).
        const int32_t bn = n + 2;
        const int32_t ts = int32_t(sizeof(T));
        const char* lbase = reinterpret_cast<const char*>(L.data);
        const char* hbase = reinterpret_cast<const char*>(H.data);
        if (rows) {
            // Every row gets its own border on both sides, so the rows of these buffers are bn
            // samples apart, not n.
            std::vector<T> lb(size_t(bn) * other), hb(size_t(bn) * other);
            for (int32_t y = 0; y < other; ++y) {
                const char* lr = lbase + size_t(y) * L.step;
                const char* hr = hbase + size_t(y) * H.step;
                for (int32_t k = -1; k <= n; ++k) {
                    // Within a row, neighbouring band samples are ts bytes apart, so ts is the
                    // step for both bands.
                    lb[size_t(y) * bn + k + 1] = at(lr, ts, hr, ts, band_pos(k, true, phase));
                    hb[size_t(y) * bn + k + 1] = at(lr, ts, hr, ts, band_pos(k, false, phase));
                }
            }
            // The + 1 skips sample -1, so that index 0 is band sample 0 and the sample before it
            // can still be read.
            r = Wt<T>::invRow(lb.data() + 1, bn * ts, hb.data() + 1, bn * ts, {n, other}, o,
                              int32_t(len) * ts, phase);
        } else {
            const int32_t w = other;
            std::vector<T> lb(size_t(bn) * w), hb(size_t(bn) * w);
            // The same extension down each column. lc and hc are the tops of column x, and the
            // distance between band samples is now the row step of each array, which may differ
            // between low and high.
            for (int32_t x = 0; x < w; ++x) {
                const char* lc = lbase + size_t(x) * ts;
                const char* hc = hbase + size_t(x) * ts;
                for (int32_t k = -1; k <= n; ++k) {
                    lb[size_t(k + 1) * w + x] = at(lc, size_t(L.step), hc, size_t(H.step), band_pos(k, true, phase));
                    hb[size_t(k + 1) * w + x] = at(lc, size_t(L.step), hc, size_t(H.step), band_pos(k, false, phase));
                }
            }
            // The column function takes each band from the first row it needs. With phase 0 the
            // signal begins with a low-pass row, so low starts at row 0, but undoing that row also
            // needs high row -1. With phase 1 the signal begins with a high-pass row, which lies
            // between low rows -1 and 0, so low starts at row -1 as well.
            const T* srcLow = phase == 0 ? lb.data() + w : lb.data();
            r = Wt<T>::invCol(srcLow, w * ts, hb.data(), w * ts, {w, n}, o, w * ts, phase);
        }
    }
    check_status(r, "wavelet transform");
    return std::move(out);
}

// Chooses the sample type from the dtype. Something that is not an array goes to the int32
// version, where want_plane deals with it, so only arrays of another dtype reach the last line.
py::tuple wt_forward(const py::handle& x, int phase, bool rows) {
    if (is_dtype(x, py::dtype::of<int16_t>())) return wt_forward_t<int16_t>(x, phase, rows);
    if (is_dtype(x, py::dtype::of<int32_t>()) || !py::isinstance<py::array>(x))
        return wt_forward_t<int32_t>(x, phase, rows);
    type_error("x must have dtype int16 or int32, not " + dtype_name(py::reinterpret_borrow<py::array>(x)));
}

// The dtype of low decides for both bands, and high is then requested with that same type.
py::array wt_inverse(const py::handle& lo, const py::handle& hi, int phase, bool rows) {
    if (is_dtype(lo, py::dtype::of<int16_t>())) return wt_inverse_t<int16_t>(lo, hi, phase, rows);
    if (is_dtype(lo, py::dtype::of<int32_t>()) || !py::isinstance<py::array>(lo))
        return wt_inverse_t<int32_t>(lo, hi, phase, rows);
    type_error("low must have dtype int16 or int32, not " + dtype_name(py::reinterpret_borrow<py::array>(lo)));
}

// N-level 2-D decomposition in a Mallat layout, every level on the image
// grid's even positions (phase 0). A band of odd length has one more
// low-pass than high-pass sample; the library takes bands of equal length,
// so the extra high-pass value (an extension position) is computed into
// scratch and dropped.
int32_t dwt_forward_level(int32_t* c, int32_t W, int32_t w, int32_t h) {
    // A single column is left as it is, since it has no high-pass part. The level works in place
    // on the top left w x h corner of an image whose rows are W values apart. Rows come first,
    // then columns.
    if (w > 1) {
        // For w = 5, n is 3 and the row is extended to 6 samples plus two on each side, giving bw
        // = 10. Position 5, the one past the end, is filled from position 3.
        const int32_t n = (w + 1) / 2, bw = 2 * n + 4;
        std::vector<int32_t> buf(size_t(bw) * h), lo(size_t(n) * h), hi(size_t(n) * h);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t j = -2; j < 2 * n + 2; ++j) buf[size_t(y) * bw + j + 2] = c[size_t(y) * W + mirror(j, w)];
        const int32_t r = vktiWTFwdRow_B53_JPEG2K_32s_C1R(buf.data() + 2, bw * 4, lo.data(), n * 4, hi.data(),
                                                          n * 4, {n, h}, 0);
        // An error can leave c partly transformed. That does no harm, because c is a private copy
        // and the caller raises instead of returning it.
        if (r) return r;
        for (int32_t y = 0; y < h; ++y) {
            int32_t* row = c + size_t(y) * W;
            std::memcpy(row, &lo[size_t(y) * n], size_t(n) * 4);
            // Low samples fill the first n places and high ones the remaining w - n. For w = 5
            // that is 3 and 2, and the third high value is dropped.
            std::memcpy(row + n, &hi[size_t(y) * n], size_t(w - n) * 4);
        }
    }
    if (h > 1) {
        // The column pass reads the rows just written back, so it splits both halves and yields
        // all four subbands.
        const int32_t m = (h + 1) / 2, rows = 2 * m + 4;
        std::vector<int32_t> buf(size_t(rows) * w), lo(size_t(m) * w), hi(size_t(m) * w);
        for (int32_t j = -2; j < 2 * m + 2; ++j)
            std::memcpy(&buf[size_t(j + 2) * w], c + size_t(mirror(j, h)) * W, size_t(w) * 4);
        const int32_t r = vktiWTFwdCol_B53_JPEG2K_32s_C1R(buf.data() + 2 * size_t(w), w * 4, lo.data(), w * 4,
                                                          hi.data(), w * 4, {w, m}, 0);
        if (r) return r;
        // Low rows go to the top m rows. The copies are w values wide while the target rows are W
        // apart, so data to the right of the corner stays untouched.
        for (int32_t k = 0; k < m; ++k) std::memcpy(c + size_t(k) * W, &lo[size_t(k) * w], size_t(w) * 4);
        for (int32_t k = 0; k < h - m; ++k) std::memcpy(c + size_t(m + k) * W, &hi[size_t(k) * w], size_t(w) * 4);
    }
    return 0;
}

// Undoes dwt_forward_level in reverse order, columns before rows. The lifting steps round to
// integers, so the two directions cannot be swapped without losing exactness.
int32_t dwt_inverse_level(int32_t* c, int32_t W, int32_t w, int32_t h) {
    if (h > 1) {
        const int32_t m = (h + 1) / 2;
        // Finds the stored row for a position in the interleaved signal: even positions are in the
        // low half, odd ones in the high half. For h = 5 and m = 3, position 5 mirrors to 3, which
        // is row 3 + 1 = 4. This also recreates the high row that the forward step dropped,
        // because the symmetric extension gives both positions the same value.
        auto zrow = [&](int64_t j) -> const int32_t* {
            j = mirror(j, h);
            return c + size_t(j % 2 == 0 ? j / 2 : m + j / 2) * W;
        };
        // With phase 0 the inverse needs low rows 0..m and high rows -1..m, hence m + 1 and m + 2
        // rows. The output has 2 * m rows, one more than the image when h is odd.
        std::vector<int32_t> lo(size_t(m + 1) * w), hi(size_t(m + 2) * w), out(size_t(2 * m) * w);
        for (int32_t k = 0; k <= m; ++k) std::memcpy(&lo[size_t(k) * w], zrow(2 * k), size_t(w) * 4);
        // Row -1 is stored first, so high row k is at index k + 1. The call below passes hi.data()
        // itself, which means the function receives the high band from row -1 on.
        for (int32_t k = -1; k <= m; ++k) std::memcpy(&hi[size_t(k + 1) * w], zrow(2 * k + 1), size_t(w) * 4);
        const int32_t r = vktiWTInvCol_B53_JPEG2K_32s_C1R(lo.data(), w * 4, hi.data(), w * 4, {w, m}, out.data(),
                                                          w * 4, 0);
        if (r) return r;
        // c is written only after the library has finished with its own buffers. Copying h rows
        // drops the surplus output row of an odd height.
        for (int32_t y = 0; y < h; ++y) std::memcpy(c + size_t(y) * W, &out[size_t(y) * w], size_t(w) * 4);
    }
    if (w > 1) {
        const int32_t n = (w + 1) / 2;
        std::vector<int32_t> lo(size_t(n + 1) * h), hi(size_t(n + 2) * h), out(size_t(2 * n) * h);
        for (int32_t y = 0; y < h; ++y) {
            const int32_t* row = c + size_t(y) * W;
            // The counterpart of zrow within one row: it maps a signal position to the low part,
            // or to the high part that starts at n.
            auto z = [&](int64_t j) {
                j = mirror(j, w);
                return row[j % 2 == 0 ? j / 2 : n + j / 2];
            };
            for (int32_t k = 0; k <= n; ++k) lo[size_t(y) * (n + 1) + k] = z(2 * k);
            for (int32_t k = -1; k <= n; ++k) hi[size_t(y) * (n + 2) + k + 1] = z(2 * k + 1);
        }
        // Unlike in the column call, the high pointer is moved to sample 0, with sample -1 just
        // before it. The band buffers have different row lengths, n + 1 and n + 2, and so
        // different steps.
        const int32_t r = vktiWTInvRow_B53_JPEG2K_32s_C1R(lo.data(), (n + 1) * 4, hi.data() + 1, (n + 2) * 4,
                                                          {n, h}, out.data(), 2 * n * 4, 0);
        if (r) return r;
        // Output rows are 2 * n apart, but only w values are kept, which drops the surplus column
        // of an odd width.
        for (int32_t y = 0; y < h; ++y) std::memcpy(c + size_t(y) * W, &out[size_t(y) * 2 * n], size_t(w) * 4);
    }
    return 0;
}

py::array as_int32_image(const py::handle& obj, const char* name) {
    if (!py::isinstance<py::array>(obj)) type_error(std::string(name) + " must be a numpy.ndarray");
    py::array a = py::reinterpret_borrow<py::array>(obj);
    const py::dtype d = a.dtype();
    // These are the dtypes whose whole range fits in int32, so the conversion below loses nothing.
    // uint32, int64 and floats are refused.
    if (!(d.equal(py::dtype::of<uint8_t>()) || d.equal(py::dtype::of<int8_t>()) ||
          d.equal(py::dtype::of<int16_t>()) || d.equal(py::dtype::of<uint16_t>()) ||
          d.equal(py::dtype::of<int32_t>())))
        type_error(std::string(name) + " must have dtype uint8, int8, uint16, int16 or int32, not " + dtype_name(a));
    if (a.ndim() != 2) value_error(std::string(name) + " must be 2-D (height, width)");
    // At least one row and one column are needed, as mirror has no valid position in an empty
    // signal.
    if (a.shape(0) < 1 || a.shape(1) < 1) value_error(std::string(name) + " is empty");
    if (a.shape(0) > 0x7fffffff || a.shape(1) > 0x7fffffff) value_error(std::string(name) + " too large");
    // A fresh C-contiguous int32 copy: the transform works in place on it.
    py::module_ np = py::module_::import("numpy");
    return np.attr("array")(a, py::arg("dtype") = np.attr("int32"), py::arg("order") = "C",
                            py::arg("copy") = true);
}

// Levels beyond the point where the image has shrunk to 1 x 1 are allowed: (1 + 1) / 2 is 1 again,
// and a level of that size changes nothing.
int check_levels(int levels, int32_t w, int32_t h) {
    if (levels < 0 || levels > 30) value_error("levels must be 0..30");
    (void)w, (void)h;
    return levels;
}

py::array dwt2(const py::handle& img, int levels) {
    py::array c = as_int32_image(img, "image");
    const int32_t H = int32_t(c.shape(0)), W = int32_t(c.shape(1));
    check_levels(levels, W, H);
    int32_t* p = static_cast<int32_t*>(c.mutable_data());
    int32_t r = 0;
    {
        py::gil_scoped_release nogil;
        int32_t w = W, h = H;
        // Each level transforms the low-pass corner left by the one before, whose sizes round up.
        // A width of 13 goes to 7, 4, 2 and then 1.
        for (int l = 0; l < levels && r == 0; ++l) {
            r = dwt_forward_level(p, W, w, h);
            w = (w + 1) / 2;
            h = (h + 1) / 2;
        }
    }
    check_status(r, "wavelet decomposition");
    return c;
}

py::array idwt2(const py::handle& coef, int levels) {
    // Stricter than dwt2, which widens smaller types: only the dtype that dwt2 returns is accepted
    // here.
    if (!is_dtype(coef, py::dtype::of<int32_t>()))
        type_error("coefficients must be a numpy.ndarray of int32 (as dwt2 gives them)");
    py::array c = as_int32_image(coef, "coefficients");
    const int32_t H = int32_t(c.shape(0)), W = int32_t(c.shape(1));
    check_levels(levels, W, H);
    int32_t* p = static_cast<int32_t*>(c.mutable_data());
    int32_t r = 0;
    {
        py::gil_scoped_release nogil;
        // The sizes of all levels are recorded from the top down first, because they cannot be
        // worked out backwards: a width of 7 may come from 13 or from 14.
        std::vector<int32_t> ws(static_cast<size_t>(levels)), hs(static_cast<size_t>(levels));
        int32_t w = W, h = H;
        for (int l = 0; l < levels; ++l) {
            ws[size_t(l)] = w;
            hs[size_t(l)] = h;
            w = (w + 1) / 2;
            h = (h + 1) / 2;
        }
        // The coarsest level is undone first, since its result is the low-pass corner that the
        // next finer level needs.
        for (int l = levels - 1; l >= 0 && r == 0; --l) r = dwt_inverse_level(p, W, ws[size_t(l)], hs[size_t(l)]);
    }
    check_status(r, "wavelet reconstruction");
    return c;
}

// Runs in the bindings before any array is looked at. band_pos treats every value other than 0 as
// phase 1, so another number must not get through.
void check_phase(int phase) {
    if (phase != 0 && phase != 1) value_error("phase must be 0 or 1");
}

}  // namespace

// Registers the functions and the ZIGZAG constant on the module. Where one implementation serves
// several Python functions, small lambdas fix its flags, so that callers see separate names.
void add_kernels(py::module_& m) {
    py::array_t<uint8_t> zz({64});
    std::memcpy(zz.mutable_data(), kZigzag, 64);
    // Every user of the module shares this one array, so it is made read-only. It is a copy, and
    // kZigzag itself is not exposed.
    zz.attr("setflags")(py::arg("write") = false);
    m.attr("ZIGZAG") = zz;

    // colour
    m.def("rgb_to_ycbcr", [](py::handle s, bool planar) { return forward_color(s, planar, Fwd::YCbCr); },
          py::arg("src"), py::kw_only(), py::arg("planar") = false,
          "rgb_to_ycbcr(src, *, planar=False) -> (3, H, W) uint8 planes Y, Cb, Cr.\n"
          "src: (H, W, 3) interleaved RGB (14-bit form in every column) or, planar=True, (3, H, W) planes\n"
          "(15-bit form in columns below 4*floor(W/4), 16-bit form in the rest).");
    m.def("rgb_to_y", [](py::handle s, bool planar) { return forward_color(s, planar, Fwd::Y); },
          py::arg("src"), py::kw_only(), py::arg("planar") = false,
          "rgb_to_y(src, *, planar=False) -> (H, W) uint8: the Y of rgb_to_ycbcr, alone.");
    m.def("cmyk_to_ycck", [](py::handle s, bool planar) { return forward_color(s, planar, Fwd::YCCK); },
          py::arg("src"), py::kw_only(), py::arg("planar") = false,
          "cmyk_to_ycck(src, *, planar=False) -> (4, H, W) uint8: RGB = 255 - CMY converted as rgb_to_ycbcr, K copied.");
    m.def("ycbcr_to_rgb", [](py::handle s, bool planar) { return inverse_color(s, planar, false); },
          py::arg("src"), py::kw_only(), py::arg("planar") = false,
          "ycbcr_to_rgb(src, *, planar=False) -> (H, W, 3) RGB (planar=True: (3, H, W)).\n"
          "src: (3, H, W) uint8 planes; 14-bit form in columns below 4*floor(W/4), 16-bit form in the rest.");
    m.def("ycck_to_cmyk", [](py::handle s, bool planar) { return inverse_color(s, planar, true); },
          py::arg("src"), py::kw_only(), py::arg("planar") = false,
          "ycck_to_cmyk(src, *, planar=False) -> (H, W, 4) CMYK (planar=True: (4, H, W)); C, M, Y = 255 - RGB, K copied.");
    m.def("rgb_to_ycbcr_mcu", [](py::handle s, const std::string& smp) { return mcu_forward(s, smp, false); },
          py::arg("mcus"), py::arg("sampling") = "420",
          "rgb_to_ycbcr_mcu(mcus, sampling='420') -> (y (N, B, 64), cb (N, 64), cr (N, 64)) int16, level-shifted.\n"
          "mcus: (N, rows, cols, 3) uint8 with (rows, cols) = (8, 8) for 444, (8, 16) for 422, (16, 16) for 420;\n"
          "B = 1, 2 or 4 luminance blocks (left to right, top to bottom); chroma of each group's mean pixel.");
    m.def("cmyk_to_ycck_mcu", [](py::handle s, const std::string& smp) { return mcu_forward(s, smp, true); },
          py::arg("mcus"), py::arg("sampling") = "420",
          "cmyk_to_ycck_mcu(mcus, sampling='420') -> (y, cb, cr, k) int16 blocks, as rgb_to_ycbcr_mcu; k = K - 128.");
    // The null pointer in place of k selects the three-component path of mcu_inverse.
    m.def("ycbcr_to_rgb_mcu",
          [](py::handle y, py::handle cb, py::handle cr, const std::string& smp) {
              return mcu_inverse(y, cb, cr, nullptr, smp);
          },
          py::arg("y"), py::arg("cb"), py::arg("cr"), py::arg("sampling") = "420",
          "ycbcr_to_rgb_mcu(y, cb, cr, sampling='420') -> (N, rows, cols, 3) uint8: the inverse per MCU,\n"
          "chroma replicated over the pixels it covers (its own rounding: may differ by one from ycbcr_to_rgb).");
    // Passing the address of the parameter is fine, because mcu_inverse uses it only during the
    // call.
    m.def("ycck_to_cmyk_mcu",
          [](py::handle y, py::handle cb, py::handle cr, py::handle k, const std::string& smp) {
              return mcu_inverse(y, cb, cr, &k, smp);
          },
          py::arg("y"), py::arg("cb"), py::arg("cr"), py::arg("k"), py::arg("sampling") = "420",
          "ycck_to_cmyk_mcu(y, cb, cr, k, sampling='420') -> (N, rows, cols, 4) uint8 CMYK.");

    // sampling and level shift
    m.def("downsample_h2v1", [](py::handle p) { return downsample(p, false); }, py::arg("plane"),
          "downsample_h2v1(plane) -> (H, ceil(W/2)) uint8: (a + b + 1) >> 1 of each pair; an odd last column pairs with itself.");
    m.def("downsample_h2v2", [](py::handle p) { return downsample(p, true); }, py::arg("plane"),
          "downsample_h2v2(plane) -> (ceil(H/2), ceil(W/2)) uint8: (sum of 2x2 + 3) >> 2; odd edges repeat the edge sample.");
    // There is no height argument in this form, so None is passed, and upsample ignores it without
    // vertical sampling.
    m.def("upsample_h2v1", [](py::handle p, py::object w) { return upsample(p, false, w, py::none()); },
          py::arg("plane"), py::kw_only(), py::arg("width") = py::none(),
          "upsample_h2v1(plane, *, width=2W) -> (H, width) uint8, triangle filter (3/4 near, 1/4 far sample);\n"
          "width 2W - 1 or 2W; the samples beyond the edges are copies of the edge samples.");
    m.def("upsample_h2v2",
          [](py::handle p, py::object w, py::object h) { return upsample(p, true, w, h); }, py::arg("plane"),
          py::kw_only(), py::arg("width") = py::none(), py::arg("height") = py::none(),
          "upsample_h2v2(plane, *, width=2W, height=2H) -> uint8, triangle filter both ways (9, 3, 3, 1 sixteenths);\n"
          "the border is made of copies of the edge samples.");
    m.def("sub128", &sub128, py::arg("plane"),
          "sub128(plane uint8) -> int16 plane - 128 (the encoder's level shift).");
    m.def("add128", &add128, py::arg("plane"),
          "add128(plane int16) -> uint8 clamp(plane + 128) (the decoder's level shift).");

    // quantization and DCT
    m.def("quant_table", &quant_table, py::arg("quality") = 75, py::arg("base") = "luma",
          "quant_table(quality=75, base='luma') -> (64,) uint8 raw table in zigzag order (as DQT holds it).\n"
          "base: 'luma' or 'chroma' (the T.81 Annex K tables) or a raw table of 64 uint8; scaled as libjpeg scales,\n"
          "clamped to 1..255 (quality 50 keeps the table, 100 gives ones).");
    m.def("fwd_table", &fwd_table, py::arg("raw"),
          "fwd_table(raw) -> (64,) uint16 natural order: round(32768 / q), for forward_dct and quantize.");
    // Forward and inverse tables are both 64 uint16 values, and over_blocks cannot tell them
    // apart. Passing the wrong kind raises no error and gives wrong values.
    m.def("inv_table", &inv_table, py::arg("raw"),
          "inv_table(raw) -> (64,) uint16 natural order: the quantizers, for inverse_dct and dequantize.");
    m.def("forward_dct", &forward_dct, py::arg("blocks"), py::arg("fwd_table"),
          "forward_dct(blocks, fwd_table) -> int16 quantized coefficients, natural order, same shape.\n"
          "blocks: uint8 (N, 64), (N, 8, 8), (64,) or (8, 8); level shift, fixed-point DCT, quantization (ties to even).");
    m.def("inverse_dct", &inverse_dct, py::arg("coefficients"), py::arg("inv_table"),
          "inverse_dct(coefficients, inv_table) -> uint8 samples, same shape: dequantization (saturated),\n"
          "fixed-point inverse DCT, + 128, clamped.");
    m.def("quantize", &quantize, py::arg("blocks"), py::arg("fwd_table"),
          "quantize(blocks int16, fwd_table) -> int16: round(x * fwd / 32768), ties to even, saturated.");
    m.def("dequantize", &dequantize, py::arg("blocks"), py::arg("inv_table"),
          "dequantize(blocks int16, inv_table) -> int16: x * q saturated to 16 bits.");

    // Huffman
    m.def("huffman_stats", &stats_baseline, py::arg("blocks"),
          "huffman_stats(blocks int16) -> (dc (17,), ac (256,)) int64 symbol counts of baseline coding,\n"
          "blocks of one component in coding order (DC predicted from 0). ValueError for an AC of -32768.");
    m.def("huffman_stats_dc_first", &stats_dc_first, py::arg("blocks"), py::arg("al") = 0,
          "huffman_stats_dc_first(blocks, al=0) -> (12,) counts of a progressive DC-first scan.");
    m.def("huffman_stats_ac_first",
          [](py::handle b, int ss, int se, int al) { return stats_ac(b, ss, se, al, false); }, py::arg("blocks"),
          py::arg("ss"), py::arg("se"), py::arg("al") = 0,
          "huffman_stats_ac_first(blocks, ss, se, al=0) -> (256,) counts of an AC-first scan over ss..se, EOB runs included.");
    // Here al has no default, unlike in the first scan, so the caller has to state which bit is
    // being refined.
    m.def("huffman_stats_ac_refine",
          [](py::handle b, int ss, int se, int al) { return stats_ac(b, ss, se, al, true); }, py::arg("blocks"),
          py::arg("ss"), py::arg("se"), py::arg("al"),
          "huffman_stats_ac_refine(blocks, ss, se, al) -> (256,) counts of an AC refinement scan.");
    m.def("optimal_huffman_table", &optimal_table, py::arg("counts"),
          "optimal_huffman_table(counts) -> (bits (16,), values (n,)) uint8, a DHT table: optimal code lengths\n"
          "(at most 16 bits, no all-ones code) for the symbols with non-zero counts (1-D integer array, <= 256 entries).");

    // wavelet
    m.def("wt53_forward_rows", [](py::handle x, int ph) { check_phase(ph); return wt_forward(x, ph, true); },
          py::arg("x"), py::arg("phase") = 0,
          "wt53_forward_rows(x, phase=0) -> (low, high), each (H, W/2): one 5/3 lifting level along the rows.\n"
          "x: int16 or int32 (H, W), W even; whole-sample symmetric extension at both ends; phase 1 puts the\n"
          "high-pass samples at the even positions.");
    m.def("wt53_forward_cols", [](py::handle x, int ph) { check_phase(ph); return wt_forward(x, ph, false); },
          py::arg("x"), py::arg("phase") = 0,
          "wt53_forward_cols(x, phase=0) -> (low, high), each (H/2, W): the same down the columns.");
    // The phase must be the one used in the forward call. Nothing in the bands records it, so a
    // mismatch cannot be detected.
    m.def("wt53_inverse_rows",
          [](py::handle l, py::handle h, int ph) { check_phase(ph); return wt_inverse(l, h, ph, true); },
          py::arg("low"), py::arg("high"), py::arg("phase") = 0,
          "wt53_inverse_rows(low, high, phase=0) -> (H, 2n): the inverse of wt53_forward_rows.");
    m.def("wt53_inverse_cols",
          [](py::handle l, py::handle h, int ph) { check_phase(ph); return wt_inverse(l, h, ph, false); },
          py::arg("low"), py::arg("high"), py::arg("phase") = 0,
          "wt53_inverse_cols(low, high, phase=0) -> (2n, W): the inverse of wt53_forward_cols.");
    m.def("dwt2", &dwt2, py::arg("image"), py::arg("levels"),
          "dwt2(image, levels) -> int32 (H, W): an N-level 2-D 5/3 decomposition in a Mallat layout (LL top left),\n"
          "any size (an odd band has one more low-pass sample); image: uint8, int8, uint16, int16 or int32.");
    // levels must equal the value given to dwt2. The coefficient array does not carry it, and
    // another value gives a wrong image without an error.
    m.def("idwt2", &idwt2, py::arg("coefficients"), py::arg("levels"),
          "idwt2(coefficients int32, levels) -> int32 (H, W): the inverse of dwt2, exact.");
}

}  // namespace vktpy
