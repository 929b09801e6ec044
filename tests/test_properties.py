"""Properties checked over generated inputs (hypothesis; the bounded,
derandomized "ci" profile of conftest.py): results that must not depend on
the thread count or on how the input is given, and measurements against
references written here in NumPy."""
import itertools
import math

import numpy as np
import pytest
from hypothesis import HealthCheck, assume, given, settings
from hypothesis import strategies as st
from hypothesis.extra.numpy import arrays

import kavrimo_cpy as kc

DTYPES = {"double": np.float64, "float": np.float32}


def coords(max_rows, max_dims, min_rows=1, bound=5.0):
    """Point clouds with moderate coordinates (no overflow of squared lengths)."""
    shape = st.tuples(st.integers(min_rows, max_rows), st.integers(1, max_dims))
    return shape.flatmap(lambda s: arrays(np.float64, s, elements=st.floats(-bound, bound, allow_subnormal=False)))


# ---- filtrate: the table does not depend on the thread count ----------------

any_length = st.floats(allow_nan=True, allow_infinity=True, allow_subnormal=True, width=64)
# Every exponent filtrate accepts: above 0, +inf included (the others are refused).
exponents = st.lists(st.one_of(st.floats(0, 4, exclude_min=True), st.sampled_from([math.inf, 1.0, 2.0, 1 + 5e-7])),
                     min_size=1, max_size=4)


@pytest.mark.threads
@given(data=st.data(), p=exponents, threads=st.integers(2, 9))
def test_filtrate_thread_count_invariance(data, p, threads):
    n = data.draw(st.integers(1, 8), label="rows")
    A = data.draw(arrays(np.float64, (n, n + data.draw(st.integers(0, 2), label="extra columns")),
                         elements=st.one_of(st.floats(-10, 10), any_length)), label="A")
    k = data.draw(st.integers(1, n), label="k")
    p = np.array(p)
    one = kc.filtrate(A, k, p, 1)
    assert kc.filtrate(A, k, p, threads).tobytes() == one.tobytes()
    assert one.shape == (math.comb(n, k), len(p)) and not np.isnan(one).any()


# ---- Vietoris-Rips: coordinates and their distance matrix give one complex ----

def euclidean_table(X, dtype):
    """Pairwise distances rounded as the coordinate complex computes them: a
    sequential sum of squared differences (each term added in double and the
    sum rounded to the twin after every term), then the twin's square root."""
    X = X.astype(dtype)
    n = len(X)
    D = np.zeros((n, n), dtype=dtype)
    for i, j in itertools.product(range(n), repeat=2):
        s = dtype(0)
        for a, b in zip(X[i], X[j]):
            d = dtype(a - b)
            s = dtype(float(s) + float(d) * float(d))
        D[i, j] = np.sqrt(s)
    return D


def rips_reference(D, threshold, sz):
    """Every vertex set of at most sz rows whose pairwise distances are all
    below the threshold, as sets of vertices per dimension."""
    n = len(D)
    levels = [{frozenset([i]) for i in range(n)}]
    for s in range(2, min(sz, n) + 1):
        level = {frozenset(c) for c in itertools.combinations(range(n), s)
                 if all(D[a, b] < threshold for a, b in itertools.combinations(c, 2))}
        if not level:
            break
        levels.append(level)
    return levels


def as_sets(index_list):
    return [{frozenset(s) for s in level} for level in index_list if level]


@pytest.mark.parametrize("twin", list(DTYPES))
@given(X=coords(7, 3), quantile=st.floats(0, 1), sz=st.integers(1, 5))
def test_rips_from_coordinates_equals_rips_from_distances(twin, X, quantile, sz):
    dtype = DTYPES[twin]
    D = euclidean_table(X, dtype)
    # thresholds at a distance, just above one, and in between
    # (a Python float threshold keeps the factories on the array's twin)
    threshold = float(dtype(np.quantile(D, quantile))) if len(X) > 1 else 1.0
    reference = rips_reference(D, threshold, sz)
    from_coords = kc.get_VR_from_coord_matrix(X.astype(dtype), threshold, sz)
    from_dists = kc.get_VR_from_dist_matrix(D, threshold, sz)
    assert type(from_coords).__name__ == f"VRComplexFromCoordMatrix_{twin}"
    assert as_sets(from_coords.as_index_list()) == reference
    assert as_sets(from_dists.as_index_list()) == reference


