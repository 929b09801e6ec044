// Internals of the dense containers and the quadratic-program solver, as
// free functions over NumPy arrays and Python lists. Every function exists
// for both scalar types (suffix _double / _float); exceptions propagate so
// that the tests see their type and text.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Simplex_t"
#include "qp/Array"
#include "qp/solver"

namespace py = pybind11;

namespace {

template <typename T>
using Arr = py::array_t<T, py::array::forcecast>;

template <typename T>
qp::Matrix<T> to_matrix(const Arr<T>& a) {
    if (a.ndim() != 2) throw std::invalid_argument("expected a 2-d array");
    auto r = a.template unchecked<2>();
    qp::Matrix<T> M(static_cast<uint32_t>(r.shape(0)), static_cast<uint32_t>(r.shape(1)));
    for (py::ssize_t i = 0; i < r.shape(0); ++i)
        for (py::ssize_t j = 0; j < r.shape(1); ++j) M[i][j] = r(i, j);
    return M;
}

template <typename T>
qp::Vector<T> to_vector(const std::vector<T>& a) {
    return qp::Vector<T>(a.data(), static_cast<uint32_t>(a.size()));
}

template <typename T>
std::vector<T> from_vector(const qp::Vector<T>& v) {
    std::vector<T> out(v.size());
    for (uint32_t i = 0; i < v.size(); ++i) out[i] = v[i];
    return out;
}

template <typename T>
std::vector<std::vector<T>> from_matrix(const qp::Matrix<T>& M) {
    std::vector<std::vector<T>> out(M.nrows(), std::vector<T>(M.ncols()));
    for (uint32_t i = 0; i < M.nrows(); ++i)
        for (uint32_t j = 0; j < M.ncols(); ++j) out[i][j] = M[i][j];
    return out;
}

template <typename T>
void bind_twin(py::module_& m, const std::string& sfx) {
    // -- containers --
    m.def(("vector_fill" + sfx).c_str(), [](T a, uint32_t n) { return from_vector(qp::Vector<T>(a, n)); });
    // Copy construction and assignment give independent storage: the
    // source is changed afterwards and the copies must keep the old values.
    m.def(("vector_copies" + sfx).c_str(), [](const std::vector<T>& a) {
        qp::Vector<T> src = to_vector(a);
        qp::Vector<T> copy(src);
        qp::Vector<T> assigned(T(7), 1);
        assigned = src;
        for (uint32_t i = 0; i < src.size(); ++i) src[i] = T(-1);
        return py::make_tuple(from_vector(copy), from_vector(assigned));
    });
    // Resizes a vector holding `a` to length n and reports its contents
    // and length (the contents only matter when n is the old length).
    m.def(("vector_resize" + sfx).c_str(), [](const std::vector<T>& a, uint32_t n) {
        qp::Vector<T> v = to_vector(a);
        v.resize(n);
        return from_vector(v);
    });
    m.def(("matrix_fill" + sfx).c_str(),
          [](T a, uint32_t n, uint32_t mm) { return from_matrix(qp::Matrix<T>(a, n, mm)); });
    // Offset of each row start from the first element, in elements.
    m.def(("matrix_row_offsets" + sfx).c_str(), [](uint32_t n, uint32_t mm) {
        qp::Matrix<T> M(n, mm);
        std::vector<std::ptrdiff_t> off;
        for (uint32_t i = 0; i < n; ++i) off.push_back(M[i] - M[0]);
        return off;
    });
    m.def(("matrix_copy" + sfx).c_str(), [](const Arr<T>& a) {
        qp::Matrix<T> src = to_matrix(a);
        qp::Matrix<T> copy(src);
        for (uint32_t i = 0; i < src.nrows(); ++i)
            for (uint32_t j = 0; j < src.ncols(); ++j) src[i][j] = T(-1);
        return from_matrix(copy);
    });
    m.def(("extract_row" + sfx).c_str(),
          [](const Arr<T>& a, uint32_t i) { return from_vector(to_matrix(a).extractRow(i)); });
    m.def(("extract_column" + sfx).c_str(),
          [](const Arr<T>& a, uint32_t j) { return from_vector(to_matrix(a).extractColumn(j)); });
    m.def(("matrix_to_vector" + sfx).c_str(), [](const Arr<T>& a) {
        qp::Vector<T> v = to_matrix(a);
        return from_vector(v);
    });
    m.def(("dot_prod" + sfx).c_str(), [](const Arr<T>& a, const std::vector<T>& b) {
        return from_matrix(qp::dot_prod(to_matrix(a), to_vector(b)));
    });
    // The output starts as `out` so that a failed call can be seen to leave it.
    m.def(("forward_elimination" + sfx).c_str(),
          [](const Arr<T>& L, const std::vector<T>& b, const std::vector<T>& out) {
              qp::Vector<T> y = to_vector(out);
              qp::forward_elimination(to_matrix(L), y, to_vector(b));
              return from_vector(y);
          });
    m.def(("backward_elimination" + sfx).c_str(),
          [](const Arr<T>& U, const std::vector<T>& y, const std::vector<T>& out) {
              qp::Vector<T> x = to_vector(out);
              qp::backward_elimination(to_matrix(U), x, to_vector(y));
              return from_vector(x);
          });
    m.def(("cholesky_solve" + sfx).c_str(), [](const Arr<T>& LL, const std::vector<T>& b) {
        return from_vector(qp::cholesky_solve(to_matrix(LL), to_vector(b)));
    });

    // -- solver --
    m.def(("cholesky_decomposition" + sfx).c_str(), [](const Arr<T>& a) {
        qp::Matrix<T> M = to_matrix(a);
        qp::cholesky_decomposition(M);
        return from_matrix(M);
    });
    m.def(("givens_distance" + sfx).c_str(), [](T a, T b) { return qp::distance(a, b); });
    // Runs delete_constraint on an active set A of iq entries (A holds
    // exactly the given list, no spare entry) with R = J = identity of order
    // n; returns the active set, multipliers and iq afterwards.
    m.def(("delete_constraint" + sfx).c_str(),
          [](const std::vector<int>& active, const std::vector<T>& u, uint32_t n, uint32_t p, uint32_t iq, int l) {
              // delete_constraint reads iq entries of the active set and the
              // multipliers and iq columns of R.
              if (iq > active.size() || iq > u.size() || iq > n)
                  throw std::invalid_argument("iq = " + std::to_string(iq) + " is beyond the active set (" +
                                              std::to_string(active.size()) + "), the multipliers (" +
                                              std::to_string(u.size()) + ") or the order n = " + std::to_string(n));
              qp::Matrix<T> R(T(0), n, n), J(T(0), n, n);
              for (uint32_t i = 0; i < n; ++i) R[i][i] = J[i][i] = 1;
              qp::Vector<int> A(active.data(), static_cast<uint32_t>(active.size()));
              qp::Vector<T> uu = to_vector(u);
              qp::delete_constraint(R, J, A, uu, n, p, iq, l);
              return py::make_tuple(from_vector(A), from_vector(uu), iq);
          });
    // Projection onto a simplex whose vertices are given one list each, so
    // that vertices of differing sizes can be built: (points, d_nearest).
    m.def(("simplex_projection" + sfx).c_str(),
          [](const std::vector<std::vector<T>>& vertices, const std::vector<T>& q) {
              std::vector<hypergraph::Point<T>> pts(vertices.begin(), vertices.end());
              hypergraph::Simplex<hypergraph::Point<T>, T> s(pts);
              T d_nearest = 0;
              std::vector<std::vector<T>> out;
              for (const auto& x : s.projection_impl(hypergraph::Point<T>(q), d_nearest)) out.push_back(x.coordinates);
              return py::make_tuple(out, d_nearest);
          });
    // (result, x, G after the call)
    m.def(("solve_qp" + sfx).c_str(), [](const Arr<T>& G, const std::vector<T>& g0, const Arr<T>& CE,
                                         const std::vector<T>& ce0, const Arr<T>& CI, const std::vector<T>& ci0) {
        qp::Matrix<T> GG = to_matrix(G);
        qp::Vector<T> gg0 = to_vector(g0);
        qp::Vector<T> x;
        const T result = qp::solve_qp(GG, gg0, to_matrix(CE), to_vector(ce0), to_matrix(CI), to_vector(ci0), x);
        return py::make_tuple(result, from_vector(x), from_matrix(GG));
    });
}

}  // namespace

void bind_qp(py::module_& m) {
    bind_twin<double>(m, "_double");
    bind_twin<float>(m, "_float");
}
