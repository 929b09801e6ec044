// Test-only module that exposes C++ internals to pytest. It registers no
// classes globally: the real module owns the registrations of these types.
#include <pybind11/pybind11.h>

#include "long_call"

namespace py = pybind11;

void bind_core(py::module_& m);
void bind_qp(py::module_& m);
void bind_comb(py::module_& m);
void bind_gc_pause(py::module_& m);
void bind_vr(py::module_& m);
void bind_persistence(py::module_& m);
void bind_workers(py::module_& m);

PYBIND11_MODULE(_kavrimo_internals, m) {
    m.doc() = "test-only access to kavrimo_cpy internals";
    // Parallel passes as in the real module: lock released, Ctrl-C watched.
    hypergraph::install_driver(hypergraph::released_driver());
    bind_core(m);
    bind_qp(m);
    bind_comb(m);
    bind_gc_pause(m);
    bind_vr(m);
    bind_persistence(m);
    bind_workers(m);
}
