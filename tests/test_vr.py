import gc
import itertools
import math
import os

import numpy as np
import pytest

import _kavrimo_internals as internals
import kavrimo_cpy as kc

pytestmark = pytest.mark.threads  # native code on worker threads

F32, F64 = np.float32, np.float64
KINDS = ["dist", "coord"]
TWINS = [F32, F64]


def pair_table(X, kind):
    X = np.asarray(X, dtype=F64)
    return X if kind == "dist" else np.linalg.norm(X[:, None] - X[None, :], axis=-1)


def brute_force(D, threshold, sz):
    """Every vertex set of at most sz rows whose pairs (row > column) are below threshold,
    each stored with decreasing vertices, levels sorted lexicographically."""
    n = len(D)
    levels = [[[i] for i in range(n)]] if n else [[]]
    for size in range(2, sz + 1):
        level = []
        for combo in itertools.combinations(range(n), size):
            if all(D[j][i] < threshold for i, j in itertools.combinations(combo, 2)):
                level.append(sorted(combo, reverse=True))
        if not level:
            break
        levels.append(sorted(level))
    return levels


def safe_threshold(D, quantile):
    """A threshold halfway between two neighbouring pair values, far from any of them
    in float32 too, so that both twins must find the same edges."""
    vals = np.unique(D[np.tril_indices(len(D), -1)])
    k = int(quantile * (len(vals) - 1))
    return float((vals[k] + vals[k + 1]) / 2)


def build(kind, how, X, threshold, sz, dtype):
    X = np.asarray(X, dtype=dtype)
    name = "Dist" if kind == "dist" else "Coord"
    if how == "class":
        cls = getattr(kc, f"VRComplexFrom{name}Matrix_{'float' if dtype == F32 else 'double'}")
        return cls(X, threshold, sz)
    return getattr(kc, f"get_VR_from_{kind}_matrix")(X, threshold, sz)


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("how", ["class", "factory"])
@pytest.mark.parametrize("dtype", TWINS)
@pytest.mark.parametrize("seed", [1, 2])
def test_matches_brute_force(kind, how, dtype, seed, capsys):
    rng = np.random.default_rng(seed)
    pts = rng.random((11, 3))
    D = pair_table(pts, "coord")
    if kind == "dist":
        D = D + np.triu(rng.random(D.shape), 1)  # upper triangle is never read
    X = D if kind == "dist" else pts
    threshold = safe_threshold(pair_table(pts, "coord"), 0.45)
    c = build(kind, how, X, threshold, 4, dtype)
    assert type(c).__name__.endswith("float" if dtype == F32 else "double")
    expected = brute_force(pair_table(pts, "coord"), threshold, 4)
    assert c.as_index_list() == expected
    assert capsys.readouterr().out == f"{X.shape[0]} {X.shape[1]}\n"
    assert [[s.dim() for s in c.filtration(k)] for k in range(len(expected))] == [
        [k] * len(level) for k, level in enumerate(expected)
    ]
    if dtype == F64:
        assert [[internals.index_simplex_view_double(s)[1] for s in level] for level in c.as_list()] == expected


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("sz", [0, 1])
def test_small_sizes_give_vertices_only(kind, sz, capsys):
    X = np.zeros((4, 4)) if kind == "dist" else np.zeros((4, 2))
    assert build(kind, "factory", X, 1.0, sz, F64).as_index_list() == [[[0], [1], [2], [3]]]


@pytest.mark.parametrize("sz, counts", [(3, [4, 6, 4]), (4, [4, 6, 4, 1]), (9, [4, 6, 4, 1])])
def test_four_close_rows(sz, counts, capsys):
    c = build("dist", "class", np.full((4, 4), 0.5), 1.0, sz, F64)
    levels = c.as_index_list()
    assert [len(level) for level in levels] == counts
    if sz >= 4:
        assert levels[3] == [[3, 2, 1, 0]]


