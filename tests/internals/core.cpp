// Internals of points, simplices, volumes and the complex container.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Complex_t"
#include "MatrixComplex"
#include "complex_arrays"
#include "Point_t"
#include "Simplex_t"
#include "linalg/linalg"

namespace py = pybind11;
namespace hg = hypergraph;

namespace {

using IdxSimplex = hg::Simplex<size_t, double>;
using PlainComplex = hg::Complex<IdxSimplex, size_t, double>;

// Levels of a complex as lists of vertex lists, plus its dim.
py::tuple dump(const PlainComplex& c) {
    std::vector<std::vector<std::vector<size_t>>> levels;
    for (size_t k = 0; k < c.level_count(); ++k) {
        levels.emplace_back();
        const hg::LevelView v = c.level_data(k);
        for (size_t r = 0; r < v.count; ++r) {
            std::vector<size_t> s(v.width);
            for (size_t i = 0; i < v.width; ++i) s[i] = v.vertex(r, i);
            levels.back().push_back(s);
        }
    }
    return py::make_tuple(c.dim, levels);
}

PlainComplex build(const std::vector<std::vector<size_t>>& simplices) {
    PlainComplex c;
    for (const auto& s : simplices) c.append(IdxSimplex(s));
    return c;
}

// Entry (a, b) of a distance table given as nested lists, which may be
// ragged or too small for the vertices asked: IndexError then.
template <typename T>
T entry(const std::vector<std::vector<T>>& d, size_t a, size_t b) {
    if (a >= d.size() || b >= d[a].size())
        throw std::out_of_range("no distance (" + std::to_string(a) + ", " + std::to_string(b) + ") in the table");
    return d[a][b];
}

void check_same_size(size_t a, size_t b) {
    if (a != b)
        throw std::invalid_argument("the points differ in size: " + std::to_string(a) + " and " + std::to_string(b));
}

// A square matrix of n x n entries given as a flat list.
template <typename T>
void check_square(const std::vector<T>& m, size_t n) {
    if (n != 0 && (n > m.size() / n || n * n != m.size()))
        throw std::invalid_argument("expected " + std::to_string(n) + " x " + std::to_string(n) + " entries, got " +
                                    std::to_string(m.size()));
}

template <typename T>
T det_with(const std::vector<T>& m, size_t n, int how) {
    check_square(m, n);
    // The recursion costs n! products and the expansion over column sets
    // 2^n entries of memory.
    if ((how == 0 && n > 12) || n > 30)
        throw std::invalid_argument("matrix of " + std::to_string(n) + " columns too large for this expansion");
    if (how == 0) return hg::detail::determinant_recursive(m.data(), n);
    if (how == 1) return hg::detail::determinant_by_subsets(m.data(), n);
    std::vector<T> copy = m;
    return hg::determinant(copy.data(), n);
}

}  // namespace

void bind_core_distances(py::module_& m);
void bind_core_simplex_view(py::module_& m);

