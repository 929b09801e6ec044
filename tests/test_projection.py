"""Nearest points of a simplex of points to a query point, and the distance.

The reference below is written independently of the module: the nearest
point of a simplex is the nearest point of the affine hull of one of its
faces whose barycentric weights are all non-negative, so every face is tried
by least squares. A full-dimensional simplex answers with its boundary: one
pass per facet in the module's pass order, keeping every facet's point that
is within 0.001 of the best distance seen so far."""
import itertools
import math
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import _kavrimo_internals as internals
import kavrimo_cpy as kc

DTYPES = {"double": np.float64, "float": np.float32}
TWINS = list(DTYPES)
TOL = {"double": 1e-9, "float": 2e-4}


def simplex(twin, vertices):
    return kc.Simplex(np.array(vertices, dtype=DTYPES[twin]))


def point(twin, coords):
    return kc.Point(np.array(coords, dtype=DTYPES[twin]))


# ---------------------------------------------------------------- reference


def nearest_of_face(V, q):
    """Nearest point of the affine hull of the rows of V and its weights;
    None when the rows are affinely dependent."""
    p0 = V[0]
    D = (V[1:] - p0).T
    if D.shape[1] == 0:
        return p0, np.ones(1)
    if np.linalg.matrix_rank(D) < D.shape[1]:
        return None
    mu = np.linalg.lstsq(D, q - p0, rcond=None)[0]
    return p0 + D @ mu, np.concatenate([[1.0 - mu.sum()], mu])


def nearest_point(V, q):
    best, best_d = None, math.inf
    for r in range(1, len(V) + 1):
        for face in itertools.combinations(range(len(V)), r):
            res = nearest_of_face(V[list(face)], q)
            if res is None or res[1].min() < -1e-9:
                continue
            d = np.linalg.norm(res[0] - q)
            if d < best_d:
                best, best_d = res[0], d
    return best, best_d


def reference_projection(V, q):
    """(points, d_nearest) as the module defines them."""
    k, n = V.shape
    if k <= n:
        x, d = nearest_point(V, q)
        return [x], d
    kept, d_nearest = [], None
    for left_out in [k - 1] + list(range(k - 1)):  # the pass order
        x, d = nearest_point(np.delete(V, left_out, axis=0), q)
        if not kept:
            kept, d_nearest = [x], d
        elif d_nearest > d + 0.001:
            kept, d_nearest = [x], d
        elif d_nearest + 0.001 > d:
            kept.append(x)
            d_nearest = min(d_nearest, d)
    return kept, d_nearest


def point_tolerance(twin, V, q):
    """The weights come from the Gram matrix of the vectors p_i - q, whose
    condition number multiplies the rounding of the twin; distances do not
    suffer from it (the objective is flat at its minimum)."""
    eps = float(np.finfo(DTYPES[twin]).eps)
    programs = [V] if len(V) <= V.shape[1] else [np.delete(V, i, axis=0) for i in range(len(V))]
    worst = 0.0
    for W in programs:
        A = (W - q).T
        c = np.linalg.cond(A.T @ A)
        if c * eps < 1e-3:  # clearly singular programs take an exact route
            worst = max(worst, c)
    return TOL[twin] + 16 * eps * worst * (1 + np.abs(V - q).max())


def check_against_reference(twin, V, q):
    V = np.asarray(V, dtype=DTYPES[twin]).astype(float)
    q = np.asarray(q, dtype=DTYPES[twin]).astype(float)
    ref_points, ref_d = reference_projection(V, q)
    s, p = simplex(twin, V), point(twin, q)
    got = [x.coords() for x in s.projection(p)]
    tol = TOL[twin]
    assert len(got) == len(ref_points)
    for g, r in zip(got, ref_points):
        assert g == pytest.approx(r, abs=point_tolerance(twin, V, q))
    assert s.distance(p) == pytest.approx(min(np.linalg.norm(r - q) for r in ref_points), abs=tol)
    _, d_nearest = getattr(internals, f"simplex_projection_{twin}")(V.tolist(), q.tolist())
    assert d_nearest == pytest.approx(ref_d, abs=tol)


RANDOM_SHAPES = [(k, n) for n in (2, 3, 4) for k in range(1, min(4, n + 1) + 1)]


@pytest.mark.parametrize("twin", TWINS)
@pytest.mark.parametrize("k, n", RANDOM_SHAPES)
@pytest.mark.parametrize("seed", range(6))
def test_random_simplices_match_reference(twin, k, n, seed):
    rng = np.random.default_rng(1000 * seed + 10 * k + n)
    V = rng.normal(size=(k, n))
    # half of the query points are drawn near the simplex, so that inner
    # points of full-dimensional simplices occur too
    q = V.mean(axis=0) + rng.normal(size=n) * (0.3 if seed % 2 else 1.5)
    check_against_reference(twin, V, q)


