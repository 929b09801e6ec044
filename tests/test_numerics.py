"""Distances and volumes at scales where plain squares, powers or determinants leave
the floating-point range: they must still give the true values, and the same bits
as at ordinary scale where scaling by a power of two is exact."""
import math

import numpy as np
import pytest

import _kavrimo_internals as internals
import kavrimo_cpy as kc

F32, F64 = np.float32, np.float64


def row_distances(dtype, rows, p):
    A = np.asarray(rows, dtype=dtype)
    fn = internals.coord_distances_double if dtype == F64 else internals.coord_distances_float
    return fn(A, 0, 1, p)


# ---- Euclidean distances ----

@pytest.mark.parametrize(
    "dtype, scale",
    [(F64, 1e155), (F64, 1e200), (F64, 1e300), (F64, 1e-160), (F64, 1e-200), (F64, 1e-310),
     (F32, 1e20), (F32, 1e30), (F32, 1e-23), (F32, 1e-30)],
)
def test_euclidean_distance_far_from_unit_scale(dtype, scale):
    a, b = np.array([0.0, 0.0], dtype=dtype), np.array([3 * scale, 4 * scale], dtype=dtype)
    # The true distance of the stored coordinates.
    expected = math.hypot(float(b[0]), float(b[1]))
    rel = 1e-15 if dtype == F64 else 1e-7
    euclid, _, euclid_back, _ = row_distances(dtype, [a, b], 2.0)
    point = (internals.point_distance_double if dtype == F64 else internals.point_distance_float)(a, b)
    for got in (euclid, euclid_back, point):
        assert got == pytest.approx(expected, rel=rel)


@pytest.mark.parametrize("dtype, k", [(F64, 600), (F64, -560), (F32, 80), (F32, -75)])
def test_scaled_euclidean_distance_is_exact_power_of_two_multiple(dtype, k, rng):
    # Scaling by 2^k is exact, so the rescued distance is the ordinary one times 2^k.
    X = rng.normal(size=(2, 5)).astype(dtype)
    Xs = np.ldexp(X, k).astype(dtype)
    plain = row_distances(dtype, X, 2.0)[0]
    assert row_distances(dtype, Xs, 2.0)[0] == math.ldexp(plain, k)
    fn = internals.point_distance_double if dtype == F64 else internals.point_distance_float
    assert fn(Xs[0], Xs[1]) == math.ldexp(fn(X[0], X[1]), k)


@pytest.mark.parametrize("dtype", [F64, F32])
def test_distance_edge_cases_unchanged(dtype):
    inf = float("inf")
    for rows, expected in [([[1, 2], [1, 2]], 0.0), ([[0, 0], [inf, 0]], inf)]:
        assert row_distances(dtype, rows, 2.0)[0] == expected
    assert math.isnan(row_distances(dtype, [[0, float("nan")], [1e30, 0]], 2.0)[0])


@pytest.mark.parametrize(
    "dtype, scale, threshold",
    [(F64, 1e155, 0.5), (F64, 1e200, 0.5), (F64, 1e-200, 0.5), (F64, 1e-200, 1e-100),
     (F32, 1e20, 0.5), (F32, 1e-23, 0.5)],
)
def test_vr_coordinate_complex_far_from_unit_scale(dtype, scale, threshold, rng, capsys):
    # The same complex as at unit scale (threshold scaled along), and as the complex of
    # the distance matrix; the thresholds are far from every pair distance.
    X = rng.random((9, 3))
    D = np.linalg.norm(X[:, None] - X[None, :], axis=-1)
    assert np.all(np.abs(D[np.tril_indices(9, -1)] - threshold) > 1e-3)
    cls = kc.VRComplexFromCoordMatrix_double if dtype == F64 else kc.VRComplexFromCoordMatrix_float
    unit = cls(X.astype(dtype), threshold, 3).as_index_list()
    scaled = cls((X * scale).astype(dtype), threshold * scale, 3).as_index_list()
    assert scaled == unit
    assert kc.get_VR_from_dist_matrix(D * scale, threshold * scale, 3).as_index_list() == unit


# ---- Lp distances ----

