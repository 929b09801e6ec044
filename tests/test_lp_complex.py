"""Lp complexes: the two classes and `get_Lp_from_coord_matrix`."""
import itertools
import math

import numpy as np
import pytest

import _kavrimo_internals as internals
import kavrimo_cpy as kc
import minmax_reference as reference

pytestmark = pytest.mark.threads  # the builder runs on the hardware's threads

TWINS = [(kc.LpComplexFromCoordMatrix_double, np.float64), (kc.LpComplexFromCoordMatrix_float, np.float32)]


def lp_pair(x, y, p):
    d = np.abs(np.asarray(x, np.float64) - np.asarray(y, np.float64))
    if p == math.inf:
        return float(d.max(initial=0.0))
    s = np.float64(0)
    for v in d:
        s += reference.cpow(v, p)
    return float(reference.cpow(s, 1.0 / p))


def subset_values(X, p, sz):
    """Min-max Lp path value of every subset of 2 .. sz rows, by size, in
    lexicographic order."""
    n = len(X)
    E = [[lp_pair(X[i], X[j], p) if i != j else 0.0 for j in range(n)] for i in range(n)]
    values = {}
    for s in range(2, min(sz, n) + 1):
        for sub in itertools.combinations(range(n), s):
            values[sub] = float(reference.set_value([[E[a][b] for b in sub] for a in sub], p))
    return values


def listing(n, values, min_dist):
    levels = [[[i] for i in range(n)]]
    for sub, v in values.items():  # sizes ascending, lexicographic within a size
        if v < min_dist:
            while len(levels) < len(sub):
                levels.append([])
            levels[len(sub) - 1].append(list(sub))
    return levels


def clear_threshold(values, quantile):
    """A threshold near the quantile that no value comes close to, so both
    twins decide every subset the same way."""
    v = np.unique(np.array(list(values.values())))
    i = int(quantile * (len(v) - 1))
    while i + 1 < len(v) and v[i + 1] - v[i] < 1e-4 * v[i + 1]:
        i += 1
    return float((v[i] + v[i + 1]) / 2)


@pytest.mark.parametrize("p", [1.0, 2.0, 3.0, math.inf])
@pytest.mark.parametrize("dims", [2, 3])
def test_matches_reference_for_both_twins(rng, p, dims):
    X = rng.normal(size=(7, dims))
    values = subset_values(X, p, 4)
    for quantile in (0.2, 0.6):
        min_dist = clear_threshold(values, quantile)
        expected = listing(7, values, min_dist)
        for cls, dtype in TWINS:
            assert cls(X.astype(dtype), min_dist, p, 4).as_index_list() == expected
        assert kc.get_Lp_from_coord_matrix(X, min_dist, p, 4).as_index_list() == expected


@pytest.mark.parametrize("twin", ["double", "float"])
def test_listing_is_lexicographic_whatever_the_thread_count(rng, twin):
    dtype = np.float64 if twin == "double" else np.float32
    X = rng.normal(size=(9, 3)).astype(dtype)
    p = 2.0
    values = subset_values(X, p, 4)
    min_dist = clear_threshold(values, 0.5)
    expected = listing(9, values, min_dist)
    assert sum(len(level) for level in expected[1:]) > 20
    build = getattr(internals, f"lp_index_list_{twin}")
    for threads in (1, 2, 3, 4, 7, 0):
        assert build(X, min_dist, p, 4, threads) == expected, threads
    cls = kc.LpComplexFromCoordMatrix_double if twin == "double" else kc.LpComplexFromCoordMatrix_float
    assert cls(X, min_dist, p, 4).as_index_list() == expected  # hardware thread count


def test_construction_prints_nothing(capfd):
    X = np.random.default_rng(3).random((30, 3))
    kc.get_Lp_from_coord_matrix(X, 0.5, 2.0, 4)
    kc.LpComplexFromCoordMatrix_float(X, 0.5, 2.0, 4)
    assert capfd.readouterr() == ("", "")


