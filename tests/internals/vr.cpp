// Internals of the Vietoris-Rips builder: construction on an explicit number
// of threads, and the complex computed from its definition (every set of
// rows whose pairs are all closer than the threshold) to compare the builder
// with.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Complex_t"
#include "MatrixComplex"
#include "VRComplex"
#include "complex_arrays"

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

// A built complex after its shape line, "N M", printed as the module's
// constructors print it.
template <typename C>
C&& shown(C&& c) {
    if constexpr (requires { c->N; }) py::print(c->N, c->M);
    else py::print(c.N, c.M);
    return std::forward<C>(c);
}

// The vertex lists of a complex built on at most `threads` threads.
template <typename T>
py::list vr_index_list(const Arr<T>& A, const std::string& kind, T min_dist, size_t sz, int threads) {
    check_kind(kind);
    if (kind == "coord") return hg::as_index_list(shown(VRCoord<T>(hg::matrix_view(A), min_dist, sz, threads)));
    return hg::as_index_list(shown(VRDist<T>(hg::matrix_view(A), min_dist, sz, threads)));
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
    if (kind == "coord") return sizes(shown(VRCoord<T>(hg::matrix_view(A), min_dist, sz, threads)));
    return sizes(shown(VRDist<T>(hg::matrix_view(A), min_dist, sz, threads)));
}

// A complex built on at most `threads` threads, handed to Python as an object
// of the class kavrimo_cpy registers for it (kavrimo_cpy must be imported).
template <typename T>
py::object vr_build(const Arr<T>& A, const std::string& kind, T min_dist, size_t sz, int threads) {
    check_kind(kind);
    if (kind == "coord") return py::cast(shown(std::make_unique<VRCoord<T>>(hg::matrix_view(A), min_dist, sz, threads)));
    return py::cast(shown(std::make_unique<VRDist<T>>(hg::matrix_view(A), min_dist, sz, threads)));
}

// The Vietoris-Rips complex by its definition, without the builder: a set of
// rows is a simplex when it has at most sz rows (single rows always count)
// and every pair of its rows u > v is closer than min_dist, measured as
// dist(u, v). Each simplex is listed with its rows decreasing, each level in
// lexicographic order of those lists. The sets of k + 1 rows are those of k
// rows with one more row below their lowest, closer than min_dist to each of
// them (a simplex without its lowest row is a simplex).
template <typename T, typename Dist>
std::vector<std::vector<std::vector<size_t>>> cliques_by_definition(size_t n, Dist dist, T min_dist, size_t sz) {
    std::vector<char> close(n * n, 0);  // close[u * n + v], u > v
    for (size_t u = 0; u < n; ++u)
        for (size_t v = 0; v < u; ++v) close[u * n + v] = dist(u, v) < min_dist;
    std::vector<std::vector<std::vector<size_t>>> levels(1);
    for (size_t i = 0; i < n; ++i) levels[0].push_back({i});
    for (size_t size = 2; size <= sz; ++size) {
        std::vector<std::vector<size_t>> next;
        for (const auto& s : levels.back())
            for (size_t v = 0; v < s.back(); ++v) {
                bool clique = true;
                for (size_t u : s) clique = clique && close[u * n + v];
                if (!clique) continue;
                next.push_back(s);
                next.back().push_back(v);
            }
        if (next.empty()) break;
        std::sort(next.begin(), next.end());
        levels.push_back(std::move(next));
    }
    return levels;
}

// The vertex lists of the complex by its definition: distances as the
// matrix complexes measure them (the Euclidean distance of two coordinate
// rows, or the stored entry (u, v) of a distance matrix).
template <typename T>
std::vector<std::vector<std::vector<size_t>>> vr_reference_index_list(const Arr<T>& A, const std::string& kind,
                                                                      T min_dist, size_t sz) {
    check_kind(kind);
    if (kind == "coord") {
        hg::ComplexFromCoordMatrix<hg::Simplex<size_t, T>, T> c(hg::matrix_view(A));
        return cliques_by_definition(c.N, [&](size_t u, size_t v) { return c.euclidean(u, v); }, min_dist, sz);
    }
    hg::ComplexFromDistMatrix<hg::Simplex<size_t, T>, T> c(hg::matrix_view(A));
    return cliques_by_definition(c.N, [&](size_t u, size_t v) { return c.stored(u, v); }, min_dist, sz);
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
