// The persistence engine on levels handed in as NumPy arrays: level k an
// integer array of shape (n_k, k + 1) (int64 or uint32, vertices ascending in
// a row), values[k] its filtration values. Runs with the interpreter lock
// released (Ctrl-C stops it).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "long_call"
#include "persistence"
#include "persistence_binding"

namespace py = pybind11;
namespace hg = hypergraph;

namespace {

// Runs the persistence computation on plain C++ vectors whose vertex type the caller has already
// chosen. persistence_of_levels validates and converts the NumPy input, picks the index width from
// the largest vertex and calls this; the resulting pairs go back to Python as arrays.
template <typename Index>
py::list run(const std::vector<std::vector<Index>>& vertices, const std::vector<std::vector<double>>& values,
             std::optional<std::int64_t> max_dim, std::int64_t coeff, double min_persistence, int threads) {
    std::vector<hg::FlatLevel<Index>> levels(vertices.size());
    // The simplex count comes from values[k], so vertices[k] must hold values[k].size() * (k + 1)
    // entries; the shape checks in persistence_of_levels ensure this. The level points into both
    // vectors, which must outlive the computation.
    for (size_t k = 0; k < levels.size(); ++k) levels[k] = {vertices[k].data(), values[k].size(), values[k].data()};
    hg::persistence_check_arguments(hg::persistence_top_dimension(levels), max_dim, coeff, min_persistence);
    std::vector<hg::PersistencePairs> pairs;
    // One outer worker runs the engine, which receives `threads` itself. The lambda touches only
    // C++ data because the interpreter lock is released here; the Python arrays are built after it
    // returns.
    hg::run_released(1, [&](int, const hg::StopToken& stop) {
        pairs = hg::persistence_pairs(levels, max_dim, coeff, min_persistence, threads, stop);
    });
    return pairs_as_arrays(pairs);
}

py::list persistence_of_levels(const py::list& levels, const py::list& values, std::optional<std::int64_t> max_dim,
                               std::int64_t coeff, double min_persistence, int threads) {
    if (levels.size() != values.size()) throw std::invalid_argument("one values array per level");
    using Int64s = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;
    std::vector<Int64s> arrays;
    std::vector<std::vector<double>> vals(levels.size());
    std::int64_t largest = 0;
    for (size_t k = 0; k < levels.size(); ++k) {
        // ensure() gives a null array when conversion fails instead of throwing, hence the test of
        // `a` before its shape is read. Level 2, for example, needs three columns.
        auto a = Int64s::ensure(levels[k]);
        if (!a || a.ndim() != 2 || static_cast<size_t>(a.shape(1)) != k + 1)
            throw std::invalid_argument("level " + std::to_string(k) + " must be an integer array of shape (n, " +
                                        std::to_string(k + 1) + ")");
        auto v = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(values[k]);
        if (!v || v.ndim() != 1 || v.shape(0) != a.shape(0))
            throw std::invalid_argument("values " + std::to_string(k) +
                                        " must be a float array of one value per simplex");
        const std::int64_t* src = a.data();
        for (py::ssize_t i = 0; i < a.size(); ++i) {
            // Checked before narrowing, since a negative index would wrap to a large unsigned one.
            if (src[i] < 0) throw std::invalid_argument("negative vertex index");
            largest = std::max(largest, src[i]);
        }
        vals[k].assign(v.data(), v.data() + v.shape(0));
        arrays.push_back(std::move(a));
    }
    // The tag's value is ignored; only its type matters, selecting the Index that run is
    // instantiated with.
    auto copy = [&](auto tag) {
        using Index = decltype(tag);
        std::vector<std::vector<Index>> out(arrays.size());
        for (size_t k = 0; k < arrays.size(); ++k) out[k].assign(arrays[k].data(), arrays[k].data() + arrays[k].size());
        return run<Index>(out, vals, max_dim, coeff, min_persistence, threads);
    };
    // 4294967295 still fits 32 bits and 4294967296 takes the 64-bit path. With no vertices
    // `largest` stays 0, so the 32-bit path runs.
    if (largest > std::numeric_limits<std::uint32_t>::max()) return copy(std::uint64_t{});
    return copy(std::uint32_t{});
}

}  // namespace

void bind_persistence(py::module_& m) {
    m.def("persistence_of_levels", &persistence_of_levels, py::arg("levels"), py::arg("values"),
          py::arg("max_dim") = py::none(), py::arg("coeff") = 2, py::arg("min_persistence") = 0.0,
          py::arg("threads") = 1);
}
