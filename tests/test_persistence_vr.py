"""persistence_VR, and persistence() of the Vietoris-Rips classes, which
share its engine: the diagrams of a Vietoris-Rips filtration from its edge
graph, equal to those the stored-levels engine gives for the built complex
(and to GUDHI's) on every input, with and without the edge collapse, for
every twin and thread count; bad arguments refused with the reason."""
import contextlib
import io
import itertools

import numpy as np
import pytest

import _kavrimo_internals as internals
import kavrimo_cpy as kc

F32, F64 = np.float32, np.float64


def grid(n, dims=3):
    return np.array(list(itertools.product(range(n), repeat=dims)), dtype=F64)


def repeated_distances(rng, n, levels):
    """A symmetric matrix of few distinct entries (many ties)."""
    D = np.tril(rng.integers(1, levels + 1, size=(n, n)).astype(F64), -1)
    return D + D.T


def ring(n):
    angle = 2 * np.pi * np.arange(n) / n
    return np.column_stack([np.cos(angle), np.sin(angle), np.zeros(n)]) + 10


# (matrix, threshold, distance_matrix)
CASES = {
    "random cloud": lambda rng: (rng.random((40, 3)), 0.5, False),
    "integer grid": lambda rng: (grid(3), 1.5, False),
    "grid, diagonal ties": lambda rng: (grid(4, 2), 1.5, False),
    "repeated distances": lambda rng: (repeated_distances(rng, 18, 4), 3.5, True),
    "disconnected": lambda rng: (np.vstack([rng.random((12, 3)), ring(8)]), 0.8, False),
    "float32 cloud": lambda rng: (rng.random((40, 2)).astype(F32), 0.3, False),
    "float32 distances": lambda rng: (repeated_distances(rng, 16, 3).astype(F32), 2.5, True),
    "single point": lambda rng: (np.zeros((1, 2)), 1.0, False),
    "no rows": lambda rng: (np.zeros((0, 2)), 1.0, False),
}


def built_diagrams(A, t, max_dim, distance_matrix, coeff=2, min_persistence=0.0, method=False):
    """The diagrams of the built complex of up to max_dim + 2 vertices from
    the stored-levels engine (or, with `method`, its persistence()), where
    they answer: up to its top dimension - 1. Above that (a complex without
    simplices of max_dim + 1 vertices, whose classes of its top dimension
    are real), GUDHI's diagram of the same simplices and values."""
    make = kc.get_VR_from_dist_matrix if distance_matrix else kc.get_VR_from_coord_matrix
    with contextlib.redirect_stdout(io.StringIO()):
        cplx = make(A, t, max_dim + 2)
    top = max((k for k in range(max_dim + 2) if len(cplx.simplices(k)) > 0), default=-1)
    reachable = min(max_dim, max(top - 1, 0))
    if method:
        out = cplx.persistence(reachable, coeff=coeff, min_persistence=min_persistence)
    else:
        levels = [np.sort(cplx.simplices(k), axis=1) for k in range(max(top + 1, 1))]
        values = [cplx.filtration_values(k) for k in range(max(top + 1, 1))]
        out = internals.persistence_of_levels(levels, values, max_dim=reachable, coeff=coeff,
                                              min_persistence=min_persistence)
    if reachable < max_dim:
        gudhi = pytest.importorskip("gudhi")
        st = gudhi.SimplexTree()
        for k in range(top + 1):
            st.insert_batch(np.asarray(cplx.simplices(k)).T, cplx.filtration_values(k))
        st.compute_persistence(homology_coeff_field=coeff, min_persistence=min_persistence,
                               persistence_dim_max=True)
        for dim in range(reachable + 1, max_dim + 1):
            pairs = sorted(map(tuple, st.persistence_intervals_in_dimension(dim).tolist()))
            out.append(np.array(pairs, dtype=np.float64).reshape(-1, 2))
    return out


def assert_same(ours, theirs):
    assert len(ours) == len(theirs)
    for a, b in zip(ours, theirs):
        assert a.dtype == np.float64 and a.shape[1:] == (2,)
        np.testing.assert_array_equal(a, b)


@pytest.mark.parametrize("collapse", [True, False])
@pytest.mark.parametrize("coeff", [2, 3])
@pytest.mark.parametrize("case", CASES)
def test_equals_the_built_complexs_persistence(case, coeff, collapse, rng):
    A, t, dm = CASES[case](rng)
    for max_dim in range(4):
        ours = kc.persistence_VR(A, t, max_dim, distance_matrix=dm, coeff=coeff, collapse=collapse)
        assert_same(ours, built_diagrams(A, t, max_dim, dm, coeff))
        if collapse:  # the method, on the same engine: what persistence_VR promises to equal
            assert_same(ours, built_diagrams(A, t, max_dim, dm, coeff, method=True))


@pytest.mark.parametrize("min_persistence", [-1.0, 0.0, 0.25])
def test_min_persistence_and_pairs_of_length_zero(min_persistence, rng):
    # A negative min_persistence keeps the pairs of length zero, which the
    # collapse would lose: it is then skipped, and the counts still agree.
    A = grid(3)
    for collapse in (True, False):
        ours = kc.persistence_VR(A, 2.0, 2, collapse=collapse, min_persistence=min_persistence)
        for method in (False, True):
            assert_same(ours, built_diagrams(A, 2.0, 2, False, min_persistence=min_persistence, method=method))
    if min_persistence < 0:
        assert (ours[1][:, 0] == ours[1][:, 1]).any()


