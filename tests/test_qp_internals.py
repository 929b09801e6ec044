"""Dense containers, triangular solves and the dual active-set QP solver,
reached through the test-only internals module."""
import itertools
import math

import numpy as np
import pytest

import _kavrimo_internals as internals

TWINS = ["double", "float"]
EXTRACT_MSG = "Error in extractRow: trying to extract a row out of matrix bounds"


def fn(name, twin):
    return getattr(internals, f"{name}_{twin}")


def approx(twin, rel=None):
    """Tolerance for comparing a twin's results with exact values."""
    return dict(rel=rel or (1e-12 if twin == "double" else 1e-5), abs=1e-12 if twin == "double" else 1e-5)


# ---------------------------------------------------------------- containers


@pytest.mark.parametrize("twin", TWINS)
def test_vector_fill_copy_and_resize(twin):
    assert fn("vector_fill", twin)(2.5, 3) == [2.5, 2.5, 2.5]
    assert fn("vector_fill", twin)(2.5, 0) == []
    # copies keep their values when the source changes afterwards
    assert fn("vector_copies", twin)([1.0, 2.0, 3.0]) == ([1.0, 2.0, 3.0], [1.0, 2.0, 3.0])
    # resize to the current length keeps the elements; any other length changes it
    assert fn("vector_resize", twin)([1.0, 2.0, 3.0], 3) == [1.0, 2.0, 3.0]
    assert len(fn("vector_resize", twin)([1.0, 2.0, 3.0], 5)) == 5
    assert fn("vector_resize", twin)([1.0, 2.0], 0) == []


@pytest.mark.parametrize("twin", TWINS)
def test_matrix_layout_fill_and_copy(twin):
    assert fn("matrix_row_offsets", twin)(3, 4) == [0, 4, 8]
    assert fn("matrix_row_offsets", twin)(3, 0) == [0, 0, 0]
    assert fn("matrix_row_offsets", twin)(0, 4) == []
    assert fn("matrix_fill", twin)(1.5, 2, 3) == [[1.5] * 3] * 2
    a = np.arange(6.0).reshape(2, 3)
    assert fn("matrix_copy", twin)(a) == a.tolist()


@pytest.mark.parametrize("twin", TWINS)
def test_extract_row_and_column(twin):
    a = np.arange(6.0).reshape(2, 3)
    assert fn("extract_row", twin)(a, 1) == [3.0, 4.0, 5.0]
    assert fn("extract_column", twin)(a, 2) == [2.0, 5.0]
    # both accessors report with the same text
    with pytest.raises(RuntimeError, match=f"^{EXTRACT_MSG}$"):
        fn("extract_row", twin)(a, 2)
    with pytest.raises(RuntimeError, match=f"^{EXTRACT_MSG}$"):
        fn("extract_column", twin)(a, 3)


@pytest.mark.parametrize("twin", TWINS)
@pytest.mark.parametrize(
    "shape, expected",
    [
        ((3, 1), [0.0, 1.0, 2.0]),
        ((1, 3), [0.0, 1.0, 2.0]),
        ((1, 1), [0.0]),
        ((0, 1), []),
        ((2, 2), "Error matrix cast to vector: trying to cast a multi-dimensional matrix"),
        ((2, 0), EXTRACT_MSG),
        ((0, 0), EXTRACT_MSG),
    ],
)
def test_matrix_to_vector(twin, shape, expected):
    a = np.arange(float(shape[0] * shape[1])).reshape(shape)
    if isinstance(expected, str):
        with pytest.raises(RuntimeError, match=f"^{expected}$"):
            fn("matrix_to_vector", twin)(a)
    else:
        assert fn("matrix_to_vector", twin)(a) == expected


@pytest.mark.parametrize("twin", TWINS)
def test_dot_prod(twin):
    a = np.array([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]])
    assert fn("dot_prod", twin)(a, [1.0, 0.5, -1.0]) == [[-1.0], [0.5]]
    with pytest.raises(
        RuntimeError,
        match="^Error matrix dot product: dimensions of the matrix and the vector are not compatible$",
    ):
        fn("dot_prod", twin)(a, [1.0, 2.0])


