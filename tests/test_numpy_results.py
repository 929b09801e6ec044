"""NumPy results: simplices(k), filtration_values(k) and the garbage collector
paused in as_index_list."""
import contextlib
import gc
import io
import math

import numpy as np
import pytest

import _kavrimo_internals as internals
import kavrimo_cpy as kc
import minmax_reference as reference

pytestmark = pytest.mark.threads  # native code on worker threads

F32, F64 = np.float32, np.float64
SUFFIX = {F32: "float", F64: "double"}


def quiet(make, *args):
    with contextlib.redirect_stdout(io.StringIO()):
        return make(*args)


def vr(kind, X, threshold, sz, dtype):
    cls = getattr(kc, f"VRComplexFrom{kind}Matrix_{SUFFIX[dtype]}")
    return quiet(cls, np.asarray(X, dtype), threshold, sz)


def lp(X, threshold, p, sz, dtype):
    cls = getattr(kc, f"LpComplexFromCoordMatrix_{SUFFIX[dtype]}")
    return cls(np.asarray(X, dtype), threshold, p, sz)


def euclidean_table(X, dtype):
    """Pairwise distances with the complexes' arithmetic: squared differences
    added in coordinate order (float twin: difference in float32, square and
    sum in float64, sum rounded to float32 after every term), then the root."""
    X = np.asarray(X, dtype)
    res = np.zeros((len(X), len(X)), dtype)
    for c in range(X.shape[1]):
        diff = (X[:, None, c] - X[None, :, c]).astype(dtype)
        res = (res.astype(F64) + diff.astype(F64) * diff.astype(F64)).astype(dtype)
    return np.sqrt(res)


def largest_pair(D, S):
    """The plain walk: pairs (w0, w1), (w0, w2), (w1, w2), (w0, w3), ...,
    each read as D[larger index, smaller index], only a strictly larger value
    replacing; 0.0 for vertices. Vectorised over the rows of S."""
    if S.shape[1] == 1:
        return np.zeros(len(S))
    best = None
    for b in range(1, S.shape[1]):
        for a in range(b):
            u, v = S[:, a], S[:, b]
            val = D[np.maximum(u, v), np.minimum(u, v)]
            best = val if best is None else np.where(val > best, val, best)
    return best.astype(F64)


def complexes(rng):
    """One small complex of every class, with its twin."""
    X = rng.random((14, 3))
    D = euclidean_table(X, F64)
    out = []
    for dtype in (F32, F64):
        out.append(vr("Coord", X, 0.6, 4, dtype))
        out.append(vr("Dist", D, 0.6, 4, dtype))
        out.append(lp(X, 0.5, 2.0, 3, dtype))
        out.append(vr("Coord", X, 0.6, 4, dtype).skeleton(2))
    return out


def test_simplices_are_the_index_lists_as_int64_tables(rng):
    for c in complexes(rng):
        levels = c.as_index_list()
        assert len(levels) >= 3 and all(levels)
        for k in range(len(levels) + 3):
            S = c.simplices(k)
            assert S.dtype == np.int64 and S.flags.c_contiguous and S.flags.writeable
            assert S.shape == ((len(levels[k]) if k < len(levels) else 0), k + 1)
            assert S.tolist() == (levels[k] if k < len(levels) else [])
        # results are new arrays, independent of the complex and of each other
        S = c.simplices(1)
        S[:] = -1
        assert c.simplices(1).tolist() == levels[1]


@pytest.mark.parametrize("make", [lambda: vr("Coord", np.zeros((0, 2)), 1.0, 3, F64),
                                  lambda: vr("Dist", np.zeros((1, 1)), 1.0, 3, F32),
                                  lambda: lp(np.zeros((0, 2)), 1.0, 2.0, 3, F64)])
def test_empty_complexes_give_empty_tables(make):
    c = make()
    for k in range(3):
        assert c.simplices(k).shape[1:] == (k + 1,)
        assert c.filtration_values(k).shape == c.simplices(k).shape[:1]
        assert c.filtration_values(k).dtype == np.float64


@pytest.mark.parametrize("method", ["simplices", "filtration_values"])
def test_bad_dimension(rng, method):
    c = vr("Coord", rng.random((5, 2)), 0.5, 3, F64)
    with pytest.raises(ValueError, match=r"k \(a dimension\) must be at least 0, got -1"):
        getattr(c, method)(-1)
    with pytest.raises(ValueError, match="must be below"):
        getattr(c, method)(2**62)
    with pytest.raises(TypeError):
        getattr(c, method)(1.0)
    with pytest.raises(TypeError):  # positional only
        getattr(c, method)(k=1)


@pytest.mark.parametrize("dtype", [F32, F64])
def test_rips_values_of_a_distance_matrix_read_below_the_diagonal(rng, dtype):
    # Asymmetric on purpose: the upper triangle and the diagonal hold values the
    # construction never reads, and the values must not read them either.
    n = 12
    D = rng.random((n, n)).astype(dtype)
    D[np.triu_indices(n)] = 5.0
    c = vr("Dist", D, 0.7, 5, dtype)
    levels = c.as_index_list()
    assert len(levels) >= 4
    for k in range(len(levels)):
        S = c.simplices(k)
        F = c.filtration_values(k)
        assert F.dtype == np.float64 and F.shape == (len(S),)
        np.testing.assert_array_equal(F, largest_pair(D, S))
        assert np.all(F < 0.7)


