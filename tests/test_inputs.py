"""Distances given as SciPy sparse matrices or condensed vectors, count_VR's
limit and threshold_for."""
import os
import pickle

import numpy as np
import pytest
import scipy.sparse as sp

import kavrimo_cpy as kc
from interrupting import interrupt_child

pytestmark = pytest.mark.threads  # native code on worker threads

F32, F64 = np.float32, np.float64


def square_distances(X):
    """Euclidean distances between the rows, symmetric to the bit."""
    diff = X[:, None, :] - X[None, :, :]
    return np.sqrt((diff * diff).sum(-1))


def pdist(X):
    """The condensed form of square_distances(X), in scipy's pdist order:
    (0, 1), (0, 2), ..., (0, N - 1), (1, 2), ... (scipy.spatial is not
    imported here: under the address sanitizer its ufuncs, never freed, are
    reported as leaks at exit)."""
    return square_distances(X)[np.triu_indices(len(X), 1)]


N = 30
X = np.random.default_rng(7).random((N, 3))
X[5] = X[3]  # a pair at distance 0: an explicit zero entry
D = square_distances(X)
CUT = 0.55  # sparse: the pairs at least this far apart are left out
THRESHOLD = 0.45
SZ = 4


def sparse_parts():
    """The pairs (i, j), i != j, closer than CUT as COO parts, one pair given
    an explicit +inf (no edge, as an absent entry), the diagonal with a NaN
    (ignored)."""
    i, j = np.nonzero((D < CUT) & ~np.eye(N, dtype=bool))
    v = D[i, j].copy()
    v[(i == 7) & (j == 2)] = np.inf
    v[(i == 2) & (j == 7)] = np.inf
    return np.r_[i, 0], np.r_[j, 0], np.r_[v, np.nan]


def dense_of_sparse():
    """The dense matrix with the sparse entries, +inf where they are absent."""
    i, j, v = sparse_parts()
    out = np.full((N, N), np.inf)
    out[i, j] = v
    return out


def form(name, dtype):
    """The distances as `name` and the dense matrix with the same entries."""
    if name == "condensed":
        return pdist(X).astype(dtype), D.astype(dtype)
    i, j, v = sparse_parts()
    coo = sp.coo_matrix((v.astype(dtype), (i, j)), shape=(N, N))
    return {"coo": coo, "csr": coo.tocsr(), "csc": coo.tocsc()}[name], dense_of_sparse().astype(dtype)


FORMS = ["csr", "coo", "csc", "condensed"]
TWINS = [F32, F64]
CLASSES = {F32: kc.VRComplexFromDistMatrix_float, F64: kc.VRComplexFromDistMatrix_double}


@pytest.mark.parametrize("name", FORMS)
@pytest.mark.parametrize("dtype", TWINS)
@pytest.mark.parametrize("how", ["factory", "class"])
def test_same_complex_as_the_dense_matrix(name, dtype, how, capsys):
    A, dense = form(name, dtype)
    make = kc.get_VR_from_dist_matrix if how == "factory" else CLASSES[dtype]
    ours, ref = make(A, THRESHOLD, SZ), make(dense, THRESHOLD, SZ)
    assert type(ours) is type(ref) is CLASSES[dtype]
    assert capsys.readouterr().out == f"{N} {N}\n{N} {N}\n"
    for k in range(SZ + 1):
        np.testing.assert_array_equal(ours.simplices(k), ref.simplices(k))
        assert ours.filtration_values(k).tobytes() == ref.filtration_values(k).tobytes()
    assert len(ref.simplices(SZ - 1)) > 0
    assert ours.as_index_list() == ref.as_index_list()
    edge = ours.filtration(1)[0]
    assert ours.volume_of(edge) == ref.volume_of(edge)
    for a, b in zip(ours.persistence(), ref.persistence()):
        assert a.tobytes() == b.tobytes()


