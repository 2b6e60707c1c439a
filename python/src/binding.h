/*
 * Declares the functions that register the binding's parts on a pybind11 module.
 */
#ifndef VKT_PYTHON_BINDING_H
#define VKT_PYTHON_BINDING_H

#include <pybind11/pybind11.h>

namespace vktpy {
void add_kernels(pybind11::module_& m);
void add_codec(pybind11::module_& m);
void add_images(pybind11::module_& m);
}  // namespace vktpy

#endif
