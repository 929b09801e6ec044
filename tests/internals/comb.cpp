// Internals of the index combinatorics, the min-max path value, the Lp
// builder and the long-call executor.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <stdexcept>
#include <cstring>
#include <string>
#include <vector>

#include "Complex_t"
#include "complex_arrays"
#include "LpComplex"
#include "combinatorics"
#include "find_comb"
#include "minmax_path"
#include "long_call"

namespace py = pybind11;
namespace hg = hypergraph;

namespace {

using Table = std::vector<std::vector<double>>;

// A start for the subset iterator: its first k entries must be a k-subset
// of {0, ..., n-1} in increasing order.
void check_start(int n, int k, const std::vector<int>& start) {
    if (k < 0 || start.size() < static_cast<size_t>(k))
        throw std::invalid_argument("the start needs " + std::to_string(k) + " entries, got " +
                                    std::to_string(start.size()));
    for (int i = 0; i < k; ++i) {
        const int v = start[static_cast<size_t>(i)];
        if (v < 0 || v >= n || (i > 0 && v <= start[static_cast<size_t>(i - 1)]))
            throw std::invalid_argument("the start must be increasing indices below " + std::to_string(n));
    }
}

// Every subset visited by stepping from `start` (the first subset when none
// is given) until next() returns false, and the state left after that.
py::tuple combinations_walk(int n, int k, std::optional<std::vector<int>> start) {
    if (start) check_start(n, k, *start);
    hg::Combinations comb = start ? hg::Combinations(n, k, *start) : hg::Combinations(n, k);
    std::vector<std::vector<int>> visited{comb.get_comb()};
    while (comb.next()) visited.push_back(comb.get_comb());
    return py::make_tuple(visited, comb.get_comb());
}

std::vector<std::vector<int>> subsequences(int m, int length) {
    hg::Subsequences lists(m, length);
    std::vector<std::vector<int>> out;
    while (lists.next()) out.push_back(lists.get_subseq());
    return out;
}

std::vector<int> find_comb(int n, int k, std::int64_t index, int fill) {
    // Where there is a subset to compute, the position must name one.
    if (k <= n && k > 0 && n > 0 && (index < 0 || index >= hg::nChoosek(n, k)))
        throw std::out_of_range("position " + std::to_string(index) + " is outside 0 .. " +
                                std::to_string(hg::nChoosek(n, k) - 1) + ", the positions of the subsets of size " +
                                std::to_string(k) + " of " + std::to_string(n));
    std::vector<int> out(static_cast<size_t>(k > 0 ? k : 0), fill);
    hg::find_comb(n, k, index, out);
    return out;
}

std::int64_t total_comb(int n, int k) {
    std::int64_t r = -1;
    hg::compute_total_comb(n, k, r);
    return r;
}

template <typename T>
hg::MinMaxPath<T> loaded(const Table& edges) {
    for (const auto& row : edges)
        if (row.size() != edges.size())
            throw std::invalid_argument("the step table must be square: " + std::to_string(edges.size()) +
                                        " rows, one of " + std::to_string(row.size()) + " values");
    hg::MinMaxPath<T> path(static_cast<int>(edges.size()));
    path.set_edges([&](int i, int j) { return static_cast<T>(edges[i][j]); });
    return path;
}

// The value of a vertex set whose step values are edges[i][j].
template <typename T>
double minmax_value(const Table& edges, double p) {
    return static_cast<double>(loaded<T>(edges).value(hg::Exponent(p)));
}

template <typename T>
double minmax_ordering_value(const Table& edges, const std::vector<int>& perm, double p) {
    // The ordering is read as positions into the step table.
    std::vector<int> sorted(perm);
    std::sort(sorted.begin(), sorted.end());
    bool permutation = sorted.size() == edges.size();
    for (size_t i = 0; permutation && i < sorted.size(); ++i) permutation = sorted[i] == static_cast<int>(i);
    if (!permutation)
        throw std::invalid_argument("the ordering must be a permutation of 0 .. " +
                                    std::to_string(static_cast<long long>(edges.size()) - 1));
    return static_cast<double>(loaded<T>(edges).d(perm, hg::Exponent(p)));
}

// Compares the value of many random vertex sets with the minimum of d over
// all k! orderings, taken one by one, and the decisions against a few limits
// with that minimum; returns how many differ (values bitwise).
// kind: "signed" (normal values, some NaN), "positive", "ties" (small
// integers), "wide" (magnitudes from 1e-300 to 1e300, some infinite),
// "metric" (distances of points), "grid" (squared distances of integer
// points, many equal), "symmetric" (signed values, some NaN, some +-inf and
// zeros of both signs, the same both ways).
template <typename T>
int minmax_mismatches(int k, unsigned seed, int trials, const std::string& kind, double p) {
    const hg::Exponent exponent(p);
    std::mt19937_64 gen(seed);
    std::normal_distribution<double> normal(0.0, 3.0);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    hg::MinMaxPath<T> path(k);
    int mismatches = 0;
    for (int trial = 0; trial < trials; ++trial) {
        Table edges(static_cast<size_t>(k), std::vector<double>(static_cast<size_t>(k), 0.0));
        for (auto& row : edges)
            for (auto& e : row) {
                if (kind == "signed") e = unit(gen) < 0.1 ? std::nan("") : normal(gen);
                else if (kind == "positive") e = unit(gen) * 5;
                else if (kind == "ties") e = std::floor(unit(gen) * 3) + 1;
                else if (kind == "symmetric") {
                    const double u = unit(gen);
                    e = u < 0.08 ? std::nan("") : u < 0.12 ? HUGE_VAL : u < 0.16 ? -HUGE_VAL
                        : u < 0.2 ? std::copysign(0.0, u - 0.18) : std::floor(normal(gen));
                }
                else e = unit(gen) < 0.05 ? HUGE_VAL : std::pow(10.0, unit(gen) * 600 - 300);
            }
        if (kind == "symmetric")
            for (int i = 0; i < k; ++i)
                for (int j = 0; j < i; ++j) edges[static_cast<size_t>(i)][static_cast<size_t>(j)] = edges[static_cast<size_t>(j)][static_cast<size_t>(i)];
        if (kind == "metric" || kind == "grid") {
            // Distances of points in R^3 (symmetric, triangle inequality);
            // on a grid of small integers they tie often.
            std::vector<double> X(static_cast<size_t>(3 * k));
            for (auto& x : X) x = kind == "grid" ? std::floor(unit(gen) * 3) : unit(gen);
            for (int i = 0; i < k; ++i)
                for (int j = 0; j < k; ++j) {
                    double s = 0;
                    for (int c = 0; c < 3; ++c) {
                        const double d = X[static_cast<size_t>(3 * i + c)] - X[static_cast<size_t>(3 * j + c)];
                        s += d * d;
                    }
                    edges[static_cast<size_t>(i)][static_cast<size_t>(j)] = kind == "grid" ? s : std::sqrt(s);
                }
        }
        path.set_edges([&](int i, int j) { return static_cast<T>(edges[i][j]); });
        std::vector<int> perm(static_cast<size_t>(k));
        for (int i = 0; i < k; ++i) perm[static_cast<size_t>(i)] = i;
        T fs = std::numeric_limits<T>::infinity();
        do {
            const T D = path.d(perm, exponent);
            if (D < fs) fs = D;
        } while (std::next_permutation(perm.begin(), perm.end()));
        const T got = path.value(exponent);
        if (std::memcmp(&got, &fs, sizeof(T)) != 0) ++mismatches;
        // The same with the power terms loaded by the caller.
        path.set_edges([&](int i, int j) { return static_cast<T>(edges[i][j]); },
                       [&](int i, int j) { return std::pow(std::abs(static_cast<double>(static_cast<T>(edges[i][j]))), p); });
        const T loaded = path.value(exponent);
        if (std::memcmp(&loaded, &fs, sizeof(T)) != 0) ++mismatches;
        // The decision against a limit agrees with the value, also at the
        // value itself and the next number above it.
        const T inf = std::numeric_limits<T>::infinity();
        const T limits[] = {fs, std::nextafter(fs, inf), std::nextafter(fs, -inf), static_cast<T>(unit(gen) * 10),
                            inf, -inf, std::numeric_limits<T>::max(), std::numeric_limits<T>::min(),
                            std::numeric_limits<T>::quiet_NaN()};
        for (const T limit : limits)
            if (path.below(exponent, limit) != (fs < limit)) ++mismatches;
    }
    return mismatches;
}

// Rows first .. first + count - 1 of the filtration table of A, each value
// by the plain walk: d() of every one of the k! orderings, the smallest kept.
// The reference the search is measured against (tests and benchmark).
py::array_t<double> exhaustive_rows(const py::array_t<double, py::array::forcecast>& A, int k,
                                    const std::vector<double>& p, std::int64_t first, std::int64_t count) {
    if (A.ndim() != 2 || A.shape(0) > A.shape(1) || k < 1 || first < 0 || count < 0)
        throw std::invalid_argument("exhaustive_rows: bad arguments");
    const int n = static_cast<int>(A.shape(0));
    const std::int64_t total = hg::nChoosek(n, k);
    if (first > total) throw std::invalid_argument("exhaustive_rows: first beyond the table");
    count = std::min(count, total - first);
    py::array_t<double> out(std::vector<py::ssize_t>{count, static_cast<py::ssize_t>(p.size())});
    if (count == 0) return out;
    const auto a = A.unchecked<2>();
    double* row = out.mutable_data();
    std::vector<int> start(static_cast<size_t>(k));
    hg::find_comb(n, k, first, start);
    hg::Combinations comb(n, k, start);
    hg::MinMaxPath<double> path(k);
    for (std::int64_t r = 0; r < count; ++r) {
        const auto& s = comb.get_comb();
        path.set_edges([&](int i, int j) { return a(s[static_cast<size_t>(i)], s[static_cast<size_t>(j)]); });
        for (const double q : p) {
            const hg::Exponent e(q);
            std::vector<int> perm(static_cast<size_t>(k));
            for (int i = 0; i < k; ++i) perm[static_cast<size_t>(i)] = i;
            double fs = std::numeric_limits<double>::infinity();
            do {
                const double D = path.d(perm, e);
                if (D < fs) fs = D;
            } while (std::next_permutation(perm.begin(), perm.end()));
            *row++ = fs;
        }
        comb.next();
    }
    return out;
}

// The min-max values of level k of an Lp complex, computed again.
template <typename C>
py::array_t<double> on_demand_values(const C& complex, size_t k, double p) {
    return hg::level_values(complex, static_cast<std::int64_t>(k), "filtration_values",
                            [&](size_t width, double* dst) { complex.minmax_values(width, p, dst); });
}

// The vertex lists of an Lp complex built with an explicit number of worker
// threads.
template <typename T>
py::list lp_index_list(const py::array_t<T, py::array::forcecast>& A, T min_dist, double p, size_t sz,
                       int threads) {
    hg::LpComplexFromMatrix<hg::ComplexFromCoordMatrix, T> complex(hg::matrix_view(A), min_dist, p, sz, threads);
    return hg::as_index_list(complex);
}

// An Lp complex built from candidates (the builder's way) or by the
// all-subsets scan: (vertex lists, number of sets of s rows whose value was
// computed, for s = 0 .. sz).
template <typename T>
py::tuple lp_build(const py::array_t<T, py::array::forcecast>& A, T min_dist, double p, size_t sz, int threads,
                   bool all_subsets) {
    std::vector<std::int64_t> examined;
    hg::LpComplexFromMatrix<hg::ComplexFromCoordMatrix, T> complex(
        hg::matrix_view(A), min_dist, p, sz, threads, all_subsets ? hg::LpSearch::all_subsets : hg::LpSearch::candidates,
        &examined);
    return py::make_tuple(hg::as_index_list(complex), examined);
}

// An Lp complex built with an explicit number of worker threads, by the
// builder or by the all-subsets scan: (the values it kept, the values
// computed again by minmax_values), one float64 array per level each.
template <typename T>
py::tuple lp_values(const py::array_t<T, py::array::forcecast>& A, T min_dist, double p, size_t sz, int threads,
                    bool all_subsets) {
    hg::LpComplexFromMatrix<hg::ComplexFromCoordMatrix, T> complex(
        hg::matrix_view(A), min_dist, p, sz, threads,
        all_subsets ? hg::LpSearch::all_subsets : hg::LpSearch::candidates);
    py::list kept, searched;
    for (size_t k = 0; k < complex.level_count(); ++k) {
        const auto v = complex.kept_values(k);
        py::array_t<double> a(static_cast<py::ssize_t>(v.size()));
        if (!v.empty()) std::memcpy(a.mutable_data(), v.data(), v.size_bytes());
        kept.append(std::move(a));
        searched.append(on_demand_values(complex, k, p));
    }
    return py::make_tuple(kept, searched);
}

// The seconds minmax_values takes over every level of the complex built
// with (A, min_dist, p, sz): the cost of computing the values on demand,
// which the complex saves by keeping them.
template <typename T>
double lp_values_on_demand(const py::array_t<T, py::array::forcecast>& A, T min_dist, double p, size_t sz) {
    hg::LpComplexFromMatrix<hg::ComplexFromCoordMatrix, T> complex(hg::matrix_view(A), min_dist, p, sz);
    const auto start = std::chrono::steady_clock::now();
    for (size_t k = 0; k < complex.level_count(); ++k) on_demand_values(complex, k, p);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// How many of the given subsets (rows of an m x s integer array) the
// all-subsets scan keeps, each examined exactly as the scan does; for
// estimating the scan's time from a sample.
template <typename T>
std::int64_t lp_scan_sample(const py::array_t<T, py::array::forcecast>& A, T min_dist, double p,
                            const py::array_t<int, py::array::c_style | py::array::forcecast>& subsets) {
    hg::LpComplexFromMatrix<hg::ComplexFromCoordMatrix, T> complex(hg::matrix_view(A), min_dist, p, 1, 1);
    if (subsets.ndim() != 2) throw std::invalid_argument("subsets must be a matrix");
    const int s = static_cast<int>(subsets.shape(1));
    const auto rows = subsets.shape(0);
    for (py::ssize_t r = 0; r < rows; ++r)
        for (int t = 0; t < s; ++t)
            if (subsets.at(r, t) < 0 || static_cast<size_t>(subsets.at(r, t)) >= complex.N)
                throw std::out_of_range("subset vertex out of range");
    hg::MinMaxPath<T> path(s);
    std::vector<T> steps(static_cast<size_t>(s) * static_cast<size_t>(s));
    std::int64_t kept = 0;
    const hg::Exponent e(p);
    for (py::ssize_t r = 0; r < rows; ++r) kept += complex.scan_subset(path, subsets.data(r, 0), min_dist, e, steps);
    return kept;
}

// Spins on `workers` threads until stopped or until `seconds` have passed;
// worker `fail_worker` throws at once. Returns how many workers saw the stop
// request. For the interrupt and failure paths of the long-call scheme.
int long_call_spin(int workers, double seconds, int fail_worker) {
    std::atomic<int> stopped{0};
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    hg::run_released(workers, [&](int w, const hg::StopToken& stop) {
        if (w == fail_worker) throw std::invalid_argument("worker failed on purpose");
        while (std::chrono::steady_clock::now() < end) {
            if (stop.requested()) {
                stopped.fetch_add(1);
                return;
            }
        }
    });
    return stopped.load();
}

}  // namespace

void bind_comb(py::module_& m) {
    m.def("nChoosek", &hg::nChoosek);
    m.def("compute_total_comb", &total_comb);
    m.def("combinations_walk", &combinations_walk, py::arg("n"), py::arg("k"), py::arg("start") = py::none());
    m.def("subsequences", &subsequences);
    m.def("find_comb", &find_comb, py::arg("n"), py::arg("k"), py::arg("index"), py::arg("fill") = -1);
    m.def("minmax_value_double", &minmax_value<double>);
    m.def("minmax_value_float", &minmax_value<float>);
    m.def("minmax_ordering_value_double", &minmax_ordering_value<double>);
    m.def("minmax_ordering_value_float", &minmax_ordering_value<float>);
    m.def("minmax_mismatches_double", &minmax_mismatches<double>);
    m.def("minmax_mismatches_float", &minmax_mismatches<float>);
    m.def("exhaustive_rows", &exhaustive_rows, py::arg("A"), py::arg("k"), py::arg("p"), py::arg("first"),
          py::arg("count"));
    m.def("lp_index_list_double", &lp_index_list<double>);
    m.def("lp_index_list_float", &lp_index_list<float>);
    m.def("lp_build_double", &lp_build<double>, py::arg("A"), py::arg("min_dist"), py::arg("p"), py::arg("sz"),
          py::arg("threads"), py::arg("all_subsets"));
    m.def("lp_build_float", &lp_build<float>, py::arg("A"), py::arg("min_dist"), py::arg("p"), py::arg("sz"),
          py::arg("threads"), py::arg("all_subsets"));
    m.def("lp_values_double", &lp_values<double>, py::arg("A"), py::arg("min_dist"), py::arg("p"), py::arg("sz"),
          py::arg("threads"), py::arg("all_subsets") = false);
    m.def("lp_values_float", &lp_values<float>, py::arg("A"), py::arg("min_dist"), py::arg("p"), py::arg("sz"),
          py::arg("threads"), py::arg("all_subsets") = false);
    m.def("lp_values_on_demand_double", &lp_values_on_demand<double>);
    m.def("lp_scan_sample_double", &lp_scan_sample<double>);
    m.def("lp_scan_sample_float", &lp_scan_sample<float>);
    m.def("long_call_spin", &long_call_spin, py::arg("workers"), py::arg("seconds"), py::arg("fail_worker") = -1);
}
