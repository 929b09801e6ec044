"""The filtration values an Lp complex keeps from its construction: bit for
bit the min-max values the search computes again from the matrix
(minmax_values, through the internals module), for every exponent rule, both
twins, every thread count and the all-subsets scan; after saving and
restoring too; persistence() reads them and gives the diagram of the searched
values; a saved state with damaged values is refused."""
import math
import pickle

import numpy as np
import pytest

import _kavrimo_internals as internals
import kavrimo_cpy as kc

F32, F64 = np.float32, np.float64
TWIN = {F32: "float", F64: "double"}
# Sum, power (with its own square path at 2) and largest-step rules.
EXPONENTS = [1.0, 2.0, 3.5, math.inf]


def lp(X, t, p, sz):
    """The complex of X's own twin (the factory would pick the float64 twin
    for a float32 matrix and a Python float threshold)."""
    return getattr(kc, f"LpComplexFromCoordMatrix_{TWIN[X.dtype.type]}")(X, t, p, sz)


def thresholds(X, p, sz):
    """Thresholds at the median value of the sets of 4 .. sz rows and just
    below and above it: the search of the sets there ends next to the limit
    it starts from."""
    everything = lp(X, math.inf, p, sz)
    out = [math.inf]
    for k in (3, sz - 1):
        v = X.dtype.type(np.median(everything.filtration_values(k)))
        out += [v, np.nextafter(v, X.dtype.type(-np.inf)), np.nextafter(v, X.dtype.type(np.inf))]
    return out


@pytest.mark.parametrize("p", EXPONENTS)
@pytest.mark.parametrize("dtype", [F32, F64])
def test_kept_values_are_the_searched_values(p, dtype):
    # 11 rows, sets of up to 6: sets of 5 and 6 go through the branch-and-bound
    # search, smaller ones through the evaluation of small sets.
    X = np.random.default_rng(17).random((11, 3)).astype(dtype)
    build = getattr(internals, f"lp_values_{TWIN[dtype]}")
    for t in thresholds(X, p, 6):
        reference = None
        for threads, scan in [(1, False), (2, False), (4, False), (1, True)]:
            kept, searched = build(X, t, p, 6, threads, scan)
            assert [a.tobytes() for a in kept] == [b.tobytes() for b in searched], (t, threads, scan)
            assert np.all(kept[0] == 0.0) and all(np.all(v < t) for v in kept[1:])
            if reference is None:
                reference = [a.tobytes() for a in kept]
            assert [a.tobytes() for a in kept] == reference  # the same for every thread count and the scan
        c = lp(X, t, p, 6)
        assert [c.filtration_values(k).tobytes() for k in range(len(reference))] == reference


@pytest.mark.parametrize("dtype", [F32, F64])
def test_kept_values_on_many_chunks_and_threads(dtype):
    # Enough simplices for many chunks per level on every worker.
    X = np.random.default_rng(5).random((400, 3)).astype(dtype)
    build = getattr(internals, f"lp_values_{TWIN[dtype]}")
    for p, t in [(1.0, 0.35), (2.0, 0.2)]:
        kept = [build(X, t, p, 4, threads)[0] for threads in (1, 3)]
        searched = build(X, t, p, 4, 1)[1]
        assert len(kept[0][1]) > 1500 and len(kept[0][2]) > 1500
        for k in range(4):
            assert kept[0][k].tobytes() == kept[1][k].tobytes() == searched[k].tobytes()


def test_filtration_values_is_a_fresh_copy():
    c = kc.get_Lp_from_coord_matrix(np.random.default_rng(1).random((30, 2)), 0.4, 2.0, 3)
    v = c.filtration_values(2)
    saved = v.copy()
    v[:] = -1.0
    assert np.array_equal(c.filtration_values(2), saved) and v.flags.writeable
    assert c.filtration_values(7).shape == (0,) and c.filtration_values(7).dtype == np.float64
    with pytest.raises(ValueError, match=r"filtration_values: k \(a dimension\) must be at least 0, got -1"):
        c.filtration_values(-1)


@pytest.mark.parametrize("dtype", [F32, F64])
def test_nbytes_counts_eight_bytes_per_simplex(dtype):
    X = np.random.default_rng(6).random((40, 2)).astype(dtype)
    c = lp(X, 0.3, 1.5, 4)
    levels = [c.simplices(k) for k in range(4)]
    assert c.nbytes == X.nbytes + sum(4 * s.size + 8 * len(s) for s in levels)


