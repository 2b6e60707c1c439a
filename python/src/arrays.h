// Checked views of numpy arrays for the binding: every argument is tested
// for type, dtype, shape and memory layout before any pointer reaches the
// library, with a TypeError or ValueError that names the argument.
#ifndef VKT_PYTHON_ARRAYS_H
#define VKT_PYTHON_ARRAYS_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vktpy {

namespace py = pybind11;

// The array behind `obj`: TypeError unless it is a numpy.ndarray of dtype T.
template <class T>
py::array want_array(const py::handle& obj, const char* name);

// Named dtype, "uint8", "int16", ... for messages.
std::string dtype_name(const py::array& a);

// A 2-D plane whose rows are contiguous: (height, width) of T, a positive row
// step that fits the library's 32-bit steps.
template <class T>
struct Plane {
    py::array keep;
    const T* data = nullptr;
    int32_t width = 0, height = 0;
    int32_t step = 0;  // bytes
};
template <class T>
Plane<T> want_plane(const py::handle& obj, const char* name);

// Interleaved pixels (height, width, channels) with contiguous rows.
struct Pixels {
    py::array keep;
    const uint8_t* data = nullptr;
    int32_t width = 0, height = 0, channels = 0;
    int32_t step = 0;
};
Pixels want_pixels(const py::handle& obj, const char* name, int channels);

// Planes (channels, height, width) of uint8: each plane's rows contiguous and
// the same row step for every plane.
struct Planes {
    py::array keep;
    const uint8_t* plane[4] = {};
    int32_t width = 0, height = 0, channels = 0;
    int32_t step = 0;
};
Planes want_planes(const py::handle& obj, const char* name, int channels);

// A C-contiguous array of 8x8 blocks: (N, 64) or (N, 8, 8), or a single
// block (64,) or (8, 8).
template <class T>
struct Blocks {
    py::array keep;
    const T* data = nullptr;
    size_t count = 0;
    std::vector<py::ssize_t> shape;  // the caller's shape, for results
};
template <class T>
Blocks<T> want_blocks(const py::handle& obj, const char* name);

// A C-contiguous table of 64 entries, (64,) or (8, 8).
template <class T>
py::array want_table64(const py::handle& obj, const char* name);

// A fresh C-contiguous array of the given shape.
template <class T>
py::array_t<T> new_array(const std::vector<py::ssize_t>& shape);

[[noreturn]] void value_error(const std::string& msg);
[[noreturn]] void type_error(const std::string& msg);

// Library status of a call the binding has checked beforehand; anything but
// vktOk is a fault in the binding, reported as RuntimeError.
void check_status(int32_t status, const char* what);

}  // namespace vktpy

#endif
