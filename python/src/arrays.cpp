/*
 * Checks the numpy arrays that Python callers pass in and turns them into raw pointers, 32-bit
 * sizes and byte steps for the vkt C functions. Each shape-specific checker first goes through
 * want_array for the type test, then tests shape, then memory layout, and only then takes the data
 * pointer. No input is copied or converted: the pointers refer to the caller's memory, and the
 * array stored in keep holds it alive. A failed test leaves by a C++ exception that pybind11 turns
 * into a Python one.
 */
#include "arrays.h"

#include <limits>

namespace vktpy {

// Neither helper returns, so the checks below need no return after calling them, and the code that
// follows may rely on the tested condition.
void value_error(const std::string& msg) { throw py::value_error(msg); }
void type_error(const std::string& msg) { throw py::type_error(msg); }

// Warnings throw as well as errors, because any nonzero status counts: vktWarnDivByZero (6) raises
// RuntimeError although the library has written its whole table. A caller that accepts a warning
// must test for it before coming here.
void check_status(int32_t status, const char* what) {
    if (status != 0)
        throw std::runtime_error(std::string(what) + " failed with library status " +
                                 std::to_string(status));
}

std::string dtype_name(const py::array& a) { return py::str(a.dtype()).cast<std::string>(); }

template <class T>
static const char* want_name() {
    if (std::is_same<T, uint8_t>::value) return "uint8";
    if (std::is_same<T, int16_t>::value) return "int16";
    if (std::is_same<T, uint16_t>::value) return "uint16";
    if (std::is_same<T, int32_t>::value) return "int32";
    return "?";
}

// Tests two things in turn, first that the object is an ndarray at all, then that its dtype is
// equivalent to T, so each mistake gets its own message. An int32 array passed for int16 is
// refused, not cast. The result is a new reference to the same array object.
template <class T>
py::array want_array(const py::handle& obj, const char* name) {
    if (!py::isinstance<py::array>(obj))
        type_error(std::string(name) + " must be a numpy.ndarray of " + want_name<T>() + ", not " +
                   py::str(py::type::of(obj).attr("__name__")).cast<std::string>());
    py::array a = py::reinterpret_borrow<py::array>(obj);
    if (!py::isinstance<py::array_t<T>>(obj))
        type_error(std::string(name) + " must have dtype " + want_name<T>() + ", not " +
                   dtype_name(a));
    return a;
}

static std::string shape_text(const py::array& a) {
    std::string s = "(";
    for (py::ssize_t i = 0; i < a.ndim(); ++i) {
        if (i) s += ", ";
        s += std::to_string(a.shape(i));
    }
    // Follows Python's tuple notation, so a one-dimensional shape prints as (64,) and not (64).
    if (a.ndim() == 1) s += ",";
    return s + ")";
}

// Widths and heights stay below 2^27 so that every row step and padded
// buffer row the binding forms (up to 16 bytes a sample) fits in 32 bits.
constexpr py::ssize_t kMaxExtent = py::ssize_t(1) << 27;

// The limit is chosen by the text of the label: "width" and "height" stop at 2^27 - 1, any other
// label at the int32 maximum. There is no lower check, so callers pass positive values.
static int32_t to_i32(py::ssize_t v, const char* name, const char* what) {
    if (v >= kMaxExtent && (std::string(what) == "width" || std::string(what) == "height"))
        value_error(std::string(name) + ": " + what + " too large (at most 2^27 - 1)");
    if (v > std::numeric_limits<int32_t>::max())
        value_error(std::string(name) + ": " + what + " too large for the library's 32-bit sizes");
    return static_cast<int32_t>(v);
}

// Returns the byte distance between rows along the given axis. For a single row the packed row
// length stands in, so a 1x5 int16 plane gets step 10 whatever stride numpy reports.
static int32_t row_step(const py::array& a, int axis, const char* name, py::ssize_t rowBytes) {
    // A single row: its stride is meaningless (numpy may give any value).
    if (a.shape(axis) == 1) return to_i32(rowBytes > 0 ? rowBytes : 1, name, "row");
    const py::ssize_t s = a.strides(axis);
    // The library requires a step of at least 1, which rules out flipped views (negative stride)
    // and rows repeated by broadcasting (stride 0). Padding between rows is accepted.
    if (s <= 0)
        value_error(std::string(name) +
                    " must have rows at increasing addresses (a positive row stride); use "
                    "numpy.ascontiguousarray");
    return to_i32(s, name, "row stride");
}

template <class T>
Plane<T> want_plane(const py::handle& obj, const char* name) {
    Plane<T> p;
    p.keep = want_array<T>(obj, name);
    const py::array& a = p.keep;
    if (a.ndim() != 2)
        value_error(std::string(name) + " must be 2-D (height, width), got shape " + shape_text(a));
    if (a.shape(0) < 1 || a.shape(1) < 1)
        value_error(std::string(name) + " is empty, shape " + shape_text(a));
    // A plane one column wide is exempt, since its stride along the width is never used to reach a
    // sample.
    if (a.shape(1) > 1 && a.strides(1) != static_cast<py::ssize_t>(sizeof(T)))
        value_error(std::string(name) +
                    " must have contiguous rows (unit stride along the width); use "
                    "numpy.ascontiguousarray");
    p.height = to_i32(a.shape(0), name, "height");
    p.width = to_i32(a.shape(1), name, "width");
    p.step = row_step(a, 0, name, a.shape(1) * py::ssize_t(sizeof(T)));
    p.data = static_cast<const T*>(a.data());
    return p;
}

Pixels want_pixels(const py::handle& obj, const char* name, int channels) {
    Pixels p;
    p.keep = want_array<uint8_t>(obj, name);
    const py::array& a = p.keep;
    if (a.ndim() != 3 || a.shape(2) != channels)
        value_error(std::string(name) + " must be (height, width, " + std::to_string(channels) +
                    ") interleaved pixels, got shape " + shape_text(a));
    if (a.shape(0) < 1 || a.shape(1) < 1)
        value_error(std::string(name) + " is empty, shape " + shape_text(a));
    if ((a.shape(1) > 1 && a.strides(1) != channels) || a.strides(2) != 1)
        value_error(std::string(name) +
                    " must have contiguous rows of interleaved pixels; use numpy.ascontiguousarray");
    p.height = to_i32(a.shape(0), name, "height");
    p.width = to_i32(a.shape(1), name, "width");
    p.channels = channels;
    p.step = row_step(a, 0, name, a.shape(1) * channels);
    // The product is formed in 64 bits so that the test itself cannot overflow. Up to 16 channels
    // the width cap already suffices, as (2^27 - 1) * 16 = 2^31 - 16.
    if (static_cast<int64_t>(p.width) * channels > std::numeric_limits<int32_t>::max())
        value_error(std::string(name) + ": rows too long for the library's 32-bit sizes");
    p.data = static_cast<const uint8_t*>(a.data());
    return p;
}

Planes want_planes(const py::handle& obj, const char* name, int channels) {
    Planes p;
    p.keep = want_array<uint8_t>(obj, name);
    const py::array& a = p.keep;
    if (a.ndim() != 3 || a.shape(0) != channels)
        value_error(std::string(name) + " must be (" + std::to_string(channels) +
                    ", height, width) planes, got shape " + shape_text(a));
    if (a.shape(1) < 1 || a.shape(2) < 1)
        value_error(std::string(name) + " is empty, shape " + shape_text(a));
    if (a.shape(2) > 1 && a.strides(2) != 1)
        value_error(std::string(name) +
                    " must have contiguous plane rows; use numpy.ascontiguousarray");
    p.height = to_i32(a.shape(1), name, "height");
    p.width = to_i32(a.shape(2), name, "width");
    p.channels = channels;
    p.step = row_step(a, 1, name, a.shape(2));
    const uint8_t* base = static_cast<const uint8_t*>(a.data());
    // The distance between planes is not restricted, as each plane gets its own pointer; planes
    // may be spaced apart or in reverse order. Only the rows inside a plane must satisfy row_step.
    for (int c = 0; c < channels; ++c) p.plane[c] = base + c * a.strides(0);
    return p;
}

// N may be 0, which gives count 0 and no error, so callers must cope with an empty batch.
template <class T>
Blocks<T> want_blocks(const py::handle& obj, const char* name) {
    Blocks<T> b;
    b.keep = want_array<T>(obj, name);
    const py::array& a = b.keep;
    const py::ssize_t nd = a.ndim();
    bool ok = false;
    if (nd == 1 && a.shape(0) == 64) ok = true, b.count = 1;
    if (nd == 2 && a.shape(0) == 8 && a.shape(1) == 8) ok = true, b.count = 1;
    // The length of the last axis separates a batch from a single block: (8, 64) is eight blocks,
    // while (8, 8) is one.
    if (nd == 2 && a.shape(1) == 64) ok = true, b.count = static_cast<size_t>(a.shape(0));
    if (nd == 3 && a.shape(1) == 8 && a.shape(2) == 8) ok = true, b.count = static_cast<size_t>(a.shape(0));
    if (!ok)
        value_error(std::string(name) +
                    " must be 8x8 blocks: shape (N, 64), (N, 8, 8), (64,) or (8, 8); got " +
                    shape_text(a));
    // Contiguity puts block i at data + 64 * i for every accepted shape, with its 64 elements in
    // row-major order.
    if (!(a.flags() & py::array::c_style))
        value_error(std::string(name) + " must be C-contiguous; use numpy.ascontiguousarray");
    for (py::ssize_t i = 0; i < nd; ++i) b.shape.push_back(a.shape(i));
    b.data = static_cast<const T*>(a.data());
    return b;
}

// Returns the array itself, so the caller must hold it while using its data. Both shapes read as
// the same 64 consecutive entries; their values and their order are not checked.
template <class T>
py::array want_table64(const py::handle& obj, const char* name) {
    py::array a = want_array<T>(obj, name);
    const bool shape_ok = (a.ndim() == 1 && a.shape(0) == 64) ||
                          (a.ndim() == 2 && a.shape(0) == 8 && a.shape(1) == 8);
    if (!shape_ok)
        value_error(std::string(name) + " must hold 64 entries, shape (64,) or (8, 8); got " +
                    shape_text(a));
    if (!(a.flags() & py::array::c_style))
        value_error(std::string(name) + " must be C-contiguous; use numpy.ascontiguousarray");
    return a;
}

// The elements are uninitialised, so the caller must write all of them before handing the array to
// Python.
template <class T>
py::array_t<T> new_array(const std::vector<py::ssize_t>& shape) {
    return py::array_t<T>(shape);
}

// The template bodies are visible only here, so other source files can link only against the types
// instantiated below. A new element type needs a line here and a branch in want_name; int64_t is
// instantiated for output arrays alone.
#define VKTPY_INSTANTIATE(T)                                                  \
    template py::array want_array<T>(const py::handle&, const char*);        \
    template Plane<T> want_plane<T>(const py::handle&, const char*);         \
    template Blocks<T> want_blocks<T>(const py::handle&, const char*);       \
    template py::array want_table64<T>(const py::handle&, const char*);      \
    template py::array_t<T> new_array<T>(const std::vector<py::ssize_t>&);
VKTPY_INSTANTIATE(uint8_t)
VKTPY_INSTANTIATE(int16_t)
VKTPY_INSTANTIATE(uint16_t)
VKTPY_INSTANTIATE(int32_t)
template py::array_t<int64_t> new_array<int64_t>(const std::vector<py::ssize_t>&);

}  // namespace vktpy