def test_depth_first_order_example(capsys):
    c = build("dist", "class", np.zeros((3, 3)), 1.0, 3, F64)
    assert c.as_index_list() == [[[0], [1], [2]], [[1, 0], [2, 0], [2, 1]], [[2, 1, 0]]]


def test_path_has_no_triangle(capsys):
    D = np.array([[0, 9, 9], [1, 0, 9], [5, 1, 0]], dtype=float)
    assert build("dist", "factory", D, 2.0, 5, F64).as_index_list() == [[[0], [1], [2]], [[1, 0], [2, 1]]]


@pytest.mark.parametrize(
    "entry, threshold",
    [(0.5, 0.5), (math.nan, 1.0), (0.1, math.nan)],
)
@pytest.mark.parametrize("dtype", TWINS)
def test_no_edge_at_threshold_or_nan(entry, threshold, dtype, capsys):
    D = np.array([[0.0, 0.0], [entry, 0.0]])
    assert build("dist", "class", D, threshold, 3, dtype).as_index_list() == [[[0], [1]]]


def test_only_lower_triangle_is_read(capsys):
    D = np.array([[7.0, -1.0], [0.5, np.nan]])
    assert build("dist", "class", D, 1.0, 2, F64).as_index_list() == [[[0], [1]], [[1, 0]]]


@pytest.mark.parametrize("kind, shape", [("dist", (0, 0)), ("coord", (0, 3))])
def test_empty_matrix(kind, shape, capsys):
    c = build(kind, "class", np.zeros(shape), 1.0, 3, F64)
    assert capsys.readouterr().out == f"0 {shape[1]}\n"
    assert c.as_index_list() == [[]] and c.as_list() == [[]] and c.filtration(4) == []


def test_float_twin_casts_float64_matrix(capsys):
    D = np.array([[0.0, 0.0], [0.100000001, 0.0]])
    threshold = 0.1000000015  # rounds to float32(0.1), as does the entry
    assert kc.VRComplexFromDistMatrix_double(D, threshold, 2).as_index_list()[1] == [[1, 0]]
    assert len(kc.VRComplexFromDistMatrix_float(D, threshold, 2).as_index_list()) == 1


@pytest.mark.parametrize(
    "X", [np.arange(12.0).reshape(3, 4).T, np.arange(20.0).reshape(4, 5)[::-1, ::2], np.asfortranarray(np.eye(3))]
)
def test_strided_input_equals_contiguous_copy(X, capsys):
    a = build("coord", "class", X, 4.0, 3, F64)
    b = build("coord", "class", np.ascontiguousarray(X), 4.0, 3, F64)
    assert a.as_index_list() == b.as_index_list()
    assert [[internals.point_simplex_view_double(s)[1] for s in lvl] for lvl in a.as_simplex_list()] == \
        [[X[idx].tolist() for idx in lvl] for lvl in a.as_index_list()]


def test_complex_keeps_its_own_copy(capsys):
    X = np.array([[0.0, 0.0], [3.0, 4.0], [0.0, 1.0]])
    c = build("coord", "class", X, 10.0, 3, F64)
    X[:] = 100.0
    tri = c.filtration(2)[0]
    assert c.volume_of(tri) == pytest.approx(1.5)
    assert internals.point_simplex_view_double(c.simplex_from_indexes(tri))[1] == [[0, 1], [3, 4], [0, 0]]


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("dtype", TWINS)
def test_volume_of(kind, dtype, capsys):
    pts = np.array([[0.0, 0.0], [3.0, 0.0], [0.0, 4.0], [1.0, 0.0]])
    c = build(kind, "factory", pair_table(pts, "coord") if kind == "dist" else pts, 100.0, 3, dtype)
    triangles = dict(zip(map(tuple, c.as_index_list()[2]), c.filtration(2)))
    assert c.volume_of(triangles[(2, 1, 0)]) == pytest.approx(6.0)
    assert c.volume_of(triangles[(3, 1, 0)]) == pytest.approx(0.0, abs=1e-3)
    assert c.volume_of(triangles[(3, 2, 1)]) == pytest.approx(4.0)
    assert c.volume_of(c.filtration(1)[0]) == pytest.approx(3.0)
    assert c.volume_of(c.filtration(0)[0]) == 1.0


