"""Points, simplex volumes and the complex container, through the test-only module."""
import math
import threading

import numpy as np
import pytest

import _kavrimo_internals as internals


@pytest.mark.parametrize("twin", ["float", "double"])
def test_point_distance(twin):
    dist = getattr(internals, f"point_distance_{twin}")
    assert dist([0.0, 0.0], [3.0, 4.0]) == 5.0
    assert dist([], []) == 0.0


def test_point_distance_float_rounds_once_per_term():
    a = [0.1, 0.2, 0.3]
    b = [0.7, -0.4, 1.9]
    s = np.float32(0)
    for x, y in zip(np.float32(a), np.float32(b)):
        d = np.float32(x - y)
        s = np.float32(float(s) + float(d) * float(d))
    assert internals.point_distance_float(a, b) == np.sqrt(s)


def test_point_zeros_and_set_vectors():
    assert internals.point_zeros(3) == [0.0, 0.0, 0.0]
    assert internals.point_zeros(0) == []
    pts, dim = internals.set_vectors([1, 2, 3, 4, 5, 6], 2, 3, 7)
    assert pts == [[1, 2, 3], [4, 5, 6]] and dim == 7


def test_factorial():
    assert [internals.factorial(n) for n in (0, 1, 5, 20)] == [1, 1, 120, 2432902008176640000]
    assert internals.factorial(21) == math.factorial(21) % 2**64


@pytest.mark.parametrize("n", [1, 2, 3, 5, 9, 10])
@pytest.mark.parametrize("twin", ["float", "double"])
def test_determinant_expansions_agree_bitwise(n, twin, rng):
    m = rng.normal(size=n * n).tolist()
    det = getattr(internals, f"determinant_{twin}")
    rec = det(m, n, 0)
    assert det(m, n, 1) == rec and det(m, n, 2) == rec
    assert rec == pytest.approx(np.linalg.det(np.array(m).reshape(n, n)), rel=1e-3 if twin == "float" else 1e-9)


def test_determinant_of_empty_matrix_is_zero():
    assert internals.determinant_double([], 0, 2) == 0.0


def _dist_table(points):
    p = np.asarray(points, dtype=float)
    return np.linalg.norm(p[:, None] - p[None, :], axis=-1).tolist()


@pytest.mark.parametrize(
    "points, volume",
    [
        ([[0.0, 0.0]], 1.0),
        ([[0.0], [2.5]], 2.5),
        ([[0.0, 0.0], [3.0, 0.0], [0.0, 4.0]], 6.0),
        ([[1, 1, 1], [1, -1, -1], [-1, 1, -1], [-1, -1, 1]], (2 * math.sqrt(2)) ** 3 / (6 * math.sqrt(2))),
        ([[0.0], [1.0], [2.0]], 0.0),
    ],
)
def test_volume_cayley_menger(points, volume):
    d = _dist_table(points)
    v1, v2, calls = internals.volume_twice(d, list(range(len(points))))
    assert v1 == pytest.approx(volume, abs=1e-9)
    n = len(points)
    assert v2 == v1 and calls == n * (n - 1) // 2  # second call served from the cache
    assert internals.volume_float(d, list(range(n))) == pytest.approx(volume, abs=1e-5)


def test_volume_of_21_vertices_computes_and_22_is_refused():
    n = 21
    d = [[0.0 if i == j else 1.0 for j in range(n + 1)] for i in range(n + 1)]
    v, _, _ = internals.volume_twice(d, list(range(n)))
    # Regular simplex with unit edges: sqrt(k+1) / (k! * sqrt(2^k)), k = dim.
    k = n - 1
    assert v == pytest.approx(math.sqrt(k + 1) / (math.factorial(k) * math.sqrt(2.0**k)), rel=1e-6)
    with pytest.raises(ValueError, match="22 vertices"):
        internals.volume_twice(d, list(range(n + 1)))


def test_volume_with_empty_distance_function_caches_nothing():
    assert internals.volume_empty_function()


def test_new_complex_has_one_empty_level():
    assert internals.complex_build([]) == (0, [[]])
    assert internals.complex_filtration([], 0) == [] and internals.complex_filtration([], 7) == []


def test_append_grows_levels_and_keeps_order():
    dim, levels = internals.complex_build([[2, 1, 0], [5], [3], [4, 3, 1], [9]])
    assert dim == 2
    assert levels == [[[5], [3], [9]], [], [[2, 1, 0], [4, 3, 1]]]


