#include <pybind11/pybind11.h>

void bind_qp(pybind11::module_&) {}