def test_volume_of_caches_in_a_copy_only(capsys):
    c = build("coord", "class", np.array([[0.0], [2.0]]), 5.0, 2, F64)
    edge = c.filtration(1)[0]
    assert c.volume_of(edge) == c.volume_of(edge) == 2.0
    assert internals.index_simplex_view_double(edge)[2] is None
    assert internals.index_simplex_view_double(c.filtration(1)[0])[2] is None


def test_simplex_from_indexes_carries_volume_and_filter(capsys):
    c = build("coord", "class", np.array([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]]), 9.0, 2, F64)
    v = c.filtration(0)[1]
    internals.set_volume_filter_double(v, 0.25, 0.75)
    dim, pts, volume, filt = internals.point_simplex_view_double(c.simplex_from_indexes(v))
    assert (dim, pts, volume, filt) == (0, [[4.0, 5.0, 6.0]], 0.25, 0.75)


@pytest.mark.parametrize("method", ["volume_of", "simplex_from_indexes"])
def test_foreign_simplex_out_of_range(method, capsys):
    big = build("coord", "class", np.arange(12.0).reshape(6, 2), 100.0, 2, F64)
    small = build("coord", "class", np.arange(4.0).reshape(2, 2), 100.0, 2, F64)
    foreign = big.filtration(1)[-1]  # (5, 4)
    with pytest.raises(IndexError, match="vertex index 5 is out of range for a complex of 2 rows"):
        getattr(small, method)(foreign)


def test_dist_volume_of_out_of_range(capsys):
    big = build("dist", "class", np.ones((5, 5)), 2.0, 2, F64)
    small = build("dist", "class", np.ones((2, 2)), 2.0, 2, F64)
    with pytest.raises(IndexError, match="vertex index 4"):
        small.volume_of(big.filtration(0)[4])


@pytest.mark.parametrize(
    "kind, X, message",
    [
        ("dist", np.zeros((3, 2)), "must be square, got 3 x 2"),
        # a one-dimensional array is a condensed vector, of N (N - 1) / 2 entries
        ("dist", np.zeros(4), r"condensed distance vector must have N \(N - 1\) / 2 entries for some N, got 4"),
        ("dist", np.zeros((2, 2, 2)), "got an array with 3 dimensions"),
        ("coord", np.zeros((2, 2, 2)), "got an array with 3 dimensions"),
        ("coord", np.float64(1.0), "got an array with 0 dimensions"),
    ],
)
def test_bad_matrices(kind, X, message):
    with pytest.raises(ValueError, match=message):
        build(kind, "factory", X, 1.0, 3, F64)


def test_filtration_returns_independent_copies(capsys):
    c = build("dist", "class", np.zeros((3, 3)), 1.0, 2, F64)
    a, b = c.filtration(1), c.filtration(1)
    assert a is not b and a[0] is not b[0]
    a.clear()
    del c
    gc.collect()
    assert [s.dim() for s in b] == [1, 1, 1]
    assert type(b[0])(b[0]).dim() == 1


def test_skeleton_is_a_readable_complex(capsys):
    c = build("dist", "class", np.zeros((4, 4)), 1.0, 4, F32)
    sk = c.skeleton(1)
    assert type(sk).__name__ == "Complex_float"
    assert sk.as_index_list() == c.as_index_list()[:2]
    assert [s.dim() for s in sk.filtration(5)] == [1] * 6
    assert sk.skeleton(0).as_index_list() == [[[0], [1], [2], [3]]]
    assert len(c.skeleton(10).as_list()) == 4


@pytest.mark.parametrize("call", [lambda c: c.filtration(-1), lambda c: c.volume_of(None), lambda c: c.skeleton(1.5)])
def test_wrong_argument_types(call, capsys):
    with pytest.raises(TypeError):
        call(build("coord", "class", np.zeros((2, 2)), 1.0, 2, F64))


# ---- construction on threads, against the plain walk ----

