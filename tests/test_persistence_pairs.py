"""The persistence engine (through the internals module): its diagrams equal
GUDHI's on the same simplices and values, for every thread count; bad
arguments and bad levels are refused with the reason."""
import contextlib
import io
import itertools
import os

import numpy as np
import pytest

import _kavrimo_internals as internals
import kavrimo_cpy as kc

gudhi = pytest.importorskip("gudhi")

F32, F64 = np.float32, np.float64
SUFFIX = {F32: "float", F64: "double"}


def quiet(make, *args):
    with contextlib.redirect_stdout(io.StringIO()):
        return make(*args)


def vr(kind, X, threshold, sz, dtype):
    return quiet(getattr(kc, f"VRComplexFrom{kind}Matrix_{SUFFIX[dtype]}"), np.asarray(X, dtype), threshold, sz)


def lp(X, threshold, p, sz, dtype):
    return quiet(kc.get_Lp_from_coord_matrix, np.asarray(X, dtype), threshold, p, sz)


def flat_levels(cplx):
    """The levels of a complex as int64 tables, vertices ascending in each row,
    and their filtration values (from as_index_list and filtration_values)."""
    levels, values = [], []
    for k, level in enumerate(cplx.as_index_list()):
        if not level:
            break
        levels.append(np.sort(np.array(level, dtype=np.int64).reshape(-1, k + 1), axis=1))
        values.append(cplx.filtration_values(k))
    return levels, values


def gudhi_diagram(levels, values, coeff, min_persistence=0.0):
    """Finite pairs and essential births per dimension, from a SimplexTree
    holding every simplex with its value."""
    st = gudhi.SimplexTree()
    for simplices, vals in zip(levels, values):
        for s, v in zip(simplices.tolist(), vals.tolist()):
            st.insert(s, v)
    pairs = st.persistence(homology_coeff_field=coeff, min_persistence=min_persistence)
    out = {}
    for dim, (birth, death) in pairs:
        finite, essential = out.setdefault(dim, ([], []))
        (essential.append(birth) if np.isinf(death) else finite.append((birth, death)))
    return out


def check_against_gudhi(levels, values, coeff, max_dim=None, min_persistence=0.0, threads=1, ours=None):
    if ours is None:
        ours = internals.persistence_of_levels(levels, values, max_dim=max_dim, coeff=coeff,
                                               min_persistence=min_persistence, threads=threads)
    theirs = gudhi_diagram(levels, values, coeff, min_persistence)
    top = len(levels) - 1
    assert len(ours) == (max(top - 1, 0) if max_dim is None else max_dim) + 1
    for dim, pairs in enumerate(ours):
        assert pairs.dtype == np.float64 and pairs.shape[1:] == (2,)
        # sorted by birth, then death
        assert [tuple(p) for p in pairs] == sorted(tuple(p) for p in pairs)
        finite, essential = theirs.get(dim, ([], []))
        is_inf = np.isinf(pairs[:, 1])
        assert sorted(map(tuple, pairs[~is_inf].tolist())) == sorted(finite), dim
        assert sorted(pairs[is_inf, 0].tolist()) == sorted(essential), dim
    return ours


def grid(n):
    return np.array(list(itertools.product(range(n), repeat=3)), dtype=F64)


def repeated_distances(rng, n, levels):
    """A symmetric matrix of few distinct entries (many ties)."""
    D = rng.integers(1, levels + 1, size=(n, n)).astype(F64)
    D = np.tril(D, -1)
    return D + D.T


def ring(n):
    angle = 2 * np.pi * np.arange(n) / n
    return np.column_stack([np.cos(angle), np.sin(angle), np.zeros(n)]) + 10


CASES = {
    "random cloud": lambda rng, dtype: vr("Coord", rng.random((24, 3)), 0.55, 4, dtype),
    "integer grid": lambda rng, dtype: vr("Coord", grid(3), 1.5, 4, dtype),
    "repeated distances": lambda rng, dtype: vr("Dist", repeated_distances(rng, 16, 4), 3.5, 4, dtype),
    # a cloud and, far from it, a ring of 8 points whose cycle never dies
    "disconnected": lambda rng, dtype: vr("Coord", np.vstack([rng.random((10, 3)), ring(8)]), 0.8, 4, dtype),
    "lp p=1": lambda rng, dtype: lp(rng.random((16, 2)), 0.6, 1.0, 4, dtype),
    "lp p=2": lambda rng, dtype: lp(rng.random((16, 2)), 0.5, 2.0, 4, dtype),
    "lp p=inf": lambda rng, dtype: lp(rng.random((16, 2)), 0.4, np.inf, 4, dtype),
}


@pytest.mark.parametrize("coeff", [2, 3])
@pytest.mark.parametrize("case", CASES)
def test_diagrams_equal_gudhis(case, coeff, rng):
    for dtype in (F32, F64):
        levels, values = flat_levels(CASES[case](rng, dtype))
        assert len(levels) == 4, case  # every case reaches tetrahedra
        ours = check_against_gudhi(levels, values, coeff)
        assert sum(len(p) for p in ours[1:]) > 0 or case == "integer grid", case
        if case == "disconnected":
            assert np.isinf(ours[0][:, 1]).sum() == 2 and np.isinf(ours[1][:, 1]).sum() == 1