def old_state(c):
    """The state of format 1, as complexes were saved before they kept their
    values: (name, 1, matrix, levels, exponent)."""
    name, _, matrix, levels, exponent, _ = c.__getstate__()
    return name, 1, matrix, levels, exponent


@pytest.mark.parametrize("p", [1.0, 2.0, math.inf])
@pytest.mark.parametrize("dtype", [F32, F64])
def test_saved_values_and_persistence_match_the_searched_values(p, dtype):
    X = np.random.default_rng(8).random((60, 3)).astype(dtype)
    c = lp(X, 0.45, p, 4)
    back = pickle.loads(pickle.dumps(c))
    # A state of format 1 gets its values from the search on restoring.
    searched = type(c).__new__(type(c))
    searched.__setstate__(old_state(c))
    for k in range(4):
        assert c.filtration_values(k).tobytes() == back.filtration_values(k).tobytes()
        assert c.filtration_values(k).tobytes() == searched.filtration_values(k).tobytes()
    assert back.nbytes == c.nbytes
    levels = [c.simplices(k) for k in range(4)]
    searched_values = getattr(internals, f"lp_values_{TWIN[dtype]}")(X, 0.45, p, 4, 1)[1]
    expected = internals.persistence_of_levels(levels, searched_values, max_dim=2)
    for ours in (c.persistence(), back.persistence(), searched.persistence()):
        assert [a.tobytes() for a in ours] == [b.tobytes() for b in expected]


X = np.random.default_rng(3).random((20, 3))
STATE = kc.get_Lp_from_coord_matrix(X, 0.5, 2.0, 3).__getstate__()
VALUES = [np.array(v) for v in STATE[5]]


def with_values(*changes):
    values = list(VALUES)
    for k, v in changes:
        values[k] = v
    return STATE[:5] + (tuple(values),)


def changed(level, r, x):
    v = VALUES[level].copy()
    v[r] = x
    return (level, v)


@pytest.mark.parametrize("state, message", [
    (STATE[:5], "must have 6 entries, got 5"),
    (STATE[:1] + (3,) + STATE[2:], "unknown state format 3"),
    (STATE[:5] + ("abc",), "values must be a sequence of arrays"),
    (STATE[:5] + (tuple(VALUES[:2]),), r"one array per level \(3\), got 2"),
    (with_values((1, VALUES[1][:-1])), rf"values of level 1: expected {len(VALUES[1])} values, one per simplex, got {len(VALUES[1]) - 1}"),
    (with_values((1, VALUES[1].astype(F32))), "values of level 1: expected dtype float64, got float32"),
    (with_values((2, VALUES[2][:, None])), "values of level 2: expected a one-dimensional array"),
    (with_values((1, list(VALUES[1]))), "values of level 1: expected a NumPy array"),
    (with_values(changed(0, 4, 0.5)), "values of level 0: value 0.5 of simplex 4 is not 0.0"),
    (with_values(changed(1, 0, np.nan)), "values of level 1: value nan of simplex 0"),
    (with_values(changed(2, 1, np.inf)), "values of level 2: value inf of simplex 1"),
    (with_values(changed(2, 0, -0.25)), "values of level 2: value -0.25 of simplex 0"),
    (with_values(changed(1, 0, 0.0)), "values of level 1: value 0 of simplex 0"),
])
def test_damaged_values_are_refused(state, message):
    obj = kc.LpComplexFromCoordMatrix_double.__new__(kc.LpComplexFromCoordMatrix_double)
    with pytest.raises(ValueError, match=message):
        obj.__setstate__(state)


def test_float_twin_refuses_values_no_float32_holds():
    c = lp(X.astype(F32), 0.5, 2.0, 3)
    name, fmt, matrix, levels, p, values = c.__getstate__()
    bad = np.array(values[1])
    bad[0] = np.nextafter(bad[0], 1.0)  # a double between two float32 numbers
    obj = type(c).__new__(type(c))
    with pytest.raises(ValueError, match="values of level 1: value .* of simplex 0 is not a min-max path value"):
        obj.__setstate__((name, fmt, matrix, levels, p, (values[0], bad, values[2])))
    obj.__setstate__((name, fmt, matrix, levels, p, values))
    assert obj.filtration_values(1).tobytes() == c.filtration_values(1).tobytes()