def _line_near_threshold(t):
    """Rows on the first axis spaced t, t - 1 ulp and t + 1 ulp apart, so that first-coordinate
    differences sit at the threshold and just inside and outside it."""
    steps = [t, np.nextafter(t, 0), np.nextafter(t, 1), t / 2, t]
    x = np.concatenate([[0.0], np.cumsum(steps)])
    return np.column_stack([x, np.zeros_like(x)])


def _inputs():
    rng = np.random.default_rng(7)
    grid = np.array([[i, j] for i in range(4) for j in range(4)], dtype=float)  # many distances exactly 1
    D = np.linalg.norm(rng.random((30, 3))[:, None] - rng.random((30, 3))[None, :], axis=-1)
    D_odd = D.copy()
    D_odd[rng.random(D.shape) < 0.1] = np.nan
    D_odd[rng.random(D.shape) < 0.1] = -1.0
    with_nan = rng.random((40, 3))
    with_nan[[3, 17], 0] = np.nan
    with_nan[[5, 20], 2] = np.nan
    with_inf = rng.random((30, 2))
    with_inf[[1, 9], 0] = np.inf
    with_inf[4, 1] = -np.inf
    return [
        ("coord", rng.random((60, 3)), 0.35, 5),
        ("coord", rng.random((40, 1)), 0.1, 4),
        ("coord", rng.random((50, 10)), 0.8, 4),
        ("coord", 1e6 * rng.random((40, 3)), 3.5e5, 4),
        ("coord", grid, 1.0, 4),
        ("coord", grid, np.nextafter(1.0, 2), 4),
        ("coord", _line_near_threshold(0.3), 0.3, 3),
        ("coord", with_nan, 0.5, 4),
        ("coord", with_inf, 0.6, 3),
        ("coord", np.zeros((12, 0)), 1.0, 4),
        ("dist", D, 0.6, 5),
        ("dist", D_odd, 0.6, 4),
        ("dist", np.zeros((16, 16)), 0.5, 7),
    ]


INPUTS = _inputs()


@pytest.mark.parametrize("case", range(len(INPUTS)))
@pytest.mark.parametrize("dtype", TWINS)
def test_threads_give_the_plain_walk(case, dtype, capsys):
    kind, X, threshold, sz = INPUTS[case]
    suffix = "float" if dtype == F32 else "double"
    X = np.asarray(X, dtype=dtype)
    expected = getattr(internals, f"vr_reference_index_list_{suffix}")(X, kind, threshold, sz)
    for threads in [1, 2, 3, 8]:
        assert getattr(internals, f"vr_index_list_{suffix}")(X, kind, threshold, sz, threads) == expected
    assert capsys.readouterr().out == f"{X.shape[0]} {X.shape[1]}\n" * 4


def test_threads_give_the_plain_walk_on_a_larger_complex(capsys):
    X = np.random.default_rng(3).random((400, 3))
    expected = internals.vr_reference_index_list_double(X, "coord", 0.2, 6)
    assert [len(level) for level in expected] == [400, 2130, 4058, 4118, 2575, 1041]
    assert internals.vr_index_list_double(X, "coord", 0.2, 6, 1) == expected
    assert internals.vr_index_list_double(X, "coord", 0.2, 6, 4) == expected
    assert kc.get_VR_from_coord_matrix(X, 0.2, 6).as_index_list() == expected


@pytest.mark.parametrize("kind, shape", [("dist", (1000, 1000)), ("coord", (5, 200_001))])
@pytest.mark.parametrize("dtype", TWINS)
def test_large_matrix_copied_in_pieces(kind, shape, dtype, capsys):
    # Several MiB: copied on the construction's threads, in pieces that split rows.
    X = np.random.default_rng(5).random(shape).astype(dtype)
    build = getattr(internals, f"vr_build_{'float' if dtype == F32 else 'double'}")
    complexes = [build(X, kind, np.inf, 2, threads) for threads in (1, 2, 3)]
    edges = complexes[0].simplices(1)
    values = complexes[0].filtration_values(1)
    for c in complexes[1:]:
        assert np.array_equal(c.simplices(1), edges)
        assert np.array_equal(c.filtration_values(1), values)
    i, j = edges[:, 0], edges[:, 1]
    assert len(edges) == shape[0] * (shape[0] - 1) // 2
    if kind == "dist":
        assert np.array_equal(values, X[i, j].astype(F64))
    else:
        norms = np.linalg.norm(X[i].astype(F64) - X[j].astype(F64), axis=1)
        np.testing.assert_allclose(values, norms, rtol=1e-3 if dtype == F32 else 1e-12)