@pytest.mark.parametrize("name", FORMS)
@pytest.mark.parametrize("dtype", TWINS)
def test_count_and_persistence_VR_as_for_the_dense_matrix(name, dtype):
    A, dense = form(name, dtype)
    for t in (0.0, THRESHOLD, np.inf):
        np.testing.assert_array_equal(kc.count_VR(A, t, SZ, distance_matrix=True),
                                      kc.count_VR(dense, t, SZ, distance_matrix=True))
    ours = kc.persistence_VR(A, THRESHOLD, 2, distance_matrix=True)
    ref = kc.persistence_VR(dense, THRESHOLD, 2, distance_matrix=True)
    assert [d.tobytes() for d in ours] == [d.tobytes() for d in ref]
    assert len(ref[1]) > 0


@pytest.mark.parametrize("name", FORMS)
@pytest.mark.parametrize("dtype", TWINS)
def test_pickle_keeps_the_storage_and_no_square_copy(name, dtype, capsys):
    A, dense = form(name, dtype)
    ours, ref = kc.get_VR_from_dist_matrix(A, THRESHOLD, 3), kc.get_VR_from_dist_matrix(dense, THRESHOLD, 3)
    size = np.dtype(dtype).itemsize
    if name == "condensed":
        stored = N * (N - 1) // 2 * size
    else:
        i, j, _ = sparse_parts()
        lower = int(np.count_nonzero(i > j))
        stored = (N + 1) * 8 + lower * (4 + size)
    assert ours.nbytes == ref.nbytes - N * N * size + stored
    back = pickle.loads(pickle.dumps(ours))
    assert type(back) is type(ours) and back.nbytes == ours.nbytes
    for k in range(4):
        np.testing.assert_array_equal(back.simplices(k), ours.simplices(k))
        assert back.filtration_values(k).tobytes() == ours.filtration_values(k).tobytes()
    state = ours.__getstate__()
    assert state[1] == 2 and state[2][0] == ("condensed" if name == "condensed" else "sparse")
    np.testing.assert_array_equal(kc.count_VR(A, THRESHOLD, 3, distance_matrix=True),
                                  [len(back.simplices(k)) for k in range(3)])


def damaged_storage(state, part, value):
    storage = list(state[2])
    storage[part] = value
    return (state[0], state[1], tuple(storage), state[3])


def test_damaged_storage_state_is_refused(capsys):
    A, _ = form("csr", F64)
    state = kc.get_VR_from_dist_matrix(A, THRESHOLD, 3).__getstate__()
    cond = kc.get_VR_from_dist_matrix(pdist(X), THRESHOLD, 3).__getstate__()
    start, col = state[2][2], state[2][3]
    bad_col = col.copy()
    bad_col[0] = 29
    for bad, message in [
        (damaged_storage(state, 0, "dense"), "unknown kind"),
        (damaged_storage(state, 2, start[:-1]), "row starts"),
        (damaged_storage(state, 3, bad_col), "increasing and below"),
        (damaged_storage(state, 4, -state[2][4] - 1), "negative distance"),
        (damaged_storage(state, 4, state[2][4].astype(F32)), "dtype float64"),
        (damaged_storage(cond, 2, cond[2][2][:-1]), r"N \(N - 1\) / 2"),
    ]:
        obj = kc.VRComplexFromDistMatrix_double.__new__(kc.VRComplexFromDistMatrix_double)
        with pytest.raises(ValueError, match=message):
            obj.__setstate__(bad)


def asym(values):
    return sp.csr_matrix(np.array(values, dtype=float))