@pytest.mark.parametrize("twin", TWINS)
@pytest.mark.parametrize("scale", [1e-3, 10.0, 100.0, 1e4, 1e6])
@pytest.mark.parametrize("k, n", [(2, 2), (3, 3), (3, 2), (4, 3)])
@pytest.mark.parametrize("seed", range(3))
def test_answers_do_not_depend_on_the_unit_of_length(twin, scale, k, n, seed):
    # The solver's tolerances are absolute; far from unit size they misfire
    # (no answer, or weights that break the constraints), which must not
    # reach the caller.
    rng = np.random.default_rng(100 * seed + 10 * k + n)
    V = rng.normal(size=(k, n))
    q = V.mean(axis=0) + rng.normal(size=n) * 1.5
    Vs = np.asarray(V * scale, dtype=DTYPES[twin]).astype(float)
    qs = np.asarray(q * scale, dtype=DTYPES[twin]).astype(float)
    s, p = simplex(twin, Vs), point(twin, qs)
    got = [np.array(x.coords()) for x in s.projection(p)]
    tol = point_tolerance(twin, V, q) * scale
    dist = s.distance(p)
    assert dist == pytest.approx(min(np.linalg.norm(g - qs) for g in got), abs=TOL[twin] * scale)
    if k <= n:
        (ref,), ref_d = reference_projection(Vs, qs)
        assert len(got) == 1 and got[0] == pytest.approx(ref, abs=tol)
        assert dist == pytest.approx(ref_d, abs=TOL[twin] * scale)
        return
    # Full-dimensional: which near-ties fall within the 0.001 of the facet
    # rule depends on the last bits far from unit size, so check that every
    # answer is a facet's nearest point within 0.001 of the nearest one.
    facets = [nearest_point(np.delete(Vs, i, axis=0), qs) for i in range(k)]
    best = min(d for _, d in facets)
    for g in got:
        assert any(g == pytest.approx(x, abs=tol) and d <= best + 0.001 + tol for x, d in facets)
    assert dist == pytest.approx(best, abs=0.001 + TOL[twin] * scale)


# A simplex that is not full-dimensional, with coordinates near 1e4, whose
# nearest point to q is its vertex 2: the solver's absolute tolerances once
# gave a point 5% too far at this scale, and the exact one at 1e-4 of it.
FAR_VERTEX = ([[685, 9932, 9765, 6525, 5094], [3794, 931, 3957, 9370, 2821], [4953, 4675, 3125, 559, 4026],
               [7458, 3592, 146, 3610, 2577]], [-1556, -2196, 1618, -8199, 16754])


@pytest.mark.parametrize("twin", TWINS)
def test_projection_scales_with_the_case(twin, rng):
    # a case scaled by 2^k has its answer scaled by 2^k, bit for bit (the
    # program is solved at one scale), for k from -40 to 40
    V, q = (np.array(a, dtype=float) for a in FAR_VERTEX)
    s1 = simplex(twin, V)
    d1 = s1.distance(point(twin, q))
    assert d1 == pytest.approx(np.linalg.norm(V[2] - q), rel=1e-14 if twin == "double" else 1e-6)
    x1 = np.array(s1.projection(point(twin, q))[0].coords())
    np.testing.assert_allclose(x1, V[2], rtol=1e-12 if twin == "double" else 1e-5)
    cases = [(V, q)] + [(rng.normal(size=(k, 4)), rng.normal(size=4) * 2) for k in (2, 3, 4)]
    for W, r in cases:
        W, r = W.astype(DTYPES[twin]), r.astype(DTYPES[twin])
        base = simplex(twin, W)
        d = base.distance(point(twin, r))
        x = np.array(base.projection(point(twin, r))[0].coords())
        for k in range(-40, 41):
            f = 2.0 ** k
            s, p = simplex(twin, W * f), point(twin, r * f)
            assert s.distance(p) == d * f, k
            assert np.array_equal(np.array(s.projection(p)[0].coords()), x * f), k