# ---- volume_of: the Cayley-Menger determinant -----------------------------

def cayley_menger_volume_squared(P):
    """Squared d-volume of the simplex with the k = d + 1 rows of P, from the
    bordered matrix of squared distances and NumPy's determinant."""
    k = len(P)
    d = k - 1
    CM = np.ones((k + 1, k + 1))
    CM[k, k] = 0.0
    CM[:k, :k] = ((P[:, None, :] - P[None, :, :]) ** 2).sum(-1)
    return (-1) ** (d + 1) * np.linalg.det(CM) / (2.0**d * math.factorial(d) ** 2)


@given(X=coords(5, 4, min_rows=1))
def test_volume_of_matches_a_numpy_cayley_menger_determinant(X):
    k = len(X)
    c = kc.VRComplexFromCoordMatrix_double(X, math.inf, k)
    top = c.filtration(k - 1)
    assert len(top) == 1
    volume = c.volume_of(top[0])
    # rounding of either determinant grows with the largest squared length to
    # the power k (one factor per row of the bordered matrix)
    scale = (1.0 + ((X[:, None, :] - X[None, :, :]) ** 2).sum(-1).max()) ** k
    tol = 1e-11 * scale / (2.0 ** (k - 1) * math.factorial(k - 1) ** 2)
    assert volume >= 0
    assert abs(volume**2 - cayley_menger_volume_squared(X)) <= tol


# ---- distance: the nearest point of a simplex ------------------------------

def hull_distance(V, q):
    """Distance from q to the convex hull of the rows of V: for every subset
    of vertices, the least-squares point of its affine hull (weights summing
    to 1 through one Lagrange multiplier); the nearest one with all weights
    non-negative."""
    best = math.inf
    for r in range(1, len(V) + 1):
        for face in itertools.combinations(range(len(V)), r):
            W = V[list(face)]
            K = np.zeros((r + 1, r + 1))
            K[:r, :r] = W @ W.T
            K[:r, r] = K[r, :r] = 1.0
            rhs = np.concatenate([W @ q, [1.0]])
            if np.linalg.cond(K) > 1e10:
                continue
            lam = np.linalg.solve(K, rhs)[:r]
            if lam.min() >= -1e-9:
                best = min(best, float(np.linalg.norm(lam @ W - q)))
    return best


def well_conditioned(programs, q):
    """The module's programs are over the vectors p_i - q; keep to inputs
    whose Gram matrices are clearly regular, where the answer is stable."""
    for W in programs:
        A = W - q
        if np.linalg.cond(A @ A.T) > 1e6:
            return False
    return True


# Every shape of case: fewer vertices than the space needs (one program) and
# full-dimensional simplices (one program per facet).
SHAPES = [(n, k) for n in (1, 2, 3) for k in range(1, n + 2)]
# Integer grids give hypothesis easy shrinking but put points on common lines
# and planes; a fixed small offset per entry moves them off.
OFFSETS = np.random.default_rng(3).uniform(-0.2, 0.2, size=(5, 3))


@pytest.mark.parametrize("n, k", SHAPES)
@settings(max_examples=12, suppress_health_check=[HealthCheck.filter_too_much])
@given(data=st.data())
def test_distance_matches_a_least_squares_reference(n, k, data):
    grid = st.integers(-6, 6)
    V = data.draw(arrays(np.int64, (k, n), elements=grid), label="V") + OFFSETS[:k, :n]
    q = data.draw(arrays(np.int64, (n,), elements=grid), label="q") + OFFSETS[4, :n]
    full = k == n + 1
    programs = [np.delete(V, i, axis=0) for i in range(k)] if full else [V]
    assume(well_conditioned(programs, q))
    got = kc.Simplex(V).distance(kc.Point(q))
    if full:
        # the nearest point of the boundary: the nearest of the facets; the
        # module answers with the first candidate within 0.001 of the best
        expected = min(hull_distance(W, q) for W in programs)
        assert expected - 1e-9 <= got <= expected + 0.001 + 1e-9
    else:
        assert got == pytest.approx(hull_distance(V, q), rel=1e-7, abs=1e-9)