BAD = [
    (np.ones(4), ValueError, r"N \(N - 1\) / 2 entries for some N, got 4"),
    (np.array([1.0, -2.0, 1.0]), ValueError, r"negative distance at \(0, 2\): -2"),
    (np.array([1.0, np.nan, 1.0]), ValueError, r"NaN at \(0, 2\)"),
    (asym([[0, 1, 0], [2, 0, 0], [0, 0, 0]]), ValueError, r"not symmetric: A\[0, 1\] = 1 but A\[1, 0\] = 2"),
    (asym([[0, 1, 0], [0, 0, 0], [0, 0, 0]]), ValueError, r"not symmetric: A\[0, 1\] = 1 but A\[1, 0\] = absent"),
    (asym([[0, 0, 0], [0, 0, 0], [3, 0, 0]]), ValueError, r"not symmetric: A\[2, 0\] = 3 but A\[0, 2\] = absent"),
    (asym([[0, -1, 0], [-1, 0, 0], [0, 0, 0]]), ValueError, "sparse distance matrix holds a negative distance"),
    (asym([[0, np.nan], [np.nan, 0]]), ValueError, r"sparse distance matrix holds NaN at \(0, 1\)"),
    (sp.csr_matrix(np.ones((2, 3))), ValueError, r"must be square, got a sparse matrix of shape \(2, 3\)"),
    (sp.csr_matrix(np.ones((2, 2), dtype=complex)), TypeError, "expected real numbers"),
]
ENTRIES = {
    "factory": lambda A: kc.get_VR_from_dist_matrix(A, 1.0, 3),
    "class": lambda A: kc.VRComplexFromDistMatrix_double(A, 1.0, 3),
    "count_VR": lambda A: kc.count_VR(A, 1.0, 3, distance_matrix=True),
    "persistence_VR": lambda A: kc.persistence_VR(A, 1.0, 1, distance_matrix=True),
    "threshold_for": lambda A: kc.threshold_for(A, 2, 3, distance_matrix=True),
}


@pytest.mark.parametrize("entry", list(ENTRIES))
@pytest.mark.parametrize("A, error, message", BAD, ids=range(len(BAD)))
def test_bad_distances_are_refused(entry, A, error, message, capsys):
    with pytest.raises(error, match=message):
        ENTRIES[entry](A)


@pytest.mark.parametrize("call", [
    lambda A: kc.count_VR(A, 1.0, 3),
    lambda A: kc.persistence_VR(A, 1.0, 1),
    lambda A: kc.threshold_for(A, 3, 3),
])
def test_sparse_matrix_is_distances_only(call):
    with pytest.raises(ValueError, match="sparse matrix is read as distances only: pass distance_matrix=True"):
        call(sp.csr_matrix(D))


def test_diagonal_and_duplicates_follow_scipy(capsys):
    # duplicates of a COO matrix are summed, as SciPy reads them; the
    # diagonal (here negative) is ignored
    coo = sp.coo_matrix(([0.25, 0.25, 0.5, -3.0], ([0, 0, 1, 1], [1, 1, 0, 1])), shape=(2, 2))
    assert kc.count_VR(coo, 0.6, 2, distance_matrix=True).tolist() == [2, 1]
    assert kc.count_VR(coo, 0.5, 2, distance_matrix=True).tolist() == [2]
    csr = sp.csr_matrix(([0.25, 0.25, 0.5], [1, 1, 0], [0, 2, 3]), shape=(2, 2))  # duplicates, not canonical
    assert kc.count_VR(csr, 0.6, 2, distance_matrix=True).tolist() == [2, 1]
    assert csr.nnz == 3  # the caller's matrix is left as it was
    assert kc.count_VR(np.zeros(0), 1.0, 2, distance_matrix=True).tolist() == [1]  # squareform: one row


# ---- count_VR's limit ----

@pytest.mark.parametrize("A, distance_matrix", [(X, False), (D, True), (pdist(X), True), (form("csr", F64)[0], True)])
def test_count_limit_boundary(A, distance_matrix):
    counts = kc.count_VR(A, THRESHOLD, SZ, distance_matrix)
    total = int(counts.sum())
    np.testing.assert_array_equal(kc.count_VR(A, THRESHOLD, SZ, distance_matrix, limit=total), counts)
    for limit in (total - 1, N - 1, 1):
        with pytest.raises(OverflowError, match=f"count_VR: the complex has more than limit = {limit} simplices"):
            kc.count_VR(A, THRESHOLD, SZ, distance_matrix, limit=limit)


def test_count_limit_stops_a_large_count():
    # about 10^9 simplices; the limit is passed after a small part of them
    Y = np.random.default_rng(3).random((2000, 2))
    with pytest.raises(OverflowError, match="more than limit = 100000 simplices"):
        kc.count_VR(Y, 0.3, 6, limit=100_000)