@pytest.mark.parametrize("twin", TWINS)
def test_triangular_solves_read_only_their_triangle(twin):
    # The other triangle holds junk that must not be read; the output vector
    # starts with junk that must not leak into the result.
    L = np.array([[2.0, 99.0, 99.0], [1.0, 4.0, 99.0], [-1.0, 2.0, 5.0]])
    b = [2.0, 9.0, 10.0]
    y = fn("forward_elimination", twin)(L, b, [7.0, 7.0, 7.0])
    assert y == pytest.approx(np.linalg.solve(np.tril(L), b), **approx(twin))
    U = L.T.copy()
    U[np.tril_indices(3, -1)] = 99.0
    x = fn("backward_elimination", twin)(U, b, [7.0])
    assert x == pytest.approx(np.linalg.solve(np.triu(U), b), **approx(twin))
    for name in ("forward_elimination", "backward_elimination"):
        assert fn(name, twin)(np.zeros((0, 0)), [], [1.0]) == []


@pytest.mark.parametrize("twin", TWINS)
@pytest.mark.parametrize(
    "name, shape, blen, msg",
    [
        # the shape check comes first even when b is wrong too
        ("forward_elimination", (2, 3), 5, "Error in Forward elimination: matrix must be squared (lower triangular)"),
        ("forward_elimination", (2, 2), 3, "Error in Forward elimination: b vector must be of the same dimensions of L matrix"),
        ("backward_elimination", (3, 2), 5, "Error in Backward elimination: matrix must be squared (upper triangular)"),
        ("backward_elimination", (2, 2), 1, "Error in Backward elimination: b vector must be of the same dimensions of U matrix"),
        ("cholesky_solve", (2, 3), 5, "Error in Cholesky solve: matrix must be squared"),
        ("cholesky_solve", (2, 2), 3, "Error in Cholesky decomposition: b vector must be of the same dimensions of LU matrix"),
    ],
)
def test_solve_messages(twin, name, shape, blen, msg):
    args = (np.ones(shape), [1.0] * blen) + (([],) if name != "cholesky_solve" else ())
    with pytest.raises(RuntimeError) as err:
        fn(name, twin)(*args)
    assert str(err.value) == msg


@pytest.mark.parametrize("twin", TWINS)
def test_cholesky_solve_uses_both_triangles(twin):
    s2 = math.sqrt(2.0)
    LL = np.array([[2.0, 1.0], [1.0, s2]])  # L = [[2, 0], [1, sqrt 2]] and its transpose
    assert fn("cholesky_solve", twin)(LL, [2.0, 1.0]) == pytest.approx([0.5, 0.0], **approx(twin))
    assert fn("cholesky_solve", twin)(np.zeros((0, 0)), []) == []


# ---------------------------------------------------------------- solver pieces


@pytest.mark.parametrize("twin", TWINS)
def test_cholesky_decomposition(twin):
    f = fn("cholesky_decomposition", twin)
    assert np.array(f(np.array([[4.0, 2.0], [2.0, 3.0]]))) == pytest.approx(
        np.array([[2.0, 1.0], [1.0, math.sqrt(2.0)]]), **approx(twin)
    )
    # a zero pivot is accepted and leaves a zero on the diagonal
    assert f(np.array([[1.0, 1.0], [1.0, 1.0]])) == [[1.0, 1.0], [1.0, 0.0]]


@pytest.mark.parametrize("twin", TWINS)
@pytest.mark.parametrize("G, shown", [([[1.0, 2.0], [2.0, 1.0]], "-3"), ([[1.0, 1.0], [1.0, 0.5]], "-0.5")])
def test_cholesky_negative_pivot_message(twin, G, shown):
    for call in (
        lambda: fn("cholesky_decomposition", twin)(np.array(G)),
        lambda: fn("solve_qp", twin)(np.array(G), [0.0, 0.0], np.zeros((2, 0)), [], np.zeros((2, 0)), []),
    ):
        with pytest.raises(RuntimeError) as err:
            call()
        assert str(err.value) == "Error in cholesky decomposition, sum: " + shown


@pytest.mark.parametrize("twin", TWINS)
@pytest.mark.parametrize(
    "a, b, expected",
    [(3.0, 4.0, 5.0), (-4.0, 3.0, 5.0), (0.0, 0.0, 0.0), (-2.0, 2.0, 2.0 * 1.4142135623730951), (1e200, 1e200, None)],
)
def test_givens_distance(twin, a, b, expected):
    if expected is None:  # no overflow in the squares
        if twin == "float":
            a, b = 1e30, 1e30
        expected = a * math.sqrt(2.0)
    got = fn("givens_distance", twin)(a, b)
    if twin == "float":
        expected = float(np.float32(expected))
    assert got == pytest.approx(expected, rel=1e-15)


