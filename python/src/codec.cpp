// Codec functions of the module, on the codec library's C API.
#include <pybind11/pybind11.h>

#include "binding.h"

namespace vktpy {
namespace py = pybind11;

void add_codec(py::module_& m) {
    static py::exception<std::runtime_error> error(m, "Error");
    (void)error;
    m.attr("DamagedDataWarning") = py::reinterpret_steal<py::object>(
        PyErr_NewExceptionWithDoc("vkt.DamagedDataWarning",
                                  "Damaged JPEG data: the picture was delivered, with the damaged part "
                                  "filled in",
                                  PyExc_UserWarning, nullptr));
}

}  // namespace vktpy
