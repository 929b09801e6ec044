"""Building the Vietoris-Rips and Lp complexes by ranges of rows (count_VR_rows,
VR_rows, count_Lp_rows, Lp_rows): the pieces of consecutive ranges, joined,
are the complex's levels and values bit for bit, whatever the cut and the
thread count; the counts are the pieces' lengths; bad input is refused as the
factories refuse it."""
import math

import numpy as np
import pytest
import scipy.sparse

import kavrimo_cpy as kc

N = 40
# Range bounds over N rows: one range, two, three, uneven ones with empty
# ranges among them.
CUTS = [[0, N], [0, 20, N], [0, 13, 27, N], [0, 0, 1, 2, 31, 31, N - 1, N]]


@pytest.fixture
def threads(request):
    kc.set_num_threads(request.param)
    yield request.param
    kc.set_num_threads(None)


def points(dtype, n=N, seed=7):
    return np.random.default_rng(seed).random((n, 3)).astype(dtype)


def vr_input(kind, X):
    """The matrix a kind of Vietoris-Rips input reads, and distance_matrix."""
    if kind == "coord":
        return X, False
    # Euclidean distances by NumPy (scipy.spatial would leave its ufuncs
    # behind at exit, which the leak check of the sanitizer build reports).
    X64 = X.astype(np.float64)
    D = np.sqrt(((X64[:, None, :] - X64[None, :, :]) ** 2).sum(axis=-1)).astype(X.dtype)
    if kind == "dense":
        return D, True
    if kind == "condensed":
        return D[np.triu_indices(len(D), 1)], True  # condensed, in pdist order
    # sparse: the pairs beyond 0.6 absent (no edge), the others stored
    return scipy.sparse.csr_matrix(np.where(D < 0.6, D, 0)), True


def assert_pieces_join_into(complex_, pieces, counts):
    """The pieces of consecutive ranges, concatenated level by level, are the
    complex's simplices and filtration values (same dtypes, same bits), and each
    count is its piece's length."""
    levels = len(pieces[0])
    for k in range(levels):
        simplices = np.concatenate([p[k][0] for p in pieces])
        values = np.concatenate([p[k][1] for p in pieces])
        expected = complex_.simplices(k)
        assert simplices.dtype == expected.dtype == np.int64 and simplices.shape == expected.shape
        np.testing.assert_array_equal(simplices, expected)
        assert values.dtype == np.float64
        assert values.tobytes() == complex_.filtration_values(k).tobytes()
        assert [len(p[k][0]) for p in pieces] == [c[k] for c in counts]
    assert all(len(c) == levels for c in counts)
    assert len(complex_.simplices(levels)) == 0  # nothing above the levels listed


@pytest.mark.parametrize("threads", [1, 3], indirect=True)
@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize("kind", ["coord", "dense", "condensed", "sparse"])
@pytest.mark.parametrize("sz", [2, 5])
def test_vr_pieces_join_into_the_complex(sz, kind, dtype, threads, capsys):
    A, dist = vr_input(kind, points(dtype))
    t = 0.45
    c = kc.get_VR_from_dist_matrix(A, t, sz) if dist else kc.get_VR_from_coord_matrix(A, t, sz)
    assert len(c.simplices(sz - 1)) > 0  # the cuts split simplices of every level
    for bounds in CUTS:
        ranges = list(zip(bounds[:-1], np.diff(bounds)))
        pieces = [kc.VR_rows(A, t, sz, f, n, distance_matrix=dist) for f, n in ranges]
        counts = [kc.count_VR_rows(A, t, sz, f, n, distance_matrix=dist) for f, n in ranges]
        assert all(c_.dtype == np.int64 for c_ in counts)
        assert_pieces_join_into(c, pieces, counts)


@pytest.mark.parametrize("threads", [1, 3], indirect=True)
@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize("p, t", [(1.0, 0.8), (2.0, 0.5), (math.inf, 0.4)])
def test_lp_pieces_join_into_the_complex(p, t, dtype, threads):
    A, sz = points(dtype), 5
    c = kc.get_Lp_from_coord_matrix(A, t, p, sz)
    # a piece grows sets of four and five vertices whose faces lie in later ranges
    assert len(c.simplices(3)) > 0
    for bounds in CUTS:
        ranges = list(zip(bounds[:-1], np.diff(bounds)))
        pieces = [kc.Lp_rows(A, t, p, sz, f, n) for f, n in ranges]
        counts = [kc.count_Lp_rows(A, t, p, sz, f, n) for f, n in ranges]
        assert_pieces_join_into(c, pieces, counts)