def test_vertices_beyond_32_bits_widen_every_level():
    big = 2**40 + 3
    assert internals.complex_build([[1, 0], [5], [big, 2], [7]]) == (1, [[[5], [7]], [[1, 0], [big, 2]]])
    assert internals.complex_filtration([[1, 0], [big, 2]], 1) == [[1, 0], [big, 2]]


@pytest.mark.parametrize("dim, points", [(1, [0]), (0, [0, 1]), (2, [])])
def test_append_refuses_a_record_whose_vertex_count_is_not_dim_plus_one(dim, points):
    with pytest.raises(ValueError, match=f"dimension {dim} has {dim + 1} vertices, got {len(points)}"):
        internals.complex_append_record(dim, points)


@pytest.mark.parametrize("n, expected", [(0, [[0]]), (1, [[1, 0]]), (2, [[2, 1, 0]]), (5, [[2, 1, 0]])])
def test_filtration_clamps_to_top(n, expected):
    assert internals.complex_filtration([[0], [1, 0], [2, 1, 0]], n) == expected


@pytest.mark.parametrize("p, dim", [(0, 0), (1, 1), (2, 2), (9, 2)])
def test_skeleton(p, dim):
    simplices = [[0], [1], [1, 0], [2, 1, 0]]
    (sk_dim, sk_levels), (src_dim, src_levels) = internals.complex_skeleton(simplices, p)
    assert sk_dim == dim and sk_levels == src_levels[: dim + 1]
    assert src_dim == 2 and len(src_levels) == 3


def test_copy_is_deep_and_move_takes_levels():
    copy, moved, source_levels_left = internals.complex_copy_and_move([[0], [1, 0]])
    assert copy == (1, [[[0], [99]], [[1, 0]]])
    assert moved == (1, [[[0]], [[1, 0]]])
    assert source_levels_left == 0


@pytest.mark.threads
def test_safe_append_from_many_threads():
    threads, per_thread = 8, 2000
    dim, levels = internals.complex_safe_append(threads, per_thread)
    assert dim == 2 and len(levels) == 3
    for t in range(threads):
        mine = [s for s in levels[t % 3] if s[0] == t]
        # nothing lost, and each thread's appends keep their order
        assert [s[-1] for s in mine] == list(range(per_thread)) if t % 3 else len(mine) == per_thread
    assert sum(len(level) for level in levels) == threads * per_thread


@pytest.mark.parametrize("twin", ["float", "double"])
@pytest.mark.parametrize(
    "p, expected", [(1.0, 7.0), (2.0, 5.0), (3.0, (27 + 64) ** (1 / 3)), (math.inf, 4.0), (0.5, (3**0.5 + 2) ** 2)]
)
def test_coordinate_distances(twin, p, expected):
    X = np.array([[0.0, 0.0], [3.0, 4.0]])
    e, lp, e_rev, lp_rev = getattr(internals, f"coord_distances_{twin}")(X, 0, 1, p)
    assert e == e_rev == 5.0
    assert lp == pytest.approx(expected, rel=1e-6) and lp_rev == lp


def test_linf_distance_is_largest_difference_not_one():
    X = np.array([[1.0, -2.0, 5.0], [4.0, 3.0, 4.5]])
    assert internals.coord_distances_double(X, 0, 1, math.inf)[1] == 5.0
    assert internals.coord_distances_float(X, 1, 0, math.inf)[1] == 5.0


def _det_f32(m):
    """Cofactor expansion along the first row with every operation rounded to float32."""
    n = len(m)
    if n == 1:
        return m[0][0]
    if n == 2:
        return np.float32(m[0][0] * m[1][1]) - np.float32(m[0][1] * m[1][0])
    total = np.float32(0)
    for j in range(n):
        d = _det_f32([row[:j] + row[j + 1:] for row in m[1:]])
        if j % 2:
            d = -d
        total = np.float32(total + np.float32(d * m[0][j]))
    return total


@pytest.mark.parametrize("n", [2, 3, 4])
def test_float_volume_follows_float_arithmetic_exactly(n, rng):
    d = rng.random((n, n)).astype(np.float32)
    d = (d + d.T) / np.float32(2)
    size = n + 1
    mx = [[np.float32(0)] * size for _ in range(size)]
    for i in range(n):
        for j in range(n):
            if i != j:
                mx[i][j] = np.float32(d[i][j] * d[i][j])
        mx[i][n] = mx[n][i] = np.float32(1)
    det = abs(_det_f32(mx))
    k = n - 1
    expected = np.sqrt(np.float32(np.float32(det / np.float32(float(math.factorial(k)) ** 2)) / np.float32(2.0**k)))
    assert internals.volume_float(d.tolist(), list(range(n))) == expected