# Query points in the affine hull of a program's vertices, and simplices
# whose vertices are affinely dependent: the Gram matrix of the vertex
# differences to q is singular there.
SINGULAR = {
    "on the segment": ([[0, 0], [2, 0]], [1, 0]),
    "on the segment's line, outside": ([[0, 0], [2, 0]], [3, 0]),
    "on a vertex": ([[0, 0], [2, 0]], [0, 0]),
    "single vertex, same point": ([[1.5, -2]], [1.5, -2]),
    "on a slanted line in 3-D": ([[0.1, 0.2, 0.3], [0.7, 1.1, -0.4]], [1.12, 1.73, -0.89]),
    "inside a triangle in 3-D": ([[0, 0, 0], [1, 0, 0], [0, 1, 0]], [0.2, 0.3, 0]),
    "in a triangle's plane in 3-D, outside": ([[0, 0, 0], [1, 0, 0], [0, 1, 0]], [2, 2, 0]),
    "in a slanted triangle's plane in 4-D": (
        [[0.3, 0.1, 0.7, -0.2], [1.1, 0.4, -0.3, 0.6], [-0.5, 0.9, 0.2, 0.1]],
        [1.02, 0.7, -0.32, 0.91],
    ),
    "full triangle, on a facet's line": ([[0, 0], [1, 0], [0, 1]], [2, 0]),
    "full triangle, on an edge": ([[0, 0], [1, 0], [0, 1]], [0.5, 0]),
    "full triangle, on a vertex": ([[0, 0], [1, 0], [0, 1]], [0, 1]),
    "full tetrahedron, in a facet's plane": ([[0, 0, 0], [1, 0, 0], [0, 1, 0], [0, 0, 1]], [0.8, 0.7, 0]),
    "repeated vertex": ([[1, 1], [1, 1]], [0, 0]),
    "three points on a line in 3-D": ([[0, 0, 0], [1, 1, 1], [2, 2, 2]], [5, 5, 6]),
    "four points in a plane in 4-D": ([[0, 0, 0, 0], [1, 0, 0, 0], [0, 1, 0, 0], [1, 1, 0, 0]], [2, 0.5, 1, 0]),
    "flat full triangle": ([[0, 0], [1, 0], [2, 0]], [1, 1]),
    "full triangle of one point": ([[1, 1], [1, 1], [1, 1]], [0, 0]),
}


@pytest.mark.parametrize("twin", TWINS)
@pytest.mark.parametrize("case", SINGULAR.values(), ids=SINGULAR.keys())
def test_singular_programs_match_reference(twin, case):
    check_against_reference(twin, *case)


R = math.sqrt(0.5)


@pytest.mark.parametrize("twin", TWINS)
@pytest.mark.parametrize(
    "vertices, q, expected, distance",
    [
        ([[0, 0], [2, 0]], [1, 1], [[1, 0]], 1.0),
        ([[0, 0], [2, 0]], [3, 1], [[2, 0]], math.sqrt(2.0)),
        ([[0, 0], [2, 0]], [3, 0], [[2, 0]], 1.0),
        ([[0, 0], [2, 0]], [1, 0], [[1, 0]], 0.0),
        ([[1, 2, 3]], [0, 0, 0], [[1, 2, 3]], math.sqrt(14.0)),
        ([[0, 0], [1, 0], [0, 1]], [1, 1], [[0.5, 0.5]], R),
        # inside: the boundary answers, both legs tie
        ([[0, 0], [1, 0], [0, 1]], [0.25, 0.25], [[0.25, 0], [0, 0.25]], 0.25),
        # on the line through the facet (0,0)-(1,0): that facet and the
        # hypotenuse both give (1, 0)
        ([[0, 0], [1, 0], [0, 1]], [2, 0], [[1, 0], [1, 0]], 1.0),
        ([[0, 0, 0], [1, 1, 1], [2, 2, 2]], [1, 1, 1], [[1, 1, 1]], 0.0),
    ],
)
def test_known_projections(twin, vertices, q, expected, distance):
    s, p = simplex(twin, vertices), point(twin, q)
    got = [x.coords() for x in s.projection(p)]
    assert len(got) == len(expected)
    for g, e in zip(got, expected):
        assert g == pytest.approx(e, abs=TOL[twin])
    d = s.distance(p)
    assert d == pytest.approx(distance, abs=TOL[twin])
    assert not math.isnan(d)


@pytest.mark.parametrize("twin", TWINS)
def test_distance_is_to_the_nearest_candidate(twin):
    # Two facets within 0.001: both kept, the distance is the nearest one's.
    V = [[0, 0], [1, 0], [0, 1]]
    q = [0.2505, 0.25]
    pts, d_nearest = getattr(internals, f"simplex_projection_{twin}")(V, q)
    assert len(pts) == 2
    assert d_nearest == pytest.approx(0.25, abs=TOL[twin])
    assert simplex(twin, V).distance(point(twin, q)) == pytest.approx(0.25, abs=TOL[twin])
    assert pts[0] == pytest.approx([0.2505, 0], abs=TOL[twin])
    assert pts[1] == pytest.approx([0, 0.25], abs=TOL[twin])


@pytest.mark.parametrize("twin", TWINS)
def test_projection_returns_new_points_of_the_twin(twin):
    s, p = simplex(twin, [[0, 0], [2, 0]]), point(twin, [1, 1])
    a, b = s.projection(p), s.projection(p)
    assert type(a[0]).__name__ == f"Point_{twin}"
    assert a[0] is not b[0]
    assert isinstance(s.distance(p), float)