def test_float_givens_distance_rounds_like_the_mixed_precision_formula():
    # ratio and its square in float; 1 + square, root and product in double,
    # rounded once. An all-float evaluation differs on about a third of these.
    f = np.float32
    rng = np.random.default_rng(5)
    for a, b in rng.normal(size=(300, 2)).astype(f):
        big, small = max(abs(a), abs(b)), min(abs(a), abs(b))
        t2 = f(f(small / big) ** 2)
        expected = f(float(big) * math.sqrt(1.0 + float(t2)))
        assert internals.givens_distance_float(float(a), float(b)) == float(expected)


@pytest.mark.parametrize("twin", TWINS)
@pytest.mark.parametrize(
    "active, u, iq, l, kept_a, kept_u",
    [
        # the entry at position iq (the constraint being added) moves down too
        ([0, 1, 2, 9], [1.0, 2.0, 3.0, 4.0], 3, 1, [0, 2, 9], [1.0, 3.0, 4.0]),
        ([0, 1, 2, 9], [1.0, 2.0, 3.0, 4.0], 3, 2, [0, 1, 9], [1.0, 2.0, 4.0]),
        # every slot active, no spare entry: nothing past the arrays is touched
        ([0, 1, 2], [1.0, 2.0, 3.0], 3, 0, [1, 2], [2.0, 3.0]),
    ],
)
def test_delete_constraint(twin, active, u, iq, l, kept_a, kept_u):
    A, uu, new_iq = fn("delete_constraint", twin)(active, u, 4, 0, iq, l)
    assert new_iq == iq - 1
    assert A[: len(kept_a)] == kept_a
    assert uu[: len(kept_u)] == kept_u


@pytest.mark.parametrize("twin", TWINS)
def test_delete_constraint_refuses_inactive_constraint(twin):
    # position 0 holds an equation (p = 1) and is never searched
    with pytest.raises(ValueError) as err:
        fn("delete_constraint", twin)([-1, 3, 0], [0.0] * 3, 3, 1, 2, -1)
    assert str(err.value) == "Attempt to delete non existing constraint, constraint: -1"


# ---------------------------------------------------------------- solve_qp

I2 = np.eye(2)


@pytest.mark.parametrize("twin", TWINS)
@pytest.mark.parametrize(
    "G, CE, ce0, CI, ci0, msg",
    [
        (np.ones((3, 2)), np.ones((2, 1)), [1.0], np.ones((2, 1)), [1.0], "The matrix G is not a squared matrix (3 x 2)"),
        (I2, np.ones((3, 1)), [1.0], np.ones((2, 1)), [1.0],
         "The matrix CE is incompatible (incorrect number of rows 3 , expecting 2)"),
        (I2, np.ones((2, 1)), [1.0, 1.0], np.ones((2, 1)), [1.0],
         "The vector ce0 is incompatible (incorrect dimension 2, expecting 1)"),
        (I2, np.ones((2, 1)), [1.0], np.ones((1, 1)), [1.0],
         "The matrix CI is incompatible (incorrect number of rows 1 , expecting 2)"),
        (I2, np.ones((2, 1)), [1.0], np.ones((2, 3)), [1.0],
         "The vector ci0 is incompatible (incorrect dimension 1, expecting 3)"),
    ],
)
def test_solve_qp_argument_checks(twin, G, CE, ce0, CI, ci0, msg):
    with pytest.raises(RuntimeError) as err:
        fn("solve_qp", twin)(G, [0.0, 0.0], CE, ce0, CI, ci0)
    assert str(err.value) == msg


@pytest.mark.parametrize("twin", TWINS)
def test_solve_qp_refuses_more_equations_than_variables(twin):
    with pytest.raises(ValueError, match=r"more equality constraints \(3\) than variables \(2\)"):
        fn("solve_qp", twin)(I2, [0.0, 0.0], np.eye(2, 3), [0.0] * 3, np.zeros((2, 0)), [])


@pytest.mark.parametrize("twin", TWINS)
def test_unconstrained_minimum(twin):
    G = np.array([[4.0, 2.0], [2.0, 3.0]])
    g0 = [1.0, -2.0]
    result, x, G_after = fn("solve_qp", twin)(G, g0, np.zeros((2, 0)), [], np.zeros((2, 0)), [])
    expected = -np.linalg.solve(G, g0)
    assert x == pytest.approx(expected, **approx(twin))
    assert result == pytest.approx(0.5 * np.dot(g0, expected), **approx(twin))
    # the factor is left in G: L below the diagonal, L^T above
    assert np.array(G_after) == pytest.approx(np.array([[2.0, 1.0], [1.0, math.sqrt(2.0)]]), **approx(twin))


