// Internals of the Vietoris-Rips builder: construction on an explicit number
// of threads, and a plain implementation of the lower-neighbourhood walk
// (distances through the function fields, one by-value recursive call per
// simplex, every simplex appended at once) to compare the builder with.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Complex_t"
#include "VRComplex"

namespace py = pybind11;
namespace hg = hypergraph;

namespace {

template <typename T>
using Arr = py::array_t<T, py::array::forcecast>;

template <typename T>
using VRCoord = hg::VRComplexFromMatrix<hg::ComplexFromCoordMatrix, T>;
template <typename T>
using VRDist = hg::VRComplexFromMatrix<hg::ComplexFromDistMatrix, T>;

void check_kind(const std::string& kind) {
    if (kind != "coord" && kind != "dist") throw std::invalid_argument("kind must be 'coord' or 'dist'");
}

// The vertex lists of a complex built on at most `threads` threads.
template <typename T>
py::list vr_index_list(const Arr<T>& A, const std::string& kind, T min_dist, size_t sz, int threads) {
    check_kind(kind);
    if (kind == "coord") return VRCoord<T>(A, min_dist, sz, threads).as_index_list();
    return VRDist<T>(A, min_dist, sz, threads).as_index_list();
}

// The level sizes of a complex built on at most `threads` threads.
template <typename T>
std::vector<size_t> vr_level_sizes(const Arr<T>& A, const std::string& kind, T min_dist, size_t sz, int threads) {
    check_kind(kind);
    auto sizes = [](const auto& c) {
        std::vector<size_t> out;
        for (size_t k = 0; k < c.level_count(); ++k) out.push_back(c.level_size(k));
        return out;
    };
    if (kind == "coord") return sizes(VRCoord<T>(A, min_dist, sz, threads));
    return sizes(VRDist<T>(A, min_dist, sz, threads));
}

// A complex built on at most `threads` threads, handed to Python as an object
// of the class kavrimo_cpy registers for it (kavrimo_cpy must be imported).
template <typename T>
py::object vr_build(const Arr<T>& A, const std::string& kind, T min_dist, size_t sz, int threads) {
    check_kind(kind);
    if (kind == "coord") return py::cast(std::make_unique<VRCoord<T>>(A, min_dist, sz, threads));
    return py::cast(std::make_unique<VRDist<T>>(A, min_dist, sz, threads));
}

template <typename C>
void reference_cofaces(C& c, const std::vector<std::vector<size_t>>& N_lower, std::vector<size_t> tau,
                       std::vector<size_t> clique_vertexes, size_t next, size_t max_dim) {
    tau.push_back(next);
    c.append(hg::Simplex<size_t, typename decltype(c.dist_idx)::result_type>(tau));
    if (tau.size() >= max_dim) return;
    for (size_t i = 0; i < clique_vertexes.size(); ++i) {
        const size_t v = clique_vertexes[i];
        const std::vector<size_t>& N_lower_i = N_lower[v];
        std::vector<size_t> updated_clique_vertexes;
        size_t next_vert_iter = 0;
        for (size_t j = 0; j < clique_vertexes.size() && next_vert_iter < N_lower_i.size(); ++j) {
            while (next_vert_iter < N_lower_i.size() && N_lower_i[next_vert_iter] < clique_vertexes[j])
                ++next_vert_iter;
            if (next_vert_iter < N_lower_i.size() && N_lower_i[next_vert_iter] == clique_vertexes[j])
                updated_clique_vertexes.push_back(clique_vertexes[j]);
        }
        reference_cofaces(c, N_lower, tau, updated_clique_vertexes, v, max_dim);
    }
}

template <typename C>
py::list reference_walk(C& c, typename decltype(C::dist_idx)::result_type min_dist, size_t sz) {
    std::vector<std::vector<size_t>> N_lower(c.N);
    for (size_t i = 0; i < c.N; ++i)
        for (size_t j = 0; j < i; ++j)
            if (c.dist_idx(i, j) < min_dist) N_lower[i].push_back(j);
    for (size_t i = 0; i < c.N; ++i) reference_cofaces(c, N_lower, {}, N_lower[i], i, sz);
    return c.as_index_list();
}

// The vertex lists the plain walk gives.
template <typename T>
py::list vr_reference_index_list(const Arr<T>& A, const std::string& kind, T min_dist, size_t sz) {
    check_kind(kind);
    if (kind == "coord") {
        hg::ComplexFromCoordMatrix<hg::Simplex<size_t, T>, T> c(A);
        return reference_walk(c, min_dist, sz);
    }
    hg::ComplexFromDistMatrix<hg::Simplex<size_t, T>, T> c(A);
    return reference_walk(c, min_dist, sz);
}

}  // namespace

void bind_vr(py::module_& m) {
    m.def("vr_index_list_double", &vr_index_list<double>);
    m.def("vr_index_list_float", &vr_index_list<float>);
    m.def("vr_level_sizes_double", &vr_level_sizes<double>);
    m.def("vr_level_sizes_float", &vr_level_sizes<float>);
    m.def("vr_build_double", &vr_build<double>);
    m.def("vr_build_float", &vr_build<float>);
    m.def("vr_reference_index_list_double", &vr_reference_index_list<double>);
    m.def("vr_reference_index_list_float", &vr_reference_index_list<float>);
}