# Each entry of the four, on the same matrix, as entry(A, first, count, sz).
ENTRIES = {
    "VR_rows": lambda A, f, n, sz=3: kc.VR_rows(A, 0.5, sz, f, n),
    "count_VR_rows": lambda A, f, n, sz=3: kc.count_VR_rows(A, 0.5, sz, f, n),
    "Lp_rows": lambda A, f, n, sz=3: kc.Lp_rows(A, 0.5, 2.0, sz, f, n),
    "count_Lp_rows": lambda A, f, n, sz=3: kc.count_Lp_rows(A, 0.5, 2.0, sz, f, n),
}


@pytest.mark.parametrize("entry", ENTRIES)
@pytest.mark.parametrize("first", [0, 4, 10])
def test_an_empty_range_gives_empty_levels(entry, first):
    got = ENTRIES[entry](points(np.float64, 10), first, 0)
    if entry.startswith("count"):
        assert got.dtype == np.int64 and got.tolist() == [0, 0, 0]
        return
    assert len(got) == 3
    for k, (simplices, values) in enumerate(got):
        assert simplices.shape == (0, k + 1) and simplices.dtype == np.int64
        assert values.shape == (0,) and values.dtype == np.float64


@pytest.mark.parametrize("entry", ["count_VR_rows", "count_Lp_rows"])
@pytest.mark.parametrize("sz, levels", [(0, 1), (1, 1), (3, 3), (50, 10)])
def test_levels_listed_run_to_sz_but_not_past_the_rows(entry, sz, levels):
    # the vertices always; no simplex has more vertices than there are rows.
    # Every set of rows is a simplex: a Vietoris-Rips simplex is listed from
    # its highest vertex v (v of the rows below it join it), an Lp one from
    # its lowest (9 - v above it).
    got = ENTRIES[entry](np.zeros((10, 2)), 2, 5, sz)
    others = (lambda v: v) if entry == "count_VR_rows" else (lambda v: 9 - v)
    assert got.tolist() == [sum(math.comb(others(v), k) for v in range(2, 7)) for k in range(levels)]


@pytest.mark.parametrize("entry", ENTRIES)
@pytest.mark.parametrize(
    "first, count, error, message",
    [
        (-1, 2, ValueError, "first must be at least 0, got -1"),
        (0, -2, ValueError, "count must be at least 0, got -2"),
        (11, 0, ValueError, "first must be at most the number of rows, 10, got 11"),
        (4, 7, ValueError, r"count must be at most the number of rows after first, 6 \(10 rows, first = 4\), got 7"),
        (2 ** 64, 1, ValueError, "first must lie in .* \\(out of range\\)"),
        (1.0, 2, TypeError, "first must be an integer, got float"),
        (0, "2", TypeError, "count must be an integer, got str"),
    ],
)
def test_bad_ranges_are_refused_naming_the_argument(entry, first, count, error, message):
    with pytest.raises(error, match=f"^{entry}: .*{message}$" if error is TypeError else f"^{entry}: {message}$"):
        ENTRIES[entry](points(np.float64, 10), first, count)


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: kc.VR_rows(np.zeros(3), 0.5, 3, 0, 1), ValueError, "two-dimensional"),
        (lambda: kc.count_VR_rows(np.zeros((3, 2)), 0.5, 3, 0, 1, distance_matrix=True), ValueError, "square"),
        (lambda: kc.VR_rows(np.zeros(5), 0.5, 3, 0, 1, distance_matrix=True), ValueError, "condensed"),
        (lambda: kc.VR_rows(scipy.sparse.eye(3, format="csr"), 0.5, 3, 0, 1), ValueError, "distance_matrix=True"),
        (lambda: kc.VR_rows(np.zeros((3, 2), complex), 0.5, 3, 0, 1), TypeError, "real numbers"),
        (lambda: kc.count_VR_rows(np.zeros((3, 2)), 0.5, -1, 0, 1), TypeError, "incompatible function arguments"),
        (lambda: kc.Lp_rows(np.zeros((3, 2)), 0.5, 0.0, 3, 0, 1), ValueError, "p must be a number above 0"),
        (lambda: kc.count_Lp_rows(np.zeros(3), 0.5, 2.0, 3, 0, 1), ValueError, "two-dimensional"),
    ],
)
def test_bad_matrices_and_arguments_are_refused_as_by_the_builders(call, error, message):
    with pytest.raises(error, match=message):
        call()


@pytest.mark.parametrize(
    "call",
    [
        # the neighbour lists of the last rows scan every row before them
        "kc.VR_rows(X, 0.5, 3, 20000, 10000)",
        "kc.Lp_rows(X, 0.5, 2.0, 3, 0, 30000)",
    ],
)
def test_a_piece_stops_on_ctrl_c(call):
    from interrupting import interrupt_child

    err, _ = interrupt_child(
        "import numpy as np, kavrimo_cpy as kc\n"
        "X = np.random.default_rng(5).random((30000, 64)); X[:, 0] = 0.0\n"
        "print('ready', flush=True)\n"
        f"{call}\n"
        "print('finished')\n")
    assert "KeyboardInterrupt" in err