@pytest.mark.parametrize("twin", TWINS)
def test_equality_phase_reaches_the_optimum(twin):
    result, x, G_after = fn("solve_qp", twin)(I2, [0.0, 0.0], np.ones((2, 1)), [-1.0], I2, [0.0, 0.0])
    assert x == pytest.approx([0.5, 0.5], **approx(twin))
    assert result == pytest.approx(0.25, **approx(twin))
    assert G_after == [[1.0, 0.0], [0.0, 1.0]]


@pytest.mark.parametrize("twin", TWINS)
def test_linearly_dependent_equations(twin):
    CE = np.array([[1.0, 1.0], [0.0, 0.0]])
    with pytest.raises(RuntimeError) as err:
        fn("solve_qp", twin)(I2, [0.0, 0.0], CE, [-1.0, -1.0], np.zeros((2, 0)), [])
    assert str(err.value) == "Constraints are linearly dependent"


@pytest.mark.parametrize("twin", TWINS)
def test_infeasible_returns_infinity_and_keeps_last_iterate(twin):
    # x >= 1 and x <= 0
    result, x, _ = fn("solve_qp", twin)(np.eye(1), [0.0], np.zeros((1, 0)), [], np.array([[1.0, -1.0]]), [-1.0, 0.0])
    assert result == math.inf
    assert x == [1.0]


@pytest.mark.parametrize("twin", TWINS)
@pytest.mark.parametrize("first_bound", [1.0, -1.0])
def test_tie_goes_to_the_lower_index(twin, first_bound):
    # x >= 1 and x <= -1 are both violated by 1 at the start. The one with
    # the lower index enters first and moves x onto its bound; the other one
    # then cannot be met, so the returned iterate shows which came first.
    CI = np.array([[first_bound, -first_bound]])
    result, x, _ = fn("solve_qp", twin)(np.eye(1), [0.0], np.zeros((1, 0)), [], CI, [-1.0, -1.0])
    assert result == math.inf
    assert x == [first_bound]


def brute_force_qp(G, g0, CE, ce0, CI, ci0):
    """Optimum of a strictly convex QP by trying every set of active
    inequalities and keeping the KKT point that is feasible with
    non-negative multipliers."""
    n, m = G.shape[0], CI.shape[1]
    for k in range(m + 1):
        for act in itertools.combinations(range(m), k):
            N = np.hstack([CE, CI[:, list(act)]])
            if N.shape[1] > n or np.linalg.matrix_rank(N) < N.shape[1]:
                continue
            rhs = np.concatenate([-np.asarray(ce0), -np.asarray(ci0)[list(act)]])
            K = np.block([[G, -N], [N.T, np.zeros((N.shape[1], N.shape[1]))]])
            try:
                sol = np.linalg.solve(K, np.concatenate([-np.asarray(g0), rhs]))
            except np.linalg.LinAlgError:
                continue
            x, mult = sol[:n], sol[n:]
            if np.all(CI.T @ x + ci0 >= -1e-9) and np.all(mult[CE.shape[1]:] >= -1e-9):
                return x, 0.5 * x @ G @ x + np.dot(g0, x)
    return None, math.inf


@pytest.mark.parametrize("twin", TWINS)
@pytest.mark.parametrize("seed", range(20))
def test_random_programs_match_brute_force(twin, seed):
    rng = np.random.default_rng(seed)
    n = int(rng.integers(1, 5))
    p = int(rng.integers(0, min(n, 2) + 1))
    m = int(rng.integers(1, 6))
    B = rng.normal(size=(n, n))
    G = B @ B.T + 0.5 * np.eye(n)
    g0 = rng.normal(size=n)
    CE, ce0 = rng.normal(size=(n, p)), rng.normal(size=p)
    CI, ci0 = rng.normal(size=(n, m)), rng.normal(size=m)
    if twin == "float":  # compare against the program the float solver really sees
        G, g0, CE, ce0, CI, ci0 = (np.asarray(a, dtype=np.float32).astype(float) for a in (G, g0, CE, ce0, CI, ci0))
    x_ref, f_ref = brute_force_qp(G, g0, CE, ce0, CI, ci0)
    result, x, _ = fn("solve_qp", twin)(G, list(g0), CE, list(ce0), CI, list(ci0))
    if x_ref is None:
        assert result == math.inf
    else:
        tol = dict(rel=1e-8, abs=1e-8) if twin == "double" else dict(rel=2e-3, abs=2e-3)
        assert result == pytest.approx(f_ref, **tol)
        assert x == pytest.approx(x_ref, **tol)