def test_equals_gudhis_rips_diagram(rng):
    gudhi = pytest.importorskip("gudhi")
    X = rng.random((60, 3))
    D = np.linalg.norm(X[:, None] - X[None], axis=-1)
    # GUDHI keeps edges of length <= threshold, the complexes those below it:
    # a threshold between two pair distances.
    vals = np.unique(D[np.tril_indices(60, -1)])
    t = float((vals[700] + vals[701]) / 2)
    for coeff in (2, 3):
        st = gudhi.RipsComplex(distance_matrix=D, max_edge_length=t).create_simplex_tree(max_dimension=3)
        st.compute_persistence(homology_coeff_field=coeff)
        ours = kc.persistence_VR(D, t, 2, distance_matrix=True, coeff=coeff)
        for dim in range(3):
            theirs = np.array(sorted(map(tuple, st.persistence_intervals_in_dimension(dim).tolist())))
            np.testing.assert_array_equal(ours[dim], theirs.reshape(-1, 2))


def test_collapse_keeps_the_diagrams_of_larger_clouds(rng):
    # Many dominated edges: the collapse removes most of them.
    X = rng.random((300, 3))
    for max_dim in (1, 2):
        assert_same(kc.persistence_VR(X, 0.35, max_dim), kc.persistence_VR(X, 0.35, max_dim, collapse=False))


def test_every_thread_count_gives_the_same_diagrams(rng):
    X = rng.random((200, 3))
    results = []
    try:
        for n in (1, 2, 5):
            kc.set_num_threads(n)
            results.append(kc.persistence_VR(X, 0.4, 2))
    finally:
        kc.set_num_threads(None)
    for r in results[1:]:
        assert_same(r, results[0])


def test_a_max_dim_beyond_64_bit_simplex_numbers_takes_the_stored_route(rng):
    # C(70, 32) is far above 2^63: the complex is built instead; two
    # clusters, of 4 and of 66 points, none of them joined: classes only in
    # dimension 0.
    X = np.vstack([rng.random((4, 2)) * 0.1, rng.random((66, 2)) * 100 + 50])
    ours = kc.persistence_VR(X, 0.05, 30)
    assert len(ours) == 31 and all(len(d) == 0 for d in ours[1:])
    assert_same(ours[:1], built_diagrams(X, 0.05, 0, False))


@pytest.mark.parametrize("args, kwargs, error, message", [
    ((np.zeros(3), 1.0), {}, ValueError, "two-dimensional"),
    ((np.zeros((3, 2)), 1.0), dict(distance_matrix=True), ValueError, "square"),
    ((np.array([["a", "b"]]), 1.0), {}, TypeError, "real numbers"),
    ((np.zeros((3, 2)), 1.0), dict(max_dim=-1), ValueError, ">= 0"),
    ((np.zeros((3, 2)), 1.0), dict(max_dim=1.5), TypeError, "max_dim must be an integer, got float"),
    ((np.zeros((3, 2)), 1.0), dict(max_dim=None), TypeError, "max_dim must be an integer, got NoneType"),
    ((np.zeros((3, 2)), 1.0), dict(coeff=4), ValueError, "prime"),
    ((np.zeros((3, 2)), 1.0), dict(min_persistence=float("nan")), ValueError, "NaN"),
])
def test_bad_arguments(args, kwargs, error, message):
    with pytest.raises(error, match=message):
        kc.persistence_VR(*args, **kwargs)


@pytest.mark.threads
def test_releases_the_lock_and_stops_on_ctrl_c():
    from interrupting import interrupt_child, ticks_during

    X = np.random.default_rng(1).random((1500, 3))
    pairs, seconds, ticks = ticks_during(lambda: kc.persistence_VR(X, 0.3, 2, collapse=False))
    assert len(pairs) == 3 and ticks >= min(10, seconds / 0.004), (seconds, ticks)
    err, elapsed = interrupt_child(
        "import numpy as np, kavrimo_cpy as kc\n"
        "X = np.random.default_rng(1).random((4000, 3))\n"
        "print('ready', flush=True)\n"
        "kc.persistence_VR(X, 0.4, 3, collapse=False)\n"
        "print('finished')\n")
    assert "KeyboardInterrupt" in err and elapsed < 2.0


@pytest.mark.parametrize("damage, message", [
    (lambda e: e[:, ::-1], "strictly descending"),           # rows ascending within an edge
    (lambda e: np.vstack([e, e[:1]]), "listed twice"),       # an edge twice
])
def test_a_restored_complex_with_damaged_edges_is_refused(damage, message, rng):
    # Restoring checks the shapes and the vertex range; persistence() checks
    # what it relies on beyond them.
    with contextlib.redirect_stdout(io.StringIO()):
        cplx = kc.get_VR_from_coord_matrix(rng.random((12, 2)), 0.6, 3)
    state = cplx.__getstate__()
    levels = list(state[3])
    levels[1] = np.ascontiguousarray(damage(levels[1]))
    restored = kc.VRComplexFromCoordMatrix_double.__new__(kc.VRComplexFromCoordMatrix_double)
    restored.__setstate__((*state[:3], levels))
    with pytest.raises(ValueError, match=message):
        restored.persistence()