@pytest.mark.parametrize(
    "dtype, diffs, p",
    [(F64, [0.3], 1000.0), (F64, [0.3, 0.2], 1e6), (F64, [3.0, 3.0], 1000.0), (F64, [30.0, 30.0], 400.0),
     (F64, [1e300, 1e300], 2.0), (F64, [1e-300, 1e-300], 2.0), (F64, [1e-300, 0.0, 5e-301], 3.0),
     (F64, [2.0, 1.0], 0.5), (F32, [10.0, 10.0], 40.0), (F32, [0.3], 100.0), (F32, [1e-30, 2e-30], 2.0)],
)
def test_lp_distance_where_powers_leave_the_range(dtype, diffs, p):
    d = np.abs(np.asarray(diffs, dtype=dtype).astype(F64))
    m = d.max()
    expected = m * np.sum((d / m) ** p) ** (1 / p)
    a = np.zeros(len(diffs), dtype=dtype)
    _, lp, _, lp_back = row_distances(dtype, [a, np.asarray(diffs, dtype=dtype)], p)
    rel = 1e-14 if dtype == F64 else 1e-6
    assert lp == pytest.approx(expected, rel=rel)
    assert lp_back == pytest.approx(expected, rel=rel)


@pytest.mark.parametrize("dtype", [F64, F32])
def test_lp_distance_edge_cases_unchanged(dtype):
    assert row_distances(dtype, [[1, 2], [1, 2]], 1000.0)[1] == 0.0
    assert row_distances(dtype, [[0, 0], [float("inf"), 1]], 1000.0)[1] == float("inf")
    # p = 3 on ordinary values: the plain sum of cubes and its root.
    rows = np.array([[0.5, 1.0, 2.0], [1.5, -1.0, 2.25]], dtype=dtype)
    diff = np.abs(rows[0] - rows[1]).astype(F64)
    if dtype == F64:
        expected = sum(x ** 3.0 for x in diff) ** (1 / 3.0)
    else:
        res = F32(0)
        for x in diff:
            res = F32(float(res) + x ** 3.0)
        expected = float(F32(float(res) ** (1 / 3.0)))
    assert row_distances(dtype, rows, 3.0)[1] == expected


# ---- volumes ----

def regular_simplex_distances(n, edge):
    return [[0.0 if i == j else edge for j in range(n)] for i in range(n)]


def regular_volume(n, edge):
    dim = n - 1
    return edge ** dim / math.factorial(dim) * math.sqrt((dim + 1) / 2 ** dim)


@pytest.mark.parametrize(
    "n, edge", [(3, 1e154), (3, 1e-160), (4, 1e100), (4, 1e-60), (5, 1e70), (5, 1e-70), (6, 1e-50)],
)
def test_volume_far_from_unit_scale(n, edge):
    v, _, _ = internals.volume_twice(regular_simplex_distances(n, edge), list(range(n)))
    assert v == pytest.approx(regular_volume(n, edge), rel=1e-12)


@pytest.mark.parametrize("n, edge", [(3, 1e15), (4, 1e10), (4, 1e-12), (5, 1e-8)])
def test_float_volume_far_from_unit_scale(n, edge):
    v = internals.volume_float(regular_simplex_distances(n, edge), list(range(n)))
    assert v == pytest.approx(regular_volume(n, edge), rel=2e-6)


@pytest.mark.parametrize("dtype, n, k", [(F64, 3, 300), (F64, 3, -300), (F64, 4, 200), (F64, 5, -170),
                                         (F32, 3, 40), (F32, 3, -40), (F32, 4, 25)])
def test_scaled_volume_is_exact_power_of_two_multiple(dtype, n, k, rng):
    X = rng.normal(size=(n, n - 1))
    D = np.linalg.norm(X[:, None] - X[None, :], axis=-1).astype(dtype)
    Ds = np.ldexp(D, k).astype(dtype)
    if dtype == F64:
        plain, scaled = (internals.volume_twice(t.tolist(), list(range(n)))[0] for t in (D, Ds))
    else:
        plain, scaled = (internals.volume_float(t.tolist(), list(range(n))) for t in (D, Ds))
    assert scaled == math.ldexp(plain, k * (n - 1))


