// The collector pause of the listing operations, on its failure path.
#include <pybind11/pybind11.h>

#include <stdexcept>

#include "complex_arrays"

namespace py = pybind11;

void bind_gc_pause(py::module_& m) {
    // Pauses the collector as as_index_list does, checks that it is paused and
    // fails: the caller sees the exception and the collector as it was before.
    m.def("fail_with_collector_paused", [] {
        hypergraph::detail::GcPaused paused;
        if (PyGC_IsEnabled()) throw std::logic_error("the collector is not paused");
        throw std::runtime_error("failed while paused");
    });
}
