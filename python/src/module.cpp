// The extension module vkt._vkt: the kernels submodule, the codec functions,
// the tool's image files and the exception and warning classes. The package
// vkt (vkt/__init__.py) re-exports all of it.
#include <pybind11/pybind11.h>

#include "binding.h"

namespace py = pybind11;

PYBIND11_MODULE(_vkt, m) {
    m.doc() = "vkt: exact-integer JPEG building blocks and a JPEG codec over numpy arrays";
    py::module_ k = m.def_submodule("kernels", "The library's kernel families over numpy arrays");
    vktpy::add_kernels(k);
    vktpy::add_codec(m);
    vktpy::add_images(m);
}