def test_too_many_rows():
    with pytest.raises(ValueError, match="at most 4294967295 rows, got 4294967296"):
        kc.get_VR_from_coord_matrix(np.zeros((2**32, 0)), 1.0, 2)


# A construction that takes seconds and keeps no edge: the first coordinates are
# equal, so every pair is measured in full, and the others are far apart.
def _slow_points(n):
    X = np.random.default_rng(5).random((n, 64))
    X[:, 0] = 0.0
    return X


def test_construction_releases_the_interpreter_lock(capsys):
    from interrupting import ticks_during

    X = _slow_points(3000)
    c, seconds, ticks = ticks_during(lambda: kc.get_VR_from_coord_matrix(X, 0.5, 3))
    assert [len(level) for level in c.as_index_list()] == [3000]
    assert ticks >= 5, (seconds, ticks)

@pytest.mark.parametrize("threads", [1, 2])
def test_construction_stops_on_ctrl_c(threads):
    from interrupting import interrupt_child

    err, elapsed = interrupt_child(
        "import numpy as np, _kavrimo_internals as i\n"
        "X = np.random.default_rng(5).random((30000, 64)); X[:, 0] = 0.0\n"
        "print('ready', flush=True)\n"
        f"i.vr_level_sizes_double(X, 'coord', 0.5, 3, {threads})\n"
        "print('finished')\n")
    assert "KeyboardInterrupt" in err
    assert elapsed < 2.0


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("dtype", TWINS)
@pytest.mark.parametrize("sz", [0, 1, 2, 3, 5])
def test_count_VR_gives_the_level_sizes_of_the_build(kind, dtype, sz, capsys):
    X = np.random.default_rng(5).random((50, 3))
    A = (pair_table(X, "coord") if kind == "dist" else X).astype(dtype)
    t = safe_threshold(pair_table(X, "coord"), 0.2)
    c = build(kind, "factory", A, t, sz, dtype)
    counts = kc.count_VR(A, t, sz, distance_matrix=kind == "dist")
    assert counts.dtype == np.int64
    assert counts.tolist() == [len(level) for level in c.as_index_list()]


def test_count_VR_releases_the_lock_and_stops_on_ctrl_c():
    from interrupting import interrupt_child, ticks_during

    counts, seconds, ticks = ticks_during(lambda: kc.count_VR(_slow_points(3000), 0.5, 3))
    assert counts.tolist() == [3000] and ticks >= 5, (seconds, ticks)
    err, elapsed = interrupt_child(
        "import numpy as np, kavrimo_cpy as kc\n"
        "X = np.random.default_rng(5).random((30000, 64)); X[:, 0] = 0.0\n"
        "print('ready', flush=True)\n"
        "kc.count_VR(X, 0.5, 3)\n"
        "print('finished')\n")
    assert "KeyboardInterrupt" in err and elapsed < 2.0


def test_count_VR_edge_cases():
    assert kc.count_VR(np.zeros((0, 2)), 1.0, 3).tolist() == [0]
    assert kc.count_VR(np.zeros((3, 2)), 1.0, 9).tolist() == [3, 3, 1]
    with pytest.raises(ValueError, match="square"):
        kc.count_VR(np.zeros((3, 2)), 1.0, 3, distance_matrix=True)
    with pytest.raises(ValueError, match="two-dimensional"):
        kc.count_VR(np.zeros(3), 1.0, 3)


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("dtype", TWINS)
def test_nbytes_is_the_matrix_copy_and_four_bytes_per_vertex_entry(kind, dtype, capsys):
    X = np.random.default_rng(6).random((40, 2))
    A = (pair_table(X, "coord") if kind == "dist" else X).astype(dtype)
    c = build(kind, "factory", A, 0.3, 4, dtype)
    entries = sum(c.simplices(k).size for k in range(4))
    assert c.nbytes == A.nbytes + 4 * entries
    assert c.skeleton(1).nbytes == 4 * (c.simplices(0).size + c.simplices(1).size)