@pytest.mark.parametrize("dtype", [F32, F64])
def test_rips_values_of_coordinates_are_the_measured_distances(rng, dtype):
    X = rng.normal(size=(16, 4))
    c = vr("Coord", X, 2.2, 5, dtype)
    D = euclidean_table(X, dtype)
    levels = c.as_index_list()
    assert len(levels) >= 4
    for k in range(len(levels)):
        np.testing.assert_array_equal(c.filtration_values(k), largest_pair(D, c.simplices(k)))
    # an edge's value is the volume_of of the edge, its length
    edge = c.filtration(1)[0]
    assert c.filtration_values(1)[0] == c.volume_of(edge)


def test_rips_values_of_large_levels_on_threads(rng):
    # Levels above 65536 simplices are split among threads, each starting its
    # own prefix state: the values stay those of the plain walk.
    X = rng.random((90, 3))
    for dtype in (F32, F64):
        c = vr("Coord", X, 0.55, 5, dtype)
        D = euclidean_table(X, dtype)
        S = c.simplices(4)
        assert len(S) > 70000
        np.testing.assert_array_equal(c.filtration_values(4), largest_pair(D, S))
        d = vr("Dist", D, 0.55, 5, dtype)
        np.testing.assert_array_equal(d.simplices(4), S)
        np.testing.assert_array_equal(d.filtration_values(4), c.filtration_values(4))


@pytest.mark.parametrize("p", [0.5, 1.0, 2.0, 3.0, math.inf])
@pytest.mark.parametrize("dtype", [F32, F64])
def test_lp_values_are_the_min_max_path_values(rng, p, dtype):
    X = rng.normal(size=(8, 2)).astype(dtype)
    distances = getattr(internals, f"coord_distances_{SUFFIX[dtype]}")
    E = [[distances(X, i, j, p)[1] if i != j else 0.0 for j in range(8)] for i in range(8)]
    threshold = {0.5: 60.0, 1.0: 5.0, 2.0: 2.5, 3.0: 2.2, math.inf: 2.0}[p]
    c = lp(X, threshold, p, 4, dtype)
    assert len(c.as_index_list()) == 4
    np.testing.assert_array_equal(c.filtration_values(0), np.zeros(8))
    for k in (1, 2, 3):
        S = c.simplices(k)
        expected = [float(reference.set_value([[E[a][b] for b in s] for a in s], p, dtype)) for s in S]
        F = c.filtration_values(k)
        np.testing.assert_array_equal(F, expected)
        assert np.all(F < threshold)
    assert c.filtration_values(4).shape == (0,)


def test_lp_values_on_threads_equal_the_one_by_one_values(rng):
    # 165 triangles: split among workers. Each value is that of the subset
    # computed alone.
    X = rng.normal(size=(11, 3))
    c = lp(X, 100.0, 2.0, 3, F64)
    S, F = c.simplices(2), c.filtration_values(2)
    assert len(S) == 165
    for s, v in zip(S, F):
        alone = lp(X[s], 100.0, 2.0, 3, F64)
        assert alone.filtration_values(2)[0] == v


def test_values_of_the_triangle_example():
    X = np.array([[0.0, 0.0], [1.0, 0.0], [0.0, 1.0]])
    c = lp(X, 1.5, 2.0, 3, F64)
    assert c.filtration_values(1).tolist() == [1.0, 1.0, math.sqrt(2)]
    assert c.filtration_values(2).tolist() == [math.sqrt(2)]
    r = vr("Coord", X, 1.5, 3, F64)
    assert r.simplices(2).tolist() == [[2, 1, 0]]
    assert r.filtration_values(2).tolist() == [math.sqrt(2)]


def _collections_during(call):
    seen = []

    def watch(phase, info):
        if phase == "start":
            seen.append(info["generation"])

    gc.callbacks.append(watch)
    try:
        result = call()
    finally:
        gc.callbacks.remove(watch)
    return result, seen


def test_as_index_list_runs_without_collections_and_restores_the_collector(rng):
    c = vr("Coord", rng.random((60, 2)), 0.4, 4, F64)
    expected = [list(map(list, c.simplices(k))) for k in range(4)]
    old = gc.get_threshold()
    gc.set_threshold(10)  # a collection every few new lists
    try:
        assert gc.isenabled()
        levels, seen = _collections_during(c.as_index_list)
        assert seen == [] and gc.isenabled()
        assert levels == expected and sum(map(len, levels)) > 1000
        # the same walk in Python would have collected
        _, seen = _collections_during(lambda: [[list(s) for s in level] for level in levels])
        assert seen
        gc.disable()
        try:
            assert c.as_index_list() == expected
            assert not gc.isenabled()
        finally:
            gc.enable()
    finally:
        gc.set_threshold(*old)


@pytest.mark.parametrize("enabled", [True, False])
def test_collector_pause_is_undone_when_the_listing_fails(enabled):
    (gc.enable if enabled else gc.disable)()
    try:
        with pytest.raises(RuntimeError, match="failed while paused"):
            internals.fail_with_collector_paused()
        assert gc.isenabled() == enabled
    finally:
        gc.enable()


def test_lp_value_search_stops_on_ctrl_c():
    from interrupting import interrupt_child

    # 48,620 sets of nine points, each value a search over orderings, which
    # the construction makes to keep every value (filtration_values then
    # copies them): seconds of work, stopped by the signal well before its end.
    err, elapsed = interrupt_child(
        "import numpy as np, kavrimo_cpy as kc\n"
        "X = np.random.default_rng(0).random((18, 3))\n"
        "print('ready', flush=True)\n"
        "c = kc.LpComplexFromCoordMatrix_double(X, 1e9, 2.0, 9)\n"
        "print('finished')\n")
    assert "KeyboardInterrupt" in err
    assert elapsed < 2.0