void bind_core(py::module_& m) {
    bind_core_distances(m);
    bind_core_simplex_view(m);
    m.def("factorial", &hg::detail::factorial);
    // how: 0 recursive expansion, 1 expansion over column sets, 2 the dispatcher.
    m.def("determinant_double", &det_with<double>);
    m.def("determinant_float", &det_with<float>);

    m.def("point_distance_float", [](const std::vector<float>& a, const std::vector<float>& b) {
        check_same_size(a.size(), b.size());
        return hg::Point<float>(a).distance(hg::Point<float>(b));
    });
    m.def("point_distance_double", [](const std::vector<double>& a, const std::vector<double>& b) {
        check_same_size(a.size(), b.size());
        return hg::Point<double>(a).distance(hg::Point<double>(b));
    });
    m.def("point_zeros", [](size_t n) { return hg::Point<double>(n).coordinates; });

    // set_vectors with n x m rows taken from a flat row-major list; returns
    // the points and the dim left in place.
    m.def("set_vectors", [](std::vector<double> flat, size_t n, size_t mcols, size_t dim) {
        if (mcols != 0 && n > flat.size() / mcols)
            throw std::invalid_argument("set_vectors: " + std::to_string(n) + " rows of " + std::to_string(mcols) +
                                        " values need more than the " + std::to_string(flat.size()) + " given");
        std::vector<double*> rows;
        for (size_t i = 0; i < n; ++i) rows.push_back(flat.data() + i * mcols);
        hg::Simplex<hg::Point<double>, double> s;
        s.dim = dim;
        s.set_vectors(rows, n, mcols);
        std::vector<std::vector<double>> pts;
        for (auto& p : s.points) pts.push_back(p.coordinates);
        return py::make_tuple(pts, s.dim);
    });

    // Volume of an index simplex through a distance table; calls counts how
    // often the distance was asked; the second call uses another distance
    // to show that the cached value is returned.
    m.def("volume_twice", [](const std::vector<std::vector<double>>& d, const std::vector<size_t>& vertices) {
        IdxSimplex s(vertices);
        int calls = 0;
        double v1 = s.get_volume([&](const size_t& a, const size_t& b) { ++calls; return entry(d, a, b); });
        double v2 = s.get_volume([&](const size_t&, const size_t&) { ++calls; return 1e9; });
        return py::make_tuple(v1, v2, calls);
    });
    m.def("volume_float", [](const std::vector<std::vector<float>>& d, const std::vector<size_t>& vertices) {
        hg::Simplex<size_t, float> s(vertices);
        return s.get_volume([&](const size_t& a, const size_t& b) { return entry(d, a, b); });
    });
    m.def("volume_empty_function", []() {
        IdxSimplex s(std::vector<size_t>{0, 1});
        try {
            s.get_volume(std::function<double(const size_t&, const size_t&)>());
        } catch (const std::bad_function_call&) {
            return !s.volume.has_value();
        }
        return false;
    });

    // Container operations on complexes given as lists of vertex lists.
    m.def("complex_build", [](const std::vector<std::vector<size_t>>& s) { return dump(build(s)); });
    m.def("complex_filtration", [](const std::vector<std::vector<size_t>>& s, size_t n) {
        std::vector<std::vector<size_t>> out;
        const PlainComplex c = build(s);
        for (const auto& x : c.filtration(n)) out.push_back(x.points);
        return out;
    });
    m.def("complex_skeleton", [](const std::vector<std::vector<size_t>>& s, size_t p) {
        PlainComplex c = build(s);
        py::tuple sk = dump(c.skeleton(p));
        return py::make_tuple(sk, dump(c));
    });
    m.def("complex_copy_and_move", [](const std::vector<std::vector<size_t>>& s) {
        PlainComplex c = build(s);
        PlainComplex copy(c);
        copy.append(IdxSimplex(std::vector<size_t>{99}));
        PlainComplex moved(std::move(c));
        return py::make_tuple(dump(copy), dump(moved), c.level_count());
    });
    // A complex after appending one record with the given dim and vertices.
    m.def("complex_append_record", [](size_t dim, const std::vector<size_t>& points) {
        PlainComplex c;
        IdxSimplex s;
        s.dim = dim;
        s.points = points;
        c.append(s);
        return dump(c);
    });
    // `threads` threads each append `per_thread` simplices through safe_append;
    // thread t appends simplices of dimension t % 3 holding (t, i).
    m.def("complex_safe_append", [](int threads, int per_thread) {
        PlainComplex c;
        {
            py::gil_scoped_release release;
            std::vector<std::thread> pool;
            for (int t = 0; t < threads; ++t)
                pool.emplace_back([&c, t, per_thread] {
                    for (int i = 0; i < per_thread; ++i) {
                        std::vector<size_t> v(static_cast<size_t>(t % 3) + 1, static_cast<size_t>(i));
                        v[0] = static_cast<size_t>(t);
                        c.safe_append(IdxSimplex(v));
                    }
                });
            for (auto& th : pool) th.join();
        }
        return dump(c);
    });
}

namespace {

template <typename T>
py::tuple coord_distances(const py::array_t<T, py::array::forcecast>& A, size_t i, size_t j, double p) {
    hg::ComplexFromCoordMatrix<hg::Simplex<size_t, T>, T> c(hg::matrix_view(A));
    if (i >= c.N || j >= c.N)
        throw std::out_of_range("row " + std::to_string(std::max(i, j)) + " is out of range for a matrix of " +
                                std::to_string(c.N) + " rows");
    return py::make_tuple(c.dist_idx(i, j), c.lp_dist_idx(i, j, p), c.dist(j, i), c.lp_dist(j, i, p));
}

}  // namespace

// Euclidean and Lp distances between two rows of a coordinate matrix, in both
// argument orders: (dist_idx(i, j), lp_dist_idx(i, j, p), dist(j, i), lp_dist(j, i, p)).
void bind_core_distances(py::module_& m) {
    m.def("coord_distances_double", &coord_distances<double>);
    m.def("coord_distances_float", &coord_distances<float>);
}

// The vertices of a point simplex made by kavrimo_cpy (its classes are in
// pybind11's shared registry), as (dim, coordinates, volume, filter).
void bind_core_simplex_view(py::module_& m) {
    m.def("point_simplex_view_double", [](const hg::Simplex<hg::Point<double>, double>& s) {
        std::vector<std::vector<double>> pts;
        for (const auto& p : s.points) pts.push_back(p.coordinates);
        return py::make_tuple(s.dim, pts, s.volume, s.filter);
    });
    m.def("point_simplex_view_float", [](const hg::Simplex<hg::Point<float>, float>& s) {
        std::vector<std::vector<float>> pts;
        for (const auto& p : s.points) pts.push_back(p.coordinates);
        return py::make_tuple(s.dim, pts, s.volume, s.filter);
    });
    // Sets volume and filter on an index simplex made by kavrimo_cpy.
    m.def("set_volume_filter_double", [](hg::Simplex<size_t, double>& s, double volume, double filter) {
        s.volume = volume;
        s.filter = filter;
    });
    m.def("index_simplex_view_double", [](const hg::Simplex<size_t, double>& s) {
        return py::make_tuple(s.dim, s.points, s.volume, s.filter);
    });
}