@pytest.mark.parametrize("limit, error, message", [
    (0, ValueError, "limit must be at least 1, got 0"),
    (-5, ValueError, "limit must be at least 1, got -5"),
    (True, TypeError, "limit must be an integer or None, got bool"),
    (2.0, TypeError, "limit must be an integer or None, got float"),
    ("3", TypeError, "limit must be an integer or None, got str"),
])
def test_count_limit_refused(limit, error, message):
    with pytest.raises(error, match=message):
        kc.count_VR(X, THRESHOLD, SZ, limit=limit)


def test_count_limit_beyond_64_bits_is_no_limit():
    np.testing.assert_array_equal(kc.count_VR(X, THRESHOLD, SZ, limit=2**70), kc.count_VR(X, THRESHOLD, SZ))


def test_ctrl_c_stops_count_VR_with_a_limit():
    err, elapsed = interrupt_child(
        "import numpy as np, kavrimo_cpy as kc\n"
        "X = np.random.default_rng(5).random((30000, 64)); X[:, 0] = 0.0\n"
        "print('ready', flush=True)\n"
        "kc.count_VR(X, 0.5, 3, limit=10**15)\n"
        "print('finished')\n")
    assert "KeyboardInterrupt" in err and elapsed < 2.0


# ---- threshold_for ----

def total_at(A, t, distance_matrix):
    return int(kc.count_VR(A, t, SZ, distance_matrix).sum())


@pytest.mark.parametrize("A, distance_matrix", [
    (X, False), (X.astype(F32), False), (D, True), (pdist(X), True), (form("csr", F64)[0], True),
], ids=["coord", "coord32", "dense", "condensed", "sparse"])
def test_threshold_for_is_the_smallest_distance_reaching_the_count(A, distance_matrix, capsys):
    # every finite pair distance, as the complex measures it
    make = kc.get_VR_from_dist_matrix if distance_matrix else kc.get_VR_from_coord_matrix
    values = np.unique(make(A, np.inf, 2).filtration_values(1))
    full = total_at(A, np.inf, distance_matrix)
    for wanted in (1, N, N + 1, full // 3, full // 2, full):
        t = kc.threshold_for(A, wanted, SZ, distance_matrix)
        assert total_at(A, t, distance_matrix) >= wanted
        below = values[values < t]
        if len(below):
            assert total_at(A, below[-1], distance_matrix) < wanted, (wanted, t)
        if t <= values[-1]:
            assert t in values
    with pytest.raises(ValueError, match=f"has at most {full} simplices at any threshold, fewer than the {full + 1}"):
        kc.threshold_for(A, full + 1, SZ, distance_matrix)


def test_threshold_for_past_the_longest_edge():
    # the full count needs the longest edge: the value just above it
    A = np.array([0.0, 1.0])[:, None]
    t = kc.threshold_for(A, 3, 2)
    assert t == np.nextafter(1.0, 2.0)
    assert kc.count_VR(A, t, 2).sum() == 3


@pytest.mark.parametrize("simplices, sz, error, message", [
    (0, 3, ValueError, "simplices must be at least 1, got 0"),
    (2.5, 3, TypeError, "incompatible function arguments"),
    (5, 0, ValueError, "sz must be at least 1"),
])
def test_threshold_for_refuses(simplices, sz, error, message):
    with pytest.raises(error, match=message):
        kc.threshold_for(X, simplices, sz)


@pytest.mark.parametrize("wanted", [2_000, 20_000])
def test_threshold_for_on_many_distances_lands_within_ten_percent(wanted, capsys):
    # 11175 pairs: the search samples 4096 of them, then refines
    Y = np.random.default_rng(11).random((150, 3))
    t = kc.threshold_for(Y, wanted, SZ)
    assert wanted <= kc.count_VR(Y, t, SZ).sum() <= 1.1 * wanted
    assert t in kc.get_VR_from_coord_matrix(Y, np.inf, 2).filtration_values(1)


@pytest.mark.skipif(bool(os.environ.get("KAVRIMO_SANITIZER")), reason="scipy.spatial leaks its ufuncs at exit")
def test_condensed_order_is_scipys():
    from scipy.spatial.distance import pdist as scipy_pdist, squareform

    np.testing.assert_allclose(pdist(X), scipy_pdist(X), rtol=1e-15)  # the same pairs in the same order
    np.testing.assert_allclose(squareform(pdist(X)), D, rtol=1e-15)