# About 14 M simplices: the neighbour graph is quick, counting takes a few
# tenths of a second and filling the levels (about 260 MiB) longer. After the
# interrupt the child prints its peak resident memory since "ready" (the peak
# is reset there where the kernel allows it) and its resident memory.
_LARGE_BUILD = """
import time
import numpy as np, kavrimo_cpy as kc
from interrupting import resident_bytes
X = {points}
try:
    open('/proc/self/clear_refs', 'w').write('5')
except OSError:
    pass
try:
    print('ready', flush=True)
    kc.get_VR_from_coord_matrix(X, {threshold}, {sz})
    print('finished')
except KeyboardInterrupt:
    caught = time.monotonic()
    print(caught, resident_bytes('self', 'VmHWM:'), resident_bytes(), flush=True)
"""
_MIB = 1 << 20


# Resident memory and address-space limits mean other things under the
# sanitizers (shadow memory, a quarantine of freed blocks, their own
# allocator): these two run on the plain build only.
_plain_build_only = pytest.mark.skipif(bool(os.environ.get("KAVRIMO_SANITIZER")),
                                       reason="measures the process's memory, which a sanitizer changes")


@_plain_build_only
@pytest.mark.parametrize("moment, points, threshold, delay, grown", [
    ("at once", "np.random.default_rng(0).random((2000, 3))", 0.2, 0.0, 0),
    ("neighbour graph", "np.random.default_rng(5).random((30000, 64))\nX[:, 0] = 0.0", 0.5, 0.3, 0),
    ("counting", "np.random.default_rng(0).random((2000, 3))", 0.2, 0.08, 0),
    ("filling", "np.random.default_rng(0).random((2000, 3))", 0.2, 0.0, 64 * _MIB),
])
def test_ctrl_c_at_every_phase_stops_quickly_and_returns_memory(moment, points, threshold, delay, grown):
    from interrupting import interrupt_child_watching_memory

    code = _LARGE_BUILD.format(points=points, threshold=threshold, sz=5)
    out, err, _, at_ready, at_signal, sent = interrupt_child_watching_memory(code, delay=delay, grown=grown)
    caught, peak, after = out.split()
    peak, after = int(peak), int(after)
    assert float(caught) - sent < 0.5, (moment, float(caught) - sent, err)
    # Nothing grows after the signal beyond what the workers write before
    # they see it; the levels and neighbour lists are freed.
    assert peak <= at_signal + 64 * _MIB, (moment, peak - at_signal)
    assert after <= at_ready + 16 * _MIB, (moment, after - at_ready)


@_plain_build_only
def test_levels_beyond_the_address_space_limit_raise_memory_error():
    # About 2.6 GiB of levels against 256 MiB of address space left: the
    # levels cannot be allocated on the workers; MemoryError, no crash.
    import subprocess
    import sys

    code = """
import resource, numpy as np, kavrimo_cpy as kc
from interrupting import resident_bytes
X = np.random.default_rng(0).random((2000, 3))
kc.count_VR(X, 0.25, 5)  # the worker threads' heaps exist before the limit
resource.setrlimit(resource.RLIMIT_AS, (resident_bytes('self', 'VmSize:') + (256 << 20), resource.RLIM_INFINITY))
try:
    kc.get_VR_from_coord_matrix(X, 0.25, 5)
except MemoryError:
    print('MemoryError')
"""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, timeout=60)
    assert done.stdout.strip() == "MemoryError", (done.returncode, done.stderr)