def test_triangle_example():
    X = np.array([[0.0, 0.0], [1.0, 0.0], [0.0, 1.0]])
    for cls, dtype in TWINS:
        assert cls(X.astype(dtype), 1.5, 2.0, 3).as_index_list() == [
            [[0], [1], [2]],
            [[0, 1], [0, 2], [1, 2]],
            [[0, 1, 2]],
        ]
        assert cls(X.astype(dtype), 1.4, 2.0, 3).as_index_list() == [[[0], [1], [2]], [[0, 1], [0, 2]]]


@pytest.mark.parametrize("p, d", [(1.0, 7.0), (2.0, 5.0), (math.inf, 4.0)])
def test_threshold_is_strict(p, d):
    X = np.array([[0.0, 0.0], [3.0, 4.0]])
    for cls, dtype in TWINS:
        assert cls(X.astype(dtype), d, p, 2).as_index_list() == [[[0], [1]]]
        assert cls(X.astype(dtype), d * 1.001, p, 2).as_index_list() == [[[0], [1]], [[0, 1]]]


def test_vertex_bound(rng):
    X = rng.normal(size=(5, 2))
    vertices = [[[i] for i in range(5)]]
    for sz in (0, 1):
        assert kc.get_Lp_from_coord_matrix(X, 100.0, 2.0, sz).as_index_list() == vertices
    full = kc.get_Lp_from_coord_matrix(X, 100.0, 2.0, 5).as_index_list()
    assert [len(level) for level in full] == [5, 10, 10, 5, 1]
    assert kc.get_Lp_from_coord_matrix(X, 100.0, 2.0, 9).as_index_list() == full
    # no threshold passes
    assert kc.get_Lp_from_coord_matrix(X, math.nan, 2.0, 3).as_index_list() == vertices
    assert kc.get_Lp_from_coord_matrix(X, 0.0, 2.0, 3).as_index_list() == vertices
    assert kc.get_Lp_from_coord_matrix(np.zeros((0, 2)), 1.0, 2.0, 3).as_index_list() == [[]]


@pytest.mark.parametrize("p", [math.nan, 0.0, -1.0, -math.inf])
def test_exponent_must_be_above_zero(p):
    X = np.ones((3, 2))
    for make in (kc.LpComplexFromCoordMatrix_double, kc.LpComplexFromCoordMatrix_float, kc.get_Lp_from_coord_matrix):
        with pytest.raises(ValueError, match="p must be a number above 0"):
            make(X.astype(np.float32) if make is kc.LpComplexFromCoordMatrix_float else X, 1.0, p, 3)


def test_factory_picks_the_twin_and_classes_have_their_methods():
    X = np.array([[0.0, 0.0], [1.0, 0.0], [0.0, 1.0]])
    c64 = kc.get_Lp_from_coord_matrix(X, 1.5, 2.0, 3)
    c32 = kc.get_Lp_from_coord_matrix(X.astype(np.float32), 1.5, 2.0, 3)
    assert type(c64) is kc.LpComplexFromCoordMatrix_double
    assert type(c32) is kc.LpComplexFromCoordMatrix_float
    # a list or a threshold written as an integer falls to the double twin
    assert type(kc.get_Lp_from_coord_matrix(X.astype(np.float32), 1, 2.0, 3)) is kc.LpComplexFromCoordMatrix_double
    assert type(kc.get_Lp_from_coord_matrix(X.tolist(), 1.5, 2.0, 3)) is kc.LpComplexFromCoordMatrix_double
    order = ["__init__", "as_list", "as_index_list", "as_simplex_list", "simplex_from_indexes", "filtration", "skeleton"]
    for cls in (kc.LpComplexFromCoordMatrix_float, kc.LpComplexFromCoordMatrix_double):
        assert [n for n in cls.__dict__ if n in order + ["volume_of"]] == order

    edges = c64.filtration(1)
    assert [type(e).__name__ for e in edges] == ["Simplex_size_tdouble"] * 3
    assert [e.dim() for e in edges] == [1, 1, 1]
    assert c64.filtration(7)[0].dim() == 2
    assert [len(level) for level in c64.as_list()] == [3, 3, 1]
    pts = c64.simplex_from_indexes(edges[2])
    assert type(pts).__name__ == "Simplex_hg::Point<double>double" and pts.dim() == 1
    assert [[type(s).__name__ for s in level] for level in c32.as_simplex_list()][2] == ["Simplex_hg::Point<float>float"]
    assert c64.skeleton(1).as_index_list() == [[[0], [1], [2]], [[0, 1], [0, 2], [1, 2]]]