def test_lower_max_dim_and_min_persistence_agree_with_gudhi(rng):
    levels, values = flat_levels(vr("Coord", rng.random((30, 3)), 0.6, 4, F64))
    for max_dim in (0, 1, 2):
        check_against_gudhi(levels, values, 2, max_dim=max_dim)
    check_against_gudhi(levels, values, 3, min_persistence=0.05)
    # 64-bit vertex labels (above 2^32), and every row descending, give the same pairs
    big = [lv + (1 << 33) for lv in levels]
    descending = [np.ascontiguousarray(lv[:, ::-1]) for lv in levels]
    for other in (big, descending):
        for a, b in zip(internals.persistence_of_levels(other, values, coeff=3),
                        internals.persistence_of_levels(levels, values, coeff=3)):
            np.testing.assert_array_equal(a, b)


def test_larger_primes_agree_with_z3_where_the_torsion_is_absent(rng):
    levels, values = flat_levels(vr("Coord", rng.random((24, 3)), 0.55, 4, F64))
    z3 = internals.persistence_of_levels(levels, values, coeff=3)
    for prime in (46337, 65521):
        for a, b in zip(internals.persistence_of_levels(levels, values, coeff=prime), z3):
            np.testing.assert_array_equal(a, b)


@pytest.mark.parametrize("levels, values, expected", [
    ([], [], [np.zeros((0, 2))]),
    ([np.array([[0], [1], [2]])], [np.array([0.0, 0.5, 0.25])],
     [np.array([[0.0, np.inf], [0.25, np.inf], [0.5, np.inf]])]),
    # vertices with later births, two of them joined by an edge
    ([np.array([[0], [1], [2]]), np.array([[0, 2]])], [np.array([0.0, 0.5, 0.25]), np.array([1.0])],
     [np.array([[0.0, np.inf], [0.25, 1.0], [0.5, np.inf]])]),
])
def test_small_complexes(levels, values, expected):
    ours = internals.persistence_of_levels(levels, values)
    assert len(ours) == len(expected)
    for a, b in zip(ours, expected):
        np.testing.assert_array_equal(a, b)


@pytest.mark.threads
def test_every_thread_count_gives_the_same_pairs(rng):
    # enough tetrahedra (> 2 pieces of 16384) for the passes to split
    levels, values = flat_levels(vr("Coord", rng.random((120, 3)), 0.5, 4, F64))
    assert len(levels[3]) > 3 * 16384
    first = internals.persistence_of_levels(levels, values, coeff=3, threads=1)
    for threads in (2, 3, 8):
        for a, b in zip(internals.persistence_of_levels(levels, values, coeff=3, threads=threads), first):
            np.testing.assert_array_equal(a, b)


def tetrahedron():
    levels = [np.arange(4).reshape(4, 1), np.array(list(itertools.combinations(range(4), 2))),
              np.array(list(itertools.combinations(range(4), 3)))]
    return levels, [np.zeros(4), np.arange(6, dtype=F64), np.arange(6, 10, dtype=F64)]


@pytest.mark.parametrize("kwargs, message", [
    (dict(max_dim=-1), "max_dim must be >= 0"),
    (dict(max_dim=2), "top dimension"),
    (dict(coeff=4), "divisible by 2"),
    (dict(coeff=1), "prime below 65536"),
    (dict(coeff=65537), "prime below 65536"),
    (dict(min_persistence=float("nan")), "NaN"),
])
def test_bad_arguments(kwargs, message):
    levels, values = tetrahedron()
    with pytest.raises(ValueError, match=message):
        internals.persistence_of_levels(levels, values, **kwargs)


def spoil(what):
    levels, values = tetrahedron()
    if what == "unsorted":
        levels[2][1] = levels[2][1][::-1].copy()
    elif what == "missing face":
        levels[1] = levels[1][1:]
        values[1] = values[1][1:]
    elif what == "twice":
        levels[1][1] = levels[1][0]
    elif what == "coface first":
        values[2][0] = 0.5
    elif what == "nan":
        values[2][3] = np.nan
    return levels, values


@pytest.mark.parametrize("what, message", [
    ("unsorted", "not strictly ascending"),
    ("missing face", "missing"),
    ("twice", "listed twice"),
    ("coface first", "smaller filtration value than one of its faces"),
    ("nan", "NaN"),
])
def test_bad_levels(what, message):
    levels, values = spoil(what)
    with pytest.raises(ValueError, match=message):
        internals.persistence_of_levels(levels, values, max_dim=1)


# ---- the persistence method of the complexes ----