@pytest.mark.parametrize("twin", TWINS)
@pytest.mark.parametrize(
    "vertices, q, exc, message",
    [
        ([[0, 0], [1, 0], [0, 1], [1, 1]], [0, 0], RuntimeError, "^Can only find projections to convex forms$"),
        ([[0, 0], [1, 0]], [0, 0, 0], ValueError, "query point has 3 coordinates .* have 2$"),
        ([[0, 0, 0], [1, 0, 0]], [0], ValueError, "query point has 1 coordinates .* have 3$"),
        (np.zeros((0, 2)), [0, 0], ValueError, "without vertices"),
        (np.zeros((1, 0)), [], ValueError, "no coordinates"),
        ([[0, 0], [1, 0]], [math.nan, 0], ValueError, "not finite"),
        ([[0, math.inf], [1, 0]], [0, 0], ValueError, "not finite"),
    ],
)
def test_bad_input(twin, vertices, q, exc, message):
    s, p = simplex(twin, vertices), point(twin, q)
    for method in (s.projection, s.distance):
        with pytest.raises(exc, match=message):
            method(p)


@pytest.mark.parametrize("twin", TWINS)
def test_many_affinely_dependent_vertices(twin):
    # 30 vertices spanning a 3-flat of R^40 (a cube's corners and points
    # inside it), too many to search choose(30, 4) vertex subsets: the query
    # point's nearest point is the middle of a face of the cube.
    rng = np.random.default_rng(3)
    B = np.linalg.qr(rng.normal(size=(40, 3)))[0]
    corners = np.array(list(itertools.product((0.0, 1.0), repeat=3)))
    inner = rng.uniform(0.05, 0.95, size=(22, 3))
    V = np.vstack([inner[:11], corners, inner[11:]]) @ B.T + 0.25
    off = rng.normal(size=40)
    off -= B @ (B.T @ off)
    q = np.array([2.0, 0.5, 0.5]) @ B.T + 0.25 + off
    expected = np.array([1.0, 0.5, 0.5]) @ B.T + 0.25
    s, p = simplex(twin, V), point(twin, q)
    (got,) = s.projection(p)
    assert got.coords() == pytest.approx(expected, abs=10 * TOL[twin])
    assert s.distance(p) == pytest.approx(math.sqrt(1 + off @ off), rel=10 * TOL[twin])


@pytest.mark.parametrize("twin", TWINS)
def test_vertices_of_differing_sizes(twin):
    with pytest.raises(ValueError, match="vertex 0 has 2 coordinates, vertex 1 has 3"):
        getattr(internals, f"simplex_projection_{twin}")([[0, 0], [1, 0, 0]], [0, 0])


@pytest.mark.parametrize("twin", TWINS)
def test_index_simplices_always_raise(twin):
    c = kc.get_VR_from_dist_matrix(np.array([[0, 1], [1, 0]], dtype=DTYPES[twin]), 2.0, 2)
    edge = c.filtration(1)[0]
    for method in (edge.projection, edge.distance):
        with pytest.raises(RuntimeError, match="^this type of point has no size\\(\\) method$"):
            method(0)


def test_methods_take_positional_arguments_only():
    s, p = simplex("double", [[0, 0], [2, 0]]), point("double", [1, 1])
    with pytest.raises(TypeError):
        s.distance(point=p)


# ---------------------------------------------------------------- trace

TRACE_SCRIPT = textwrap.dedent(
    """
    import os
    import numpy as np
    import kavrimo_cpy as kc

    dt = np.{dtype}
    print("before", flush=True)
    # one program: no trace
    kc.Simplex(np.array([[0, 0], [2, 0]], dtype=dt)).projection(kc.Point(np.array([1, 1], dtype=dt)))
    kc.Simplex(np.array([[0, 0], [1, 0], [0, 1]], dtype=dt)).projection(kc.Point(np.array([1, 1], dtype=dt)))
    # written straight to the descriptor: the trace must already be there
    os.write(1, b"after\\n")
    """
)

EXPECTED_TRACE = """\
before
cycle
-1.000000 0.000000 
-1.000000 -1.000000 

1.000000 0.000000 
cycle
-1.000000 0.000000 
0.000000 -1.000000 

0.500000 0.500000 
cycle
-1.000000 -1.000000 
0.000000 -1.000000 

0.000000 1.000000 
after
"""


@pytest.mark.parametrize("dtype", ["float64", "float32"])
def test_full_dimensional_trace_on_standard_output(dtype):
    out = subprocess.run(
        [sys.executable, "-c", TRACE_SCRIPT.format(dtype=dtype)],
        capture_output=True,
        text=True,
        env=os.environ.copy(),
        check=True,
    )
    assert out.stdout == EXPECTED_TRACE