def test_arguments_are_positional_only():
    with pytest.raises(TypeError):
        kc.get_Lp_from_coord_matrix(A=np.ones((2, 2)), min_dist=1.0, p=2.0, sz=2)
    with pytest.raises(TypeError):
        kc.LpComplexFromCoordMatrix_double(np.ones((2, 2)), 1.0, 2.0, -1)
    with pytest.raises(ValueError):
        kc.LpComplexFromCoordMatrix_double(np.ones(3), 1.0, 2.0, 2)


# ---- Candidates against the all-subsets scan ----

def lp_matrix(X, p, twin):
    n = len(X)
    dist = getattr(internals, f"coord_distances_{twin}")
    return [[dist(X, i, j, p)[1] if i != j else 0.0 for j in range(n)] for i in range(n)]


def set_value(E, subset, p, twin):
    return getattr(internals, f"minmax_value_{twin}")([[E[a][b] for b in subset] for a in subset], p)


def thresholds_at_values(X, p, twin):
    """Thresholds equal to a pair value and a triangle value of X (as the twin
    computes them) and the neighbouring numbers of the twin on both sides."""
    dtype = np.float64 if twin == "double" else np.float32
    E = lp_matrix(X, p, twin)
    n = len(X)
    out = []
    for s in (2, 3):
        values = sorted(set_value(E, sub, p, twin) for sub in itertools.combinations(range(n), s))
        v = dtype(values[len(values) // 2])
        with np.errstate(over="ignore"):
            out += [v, np.nextafter(v, dtype(-np.inf)), np.nextafter(v, dtype(np.inf))]
    return [float(t) for t in out]


def points(kind, rng, n=9):
    if kind == "grid":  # many equal distances, so thresholds meet many values at once
        return rng.integers(0, 3, size=(n, 3)).astype(np.float64)
    X = rng.normal(size=(n, 3))
    return X * {"normal": 1.0, "tiny": 1e-150, "huge": 1e150}[kind]


@pytest.mark.parametrize("p", [0.5, 1.0, 2.0, 3.0, math.inf])
@pytest.mark.parametrize("twin", ["double", "float"])
@pytest.mark.parametrize("kind", ["normal", "grid", "tiny", "huge"])
def test_candidates_give_the_all_subsets_complex_at_thresholds_on_the_values(rng, p, twin, kind):
    dtype = np.float64 if twin == "double" else np.float32
    if twin == "float" and kind in ("tiny", "huge"):
        X = points("normal", rng) * (1e-17 if kind == "tiny" else 1e17)  # powers under- and overflow in float
    else:
        X = points(kind, rng)
    X = X.astype(dtype)
    build = getattr(internals, f"lp_build_{twin}")
    for t in thresholds_at_values(X, p, twin):
        scanned, _ = build(X, t, p, 4, 2, True)
        for threads in (1, 3):
            assert build(X, t, p, 4, threads, False)[0] == scanned, (t, threads)


@pytest.mark.parametrize("p", [2.0, 3.0, math.inf])
def test_candidates_on_many_chunks_and_threads(p):
    # More than one chunk of simplices per size, and far fewer sets examined
    # than the scan examines.
    X = np.random.default_rng(40).random((40, 3))
    D = np.array(lp_matrix(X, p, "double"))[np.triu_indices(40, 1)]
    t = float(np.quantile(D, 0.3))
    scanned, scan_examined = internals.lp_build_double(X, t, p, 4, 2, True)
    assert len(scanned[2]) > 200 and len(scanned[3]) > 200
    assert scan_examined == [0, 0] + [math.comb(40, s) for s in (2, 3, 4)]
    for threads in (1, 2, 5):
        levels, examined = internals.lp_build_double(X, t, p, 4, threads, False)
        assert levels == scanned, threads
        assert examined[3] < math.comb(40, 3) / 5 and examined[4] < math.comb(40, 4) / 20


@pytest.mark.parametrize("p", [0.5, 1.0, 2.0, 3.0, math.inf])
@pytest.mark.parametrize("twin", ["double", "float"])
@pytest.mark.parametrize("min_dist", [6.0, math.inf])
@pytest.mark.parametrize("nan_columns", [[1], [0, 1, 2]])
def test_a_pair_at_nan_distance_is_never_joined(rng, p, twin, min_dist, nan_columns):
    dtype = np.float64 if twin == "double" else np.float32
    X = rng.normal(size=(7, 3)).astype(dtype)
    X[3, nan_columns] = np.nan
    build = getattr(internals, f"lp_build_{twin}")
    levels, _ = build(X, min_dist, p, 4, 2, False)
    assert levels == build(X, min_dist, p, 4, 2, True)[0]
    # row 3 stays alone; the others form the complex they form without it
    without, _ = build(np.delete(X, 3, axis=0), min_dist, p, 4, 2, False)
    relabel = [i if i < 3 else i + 1 for i in range(6)]
    expected = [[[relabel[v] for v in s] for s in level] for level in without]
    expected[0].insert(3, [3])
    assert levels == expected
    assert sum(len(level) for level in levels[1:]) > 0


@pytest.mark.parametrize("p", [0.5, 1.0, 2.0, math.inf, 1e-3])
@pytest.mark.parametrize("cls, dtype", TWINS)
@pytest.mark.parametrize("far", ["infinite row", "overflowing difference"])
def test_a_pair_at_infinite_distance_is_never_joined(p, cls, dtype, far):
    # rows 0 and 1 are infinitely far apart (a coordinate is inf, or the
    # difference of two finite ones overflows); row 2 is near both
    big = np.finfo(dtype).max
    X = [[0, 0], [math.inf, 0], [1, 0]] if far == "infinite row" else [[big, 0], [-big, 0], [0, 0]]
    X = np.array(X, dtype=dtype)
    edges = [[0, 2]] if far == "infinite row" else [[0, 2], [1, 2]]
    for min_dist in (math.inf, 1e30) if far == "infinite row" else (math.inf,):
        c = cls(X, min_dist, p, 3)
        assert c.as_index_list() == [[[0], [1], [2]], edges], min_dist
        assert np.isfinite(c.filtration_values(1)).all()


@pytest.mark.parametrize("cls, dtype", TWINS)
def test_small_exponents_give_true_distances(cls, dtype):
    # one coordinate apart: the distance is that difference for every p;
    # several: (sum |d|^p)^(1/p), beyond every number for a tiny p (and for
    # p = 2^-8 beyond the floats: 2^256 times a few)
    X = np.array([[0, 0], [2, 0], [3, 1]], dtype=dtype)
    for p in (5e-324, 1e-300, 1e-10, 2 ** -8):
        c = cls(X, math.inf, p, 3)
        assert c.exponent == p
        values = c.filtration_values(1)
        assert values[0] == 2.0
        if p < 1e-3 or dtype is np.float32:
            assert c.as_index_list() == [[[0], [1], [2]], [[0, 1]]], p
        else:
            assert len(c.as_index_list()[2]) == 1
            exact = [reference.small_norm([3, 1], p), reference.small_norm([1, 1], p)]
            np.testing.assert_allclose(values[1:], exact, rtol=1e-14)


# ---- Long constructions: the interpreter lock and Ctrl-C ----

# p = 1 on rows of R^50: every pair joined, so the triangle stage examines
# choose(N, 3) candidates.
TRIANGLES = ("X = np.random.default_rng(0).normal(size=({n}, 50))\n"
             "kc.get_Lp_from_coord_matrix(X, 100.0, 1.0, 3)\n")
# Tiny threshold on many rows: the pair stage is the long part.
PAIRS = ("X = np.random.default_rng(0).random(({n}, 3))\n"
         "kc.get_Lp_from_coord_matrix(X, 1e-5, 2.0, 4)\n")


def test_construction_lets_python_threads_run():
    from interrupting import ticks_during

    _, seconds, ticks = ticks_during(lambda: exec(TRIANGLES.format(n=200), {"np": np, "kc": kc}))
    assert ticks >= 10, (seconds, ticks)

@pytest.mark.parametrize("stage", [PAIRS.format(n=60000), TRIANGLES.format(n=600)])
def test_construction_stops_on_ctrl_c(stage):
    from interrupting import interrupt_child

    err, elapsed = interrupt_child(
        "import numpy as np\nimport kavrimo_cpy as kc\n"
        "print('ready', flush=True)\n" + stage + "print('finished')\n", delay=0.5)
    assert "KeyboardInterrupt" in err
    assert elapsed < 2.0


# One set whose search takes many seconds: the rows of s * eye(9), whose
# every sub-path needs the rescaled length (s^2 overflows), so no ordering is
# ruled out early. The construction finds the value of every set it keeps, so
# at threshold inf it searches every ordering of the top set, and so it does
# when the threshold lies just below the top set's value (4 s).
HUGE_SET = {"double": ("np.float64", "1e300"), "float": ("np.float32", "1e30")}


@pytest.mark.parametrize("twin", ["double", "float"])
@pytest.mark.parametrize("threshold", ["math.inf", "3.9 * {s}"])
def test_ctrl_c_stops_inside_one_long_search(twin, threshold):
    from interrupting import interrupt_child

    dtype, s = HUGE_SET[twin]
    code = (f"X = ({s} * np.eye(9)).astype({dtype})\nprint('ready', flush=True)\n"
            f"kc.get_Lp_from_coord_matrix(X, {threshold.format(s=s)}, 2.0, 9)\n")
    err, elapsed = interrupt_child("import math\nimport numpy as np\nimport kavrimo_cpy as kc\n" + code +
                                   "print('finished')\n", delay=0.5)
    assert "KeyboardInterrupt" in err
    assert elapsed < 0.5


@pytest.mark.parametrize("p, scale", [(0.012, 1e-30), (1.0 + 1e-7, 1e5), (7.5, 1e5)])
@pytest.mark.parametrize("twin", ["double", "float"])
def test_one_measure_per_pair_gives_the_all_subsets_complex(rng, p, scale, twin):
    # The builder measures each pair once and uses it in both directions; the
    # scan measures every ordered pair. Columns of far apart scales, exponents
    # of the small-exponent, sum and power rules (at 7.5 the float twin's
    # powers overflow and are rescaled; at 0.012 small coordinates keep the
    # float values of triangles finite); thresholds at values of the complex
    # (measured direction by direction) and next to them.
    dtype = np.float64 if twin == "double" else np.float32
    X = (rng.normal(size=(9, 2)) * np.array([1e-8, 1.0]) * scale).astype(dtype)
    everything = kc.get_Lp_from_coord_matrix(X, math.inf, p, 3)
    build = getattr(internals, f"lp_build_{twin}")
    for k in (1, 2):
        v = dtype(np.median(everything.filtration_values(k)))
        for t in (v, np.nextafter(v, dtype(-np.inf)), np.nextafter(v, dtype(np.inf))):
            scanned, _ = build(X, float(t), p, 3, 2, True)
            assert len(scanned) >= 2 and len(scanned[1]) > 0
            for threads in (1, 3):
                assert build(X, float(t), p, 3, threads, False)[0] == scanned, (k, t, threads)