@pytest.mark.threads
@pytest.mark.parametrize("case", ["random cloud", "repeated distances", "lp p=1", "lp p=inf"])
def test_method_gives_gudhis_diagrams(case, rng):
    for dtype in (F32, F64):
        cplx = CASES[case](rng, dtype)
        levels, values = flat_levels(cplx)
        for coeff, min_persistence in ((2, 0.0), (3, 0.02)):
            ours = cplx.persistence(coeff=coeff, min_persistence=min_persistence)
            check_against_gudhi(levels, values, coeff, min_persistence=min_persistence, ours=ours)
        assert len(cplx.persistence(max_dim=0)) == 1


@pytest.mark.threads
@pytest.mark.parametrize("make, expected", [
    (lambda: vr("Coord", np.zeros((0, 3)), 1.0, 4, F64), [np.zeros((0, 2))]),
    (lambda: vr("Dist", np.array([[0.0, 2.0], [2.0, 0.0]]), 1.0, 4, F32), [np.array([[0.0, np.inf]] * 2)]),
    (lambda: lp(np.array([[0.0], [1.0], [5.0]]), 2.0, 2.0, 4, F64), [np.array([[0.0, 1.0], [0.0, np.inf],
                                                                            [0.0, np.inf]])]),
])
def test_method_on_small_complexes(make, expected):
    # the default max_dim is at least 0: an empty complex, vertices only
    ours = make().persistence(min_persistence=-1.0)
    assert len(ours) == len(expected)
    for a, b in zip(ours, expected):
        np.testing.assert_array_equal(a, b)


@pytest.mark.parametrize("kwargs, error, message", [
    (dict(max_dim=1.0), TypeError, "integer or None, got float"),
    (dict(max_dim=True), TypeError, "integer or None, got bool"),
    (dict(max_dim=-1), ValueError, ">= 0"),
    (dict(max_dim=3), ValueError, "top dimension of the complex minus 1"),
    (dict(max_dim=10**30), ValueError, "out of range"),
    (dict(coeff=6), ValueError, "not a prime|divisible by 2"),
    (dict(min_persistence=float("nan")), ValueError, "NaN"),
])
def test_method_bad_arguments(kwargs, error, message, rng):
    cplx = vr("Coord", rng.random((12, 3)), 0.7, 4, F64)
    with pytest.raises(error, match=message):
        cplx.persistence(**kwargs)
    assert len(cplx.persistence(max_dim=np.int64(2))) == 3  # NumPy integers are integers


def clique_levels(n, seed=0):
    """Every simplex of up to 4 vertices on n vertices, valued by its largest
    random edge weight."""
    rng = np.random.default_rng(seed)
    W = rng.random((n, n))
    levels = [np.arange(n).reshape(n, 1)]
    values = [np.zeros(n)]
    for k in (1, 2, 3):
        S = np.array(list(itertools.combinations(range(n), k + 1)), dtype=np.int64)
        levels.append(S)
        values.append(np.max([W[S[:, a], S[:, b]] for a, b in itertools.combinations(range(k + 1), 2)], axis=0))
    return levels, values


@pytest.mark.threads
def test_releases_the_interpreter_lock():
    from interrupting import ticks_during

    levels, values = clique_levels(50)
    pairs, seconds, ticks = ticks_during(lambda: internals.persistence_of_levels(levels, values, threads=2))
    assert len(pairs) == 3
    assert ticks >= min(10, seconds / 0.004), (seconds, ticks)


@pytest.mark.threads
def test_stops_on_ctrl_c():
    from interrupting import interrupt_child

    # The signal should land in the computation. Under a sanitizer the
    # test module's own copy of the 3.9 M tetrahedra, made with the
    # interpreter lock held, alone takes over a second: signal later there.
    delay = 2.0 if os.environ.get("KAVRIMO_SANITIZER") else 0.1
    err, elapsed = interrupt_child(
        "import _kavrimo_internals as i\n"
        "from test_persistence_pairs import clique_levels\n"
        "levels, values = clique_levels(100)\n"
        "print('ready', flush=True)\n"
        "i.persistence_of_levels(levels, values, threads=2)\n"
        "print('finished')\n", delay=delay)
    assert "KeyboardInterrupt" in err
    assert elapsed < 2.0


def test_progress_moves_within_each_dimension():
    # An Lp complex whose persistence takes most of a second, over half of
    # it in dimension 2 (1.8 M tetrahedra): reports (every 0.1 s) must land
    # inside dimensions 1 and 2, not only where one ends, and the last one
    # is the whole count.
    X = np.random.default_rng(5).random((1000, 3))
    c = quiet(kc.get_Lp_from_coord_matrix, X, 0.6, 1.0, 4)
    counts = [len(c.simplices(k)) for k in range(4)]
    reports = []
    with kc.progress(lambda done, total, what: reports.append((done, total, what))):
        c.persistence()
    total = sum(counts)
    assert reports[-1] == (total, total, "persistence")
    done = [d for d, _, _ in reports]
    assert done == sorted(done)
    assert any(sum(counts[:2]) < d < total and d != sum(counts[:3]) for d in done)
