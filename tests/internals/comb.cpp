#include <pybind11/pybind11.h>

void bind_comb(pybind11::module_&) {}