def test_volume_of_scaled_triangle_through_the_module(capsys):
    tri = np.array([[0.0, 0.0], [1.0, 0.0], [0.5, math.sqrt(3) / 2]]) * 1e154
    c = kc.get_VR_from_coord_matrix(tri, math.inf, 3)
    assert c.volume_of(c.filtration(2)[0]) == pytest.approx(math.sqrt(3) / 4 * 1e308, rel=1e-12)
    tet = (np.array([[1, 1, 1], [1, -1, -1], [-1, 1, -1], [-1, -1, 1]]) / math.sqrt(8) * 1e10).astype(F32)
    c = kc.get_VR_from_coord_matrix(tet, F32(math.inf), 4)
    assert c.volume_of(c.filtration(3)[0]) == pytest.approx(regular_volume(4, 1e10), rel=1e-5)


# ---- projections ----

def twin_simplex(dtype, vertices, q):
    return kc.Simplex(np.array(vertices, dtype=dtype)), kc.Point(np.array(q, dtype=dtype))


@pytest.mark.parametrize("dtype", [F64, F32])
def test_distance_is_the_least_among_the_projection_points(dtype, capsys):
    # Three facet points within 0.001 of each other; the first is not the nearest.
    s, q = twin_simplex(dtype, [[0, 0], [1, 0], [0.5, -0.0005]], [0.5, -0.0008])
    points = [np.array(x.coords()) for x in s.projection(q)]
    assert len(points) == 3
    assert points[0] == pytest.approx([0.5, 0.0], abs=1e-6)
    qv = np.array([0.5, -0.0008], dtype=dtype).astype(F64)
    dists = [float(np.linalg.norm(x - qv)) for x in points]
    assert dists[0] > min(dists) + 1e-4
    assert s.distance(q) == pytest.approx(min(dists), rel=1e-5)
    assert s.distance(q) == pytest.approx(0.0003, rel=1e-3)


# Simplices much smaller or larger than their distance to q, where the programs'
# objectives leave the floating-point range: (vertices, q, nearest point, distance).
FAR_PROGRAMS = {
    "tiny segment": (F64, [[2.4e-295, 0], [0, 0]], [1, 1], [2.4e-295, 0], math.sqrt(2)),
    "tiny segment, float": (F32, [[1e-30, 0], [0, 0]], [1e10, 0], [1e-30, 0], 1e10),
    "tiny segment, q above its middle": (F64, [[0, 0], [1e-300, 0]], [5e-301, 1], [5e-301, 0], 1.0),
    "tiny triangle in 3-D": (F64, [[0, 0, 0], [1e-250, 0, 0], [0, 1e-250, 0]], [3e-251, 2e-251, 1],
                             [3e-251, 2e-251, 0], 1.0),
    "huge segment": (F64, [[1e300, 0], [-1e300, 0]], [0, 1e300], [0, 0], 1e300),
    "huge segment, differences overflow": (F64, [[1.5e308, 0], [-1.5e308, 0]], [0, 1e308], [0, 0], 1e308),
    "huge segment, float": (F32, [[3e38, 0], [-3e38, 0]], [0, 3e38], [0, 0], 3e38),
    "huge full triangle": (F64, [[1e200, 0], [0, 1e200], [0, 0]], [1e200, 1e200], [5e199, 5e199],
                           math.sqrt(0.5) * 1e200),
}


@pytest.mark.parametrize("case", FAR_PROGRAMS.values(), ids=FAR_PROGRAMS.keys())
def test_projection_of_far_programs(case, capsys):
    dtype, vertices, q, nearest, distance = case
    s, p = twin_simplex(dtype, vertices, q)
    expected = np.array(nearest, dtype=dtype).astype(F64)
    rel = 1e-12 if dtype == F64 else 1e-6
    got = [np.array(x.coords()) for x in s.projection(p)]
    # rounding relative to the simplex's coordinates (a nearest point of 0
    # between vertices at +-1.5e308 may come out as 1e-16 of them)
    size = max(np.abs(expected).max(), np.abs(np.array(vertices, dtype=dtype).astype(F64)).max())
    assert any(np.allclose(g, expected, rtol=rel, atol=rel * size) for g in got)
    assert s.distance(p) == pytest.approx(float(dtype(distance)), rel=rel)
