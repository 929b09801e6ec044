"""Index combinatorics, the min-max path value, the Lp builder and the
long-call executor, through the test-only module."""
import itertools
import math

import numpy as np
import pytest

import _kavrimo_internals as internals
import kavrimo_cpy as kc
import minmax_reference as reference

SMALL = [(n, k) for n in range(1, 9) for k in range(1, n + 1)]


@pytest.mark.parametrize(
    "n, k, expected",
    [(5, 2, 10), (5, 0, 1), (5, 5, 1), (3, 5, 0), (1, 1, 1), (40, 20, 137846528820), (62, 31, math.comb(62, 31))],
)
def test_binomial_counts(n, k, expected):
    assert internals.nChoosek(n, k) == expected
    assert internals.compute_total_comb(n, k) == expected


def test_binomial_beyond_64_bits_saturates():
    top = 2**63 - 1
    assert internals.nChoosek(100, 50) == top
    assert internals.compute_total_comb(1000, 500) == top


@pytest.mark.parametrize("n, k", SMALL)
def test_stepping_reaches_every_unranked_subset(n, k):
    expected = [list(c) for c in itertools.combinations(range(n), k)]
    visited, after_last = internals.combinations_walk(n, k)
    assert visited == expected
    assert after_last[-1] == n  # stands past the last subset
    assert [internals.find_comb(n, k, r) for r in range(len(expected))] == expected


@pytest.mark.parametrize("n, k", SMALL)
def test_resuming_from_any_position_continues_the_order(n, k):
    expected = [list(c) for c in itertools.combinations(range(n), k)]
    for r in range(len(expected)):
        visited, _ = internals.combinations_walk(n, k, internals.find_comb(n, k, r))
        assert visited == expected[r:]


def test_find_comb_examples_and_untouched_results():
    assert internals.find_comb(5, 2, 0) == [0, 1]
    assert internals.find_comb(5, 2, 4) == [1, 2]
    assert internals.find_comb(5, 2, 9) == [3, 4]
    assert [internals.find_comb(6, 1, r) for r in range(6)] == [[r] for r in range(6)]
    # nothing to compute: the result vector is left as it was
    assert internals.find_comb(3, 5, 0, fill=7) == [7] * 5
    assert internals.find_comb(0, 0, 0, fill=7) == []


def test_find_comb_far_positions_of_a_large_ground_set():
    n, k = 40, 20
    assert internals.find_comb(n, k, 0) == list(range(20))
    assert internals.find_comb(n, k, math.comb(n, k) - 1) == list(range(20, 40))
    # the subset at a position is the one that ranks there
    subset = internals.find_comb(n, k, 123456789012)
    rank, prev = 0, -1
    for i, v in enumerate(subset):
        for u in range(prev + 1, v):
            rank += math.comb(n - 1 - u, k - 1 - i)
        prev = v
    assert rank == 123456789012


@pytest.mark.parametrize(
    "m, expected",
    [
        (0, []),
        (1, []),
        (2, [[0, 1]]),
        (3, [[0, 1], [0, 2], [1, 2], [0, 1, 2]]),
    ],
)
def test_subsequences_examples(m, expected):
    assert internals.subsequences(m, 2) == expected


@pytest.mark.parametrize("m", range(2, 9))
def test_subsequences_every_increasing_list_shortest_first(m):
    expected = [list(c) for L in range(2, m + 1) for c in itertools.combinations(range(m), L)]
    assert internals.subsequences(m, 2) == expected
    assert len(expected) == 2**m - m - 1


def test_subsequences_other_starting_length():
    assert internals.subsequences(3, 1) == [[0], [1], [2], [0, 1], [0, 2], [1, 2], [0, 1, 2]]


# ---- min-max path value -------------------------------------------------

DBL_MIN = reference.DBL_MIN
FLT_MIN = reference.FLT_MIN


def random_edges(rng, k):
    E = rng.normal(size=(k, k)) * 3
    E[rng.random((k, k)) < 0.1] = np.nan
    return E.tolist()


EXPONENTS = [1.0, 1.0 + 5e-7, 2.0, 0.5, 3.0, -1.5, math.inf, math.nan]


@pytest.mark.parametrize("twin, scalar", [("double", np.float64), ("float", np.float32)])
@pytest.mark.parametrize("k", [1, 2, 3, 4, 5])
def test_minmax_value_matches_definition(rng, twin, scalar, k):
    value = getattr(internals, f"minmax_value_{twin}")
    ordering = getattr(internals, f"minmax_ordering_value_{twin}")
    for _ in range(3):
        E = random_edges(rng, k)
        for p in EXPONENTS:
            perm = list(rng.permutation(k))
            assert ordering(E, perm, p) == reference.ordering_value(E, perm, p, scalar)
            assert value(E, p) == reference.set_value(E, p, scalar)


@pytest.mark.parametrize("twin, scalar", [("double", np.float64), ("float", np.float32)])
@pytest.mark.parametrize("kind", ["euclidean", "asymmetric", "ties"])
def test_minmax_value_matches_definition_on_nonnegative_steps(rng, twin, scalar, kind):
    # Non-negative finite steps let the search cut orderings by the length of
    # the path through all vertices; ties put lengths exactly at the cut.
    value = getattr(internals, f"minmax_value_{twin}")
    k = 6
    if kind == "euclidean":
        X = rng.random((k, 3))
        E = np.linalg.norm(X[:, None] - X[None], axis=-1)
    elif kind == "asymmetric":
        E = rng.random((k, k)) * 5
    else:
        E = rng.integers(1, 4, size=(k, k)).astype(float)
    for p in [1.0, 2.0, 0.5, 3.0, math.inf]:
        assert value(E.tolist(), p) == reference.set_value(E.tolist(), p, scalar)


@pytest.mark.parametrize("twin", ["double", "float"])
@pytest.mark.parametrize("kind", ["signed", "positive", "ties", "wide", "metric", "grid", "symmetric"])
@pytest.mark.parametrize("p", [1.0, 1.0 + 5e-7, 2.0, 0.5, 3.0, 3.5, -1.5, math.inf, math.nan])
def test_minmax_value_equals_every_ordering_examined(twin, kind, p):
    # k up to 5 takes the plain search over orderings, larger k the bounds
    mismatches = getattr(internals, f"minmax_mismatches_{twin}")
    for k, trials in ((2, 50), (3, 100), (4, 200), (6, 100), (7, 10)):
        assert mismatches(k, 1000 + k, trials, kind, p) == 0, k


@pytest.mark.parametrize("twin", ["double", "float"])
@pytest.mark.parametrize("p", [0.01, 1e-17, 5e-324])
def test_minmax_value_equals_every_ordering_examined_for_small_exponents(twin, p):
    # every sub-path's length computed with the small-exponent norm
    mismatches = getattr(internals, f"minmax_mismatches_{twin}")
    for kind in ("signed", "positive", "wide", "metric"):
        for k, trials in ((2, 20), (4, 10), (6, 2)):
            assert mismatches(k, 1000 + k, trials, kind, p) == 0, (kind, k)


def test_minmax_value_starting_values():
    nan = math.nan
    assert internals.minmax_value_double([[0.0]], 2.0) == DBL_MIN
    assert internals.minmax_value_double([[0, nan], [nan, 0]], 2.0) == DBL_MIN
    assert internals.minmax_value_double([[0, -3.0], [-4.0, 0]], math.inf) == FLT_MIN
    assert internals.minmax_value_float([[0.0]], 1.0) == np.finfo(np.float32).tiny
    # every ordering infinitely long (an infinite step, lengths that
    # overflow): the value is inf, not the largest finite number
    assert internals.minmax_value_double([[0, 1e300], [1e300, 0]], 1.0) == 1e300
    for twin, h in (("double", 1e308), ("float", 3e38)):
        value = getattr(internals, f"minmax_value_{twin}")
        for p in (1.0, 2.0, math.inf, 1e-3):
            assert value([[0, math.inf], [math.inf, 0]], p) == math.inf, (twin, p)
        # three steps each near the largest number: every ordering's path of
        # two steps overflows
        assert value([[0, h, h], [h, 0, h], [h, h, 0]], 1.0) == math.inf, twin
    # power terms beyond the scalar's range: the norm scaled by the largest step
    for twin, scalar, h in (("double", np.float64, 1e300), ("float", np.float32, 1e30)):
        big = [[0, h, 1.0], [0.5, 0, h], [h, 2.0, 0]]  # every ordering holds a huge step
        value = getattr(internals, f"minmax_value_{twin}")
        for p in (2.0, 3.0):
            assert value(big, p) == reference.set_value(big, p, scalar) == scalar(h)
        assert value([[0, h], [h, 0]], 2.0) == scalar(h)
        tiny = 1e-300 if scalar is np.float64 else 1e-30
        assert value([[0, tiny], [tiny, 0]], 2.0) == scalar(tiny)


@pytest.mark.parametrize("twin, scalar", [("double", np.float64), ("float", np.float32)])
@pytest.mark.parametrize("p", [2.0, 3.5, 400.0, 1000.0])
def test_minmax_value_beyond_the_range_of_powers(rng, twin, scalar, p):
    # magnitudes where some sub-paths' plain power sums overflow or underflow
    # and others do not
    value = getattr(internals, f"minmax_value_{twin}")
    ordering = getattr(internals, f"minmax_ordering_value_{twin}")
    big = 1e200 if scalar is np.float64 else 1e25
    for k in (3, 4, 6):
        for _ in range(2):
            E = rng.uniform(0.1, 40, size=(k, k))
            E[rng.random((k, k)) < 0.3] = big
            E[rng.random((k, k)) < 0.2] = 1 / big
            E = E.tolist()
            if k <= 4:
                assert value(E, p) == reference.set_value(E, p, scalar)
            perm = list(rng.permutation(k))
            assert ordering(E, perm, p) == reference.ordering_value(E, perm, p, scalar)
        assert getattr(internals, f"minmax_mismatches_{twin}")(k, 77, 20, "wide", p) == 0


# Exponents on the edges of the rules p is classified by, once, where it
# arrives: the sum within 1e-6 of 1, the square at 2, the largest step at
# inf, the small-exponent norm below 2^-6 (down to the least double, whose
# inverse is inf), and powers far beyond the range of the scalars.
BOUNDARY_EXPONENTS = [1.0, 1 - 1e-6, 1 + 1e-6, float(np.nextafter(1 - 1e-6, 1)), float(np.nextafter(1 + 1e-6, 1)),
                      2.0, float(np.nextafter(2.0, 3)), math.inf, reference.SMALL_EXPONENT,
                      float(np.nextafter(reference.SMALL_EXPONENT, 0)), 5e-324, 1e308]


@pytest.mark.parametrize("p", BOUNDARY_EXPONENTS)
def test_minmax_value_at_exponent_boundaries(rng, p):
    # sets of three (all orderings at once) and of five or six (the search,
    # with the bounds at six), in both scalars, and the batch filtration
    # (power tables, the facts of all subsets), against the definition
    small = p < reference.SMALL_EXPONENT  # correct to a few roundings there
    for k in (3, 5) if small else (3, 6):
        E = rng.uniform(0.5, 4, size=(k, k))
        double, single = (reference.set_value(E.tolist(), p, scalar) for scalar in (np.float64, np.float32))
        got = [internals.minmax_value_double(E.tolist(), p), kc.filtrate(E, k, np.array([p]), 1)[0, 0],
               internals.minmax_value_float(E.tolist(), p)]
        if small:
            double, single = pytest.approx(double, rel=1e-12), pytest.approx(single, rel=1e-6)
        assert got == [double, double, single], k


def reuse_matrix(kind, n, seed):
    """Matrices for the tables kept from one subset to the next."""
    rng = np.random.default_rng(seed)
    if kind == "metric":
        X = rng.random((n, 3))
        return np.linalg.norm(X[:, None] - X[None], axis=-1)
    if kind == "ties":
        return rng.integers(0, 3, size=(n, n)).astype(float)
    if kind == "range ends":
        # steps whose squares are finite but whose sums of squares overflow,
        # and steps whose squares underflow: rescaled lengths in some subsets
        A = rng.random((n, n)) + 0.5
        u = rng.random((n, n))
        A[u < 0.1] = 1.2e154
        A[(u >= 0.1) & (u < 0.2)] = 1e-170
        return A
    A = np.floor(rng.normal(size=(n, n)) * 3)
    A[rng.random((n, n)) < 0.05] = -0.0
    if kind == "nan rows":
        # whole rows and columns of NaN and inf entering and leaving the subsets
        A[2, :] = A[:, 2] = np.nan
        A[5, :] = np.inf
        A[:, 6] = -np.inf
    else:  # "signed": single NaN, inf and huge entries
        u = rng.random((n, n))
        A[u < 0.06] = np.nan
        A[(u >= 0.06) & (u < 0.09)] = np.inf
        A[(u >= 0.09) & (u < 0.11)] = 1e200
    return A


@pytest.mark.parametrize("kind", ["metric", "ties", "signed", "nan rows", "range ends"])
@pytest.mark.parametrize("n, k", [(9, 4), (8, 5), (9, 6), (8, 7)])
def test_filtrate_keeps_tables_between_subsets_exactly(kind, n, k):
    # Consecutive subsets share their first positions and the search keeps
    # their shortest-path tables (per exponent): every row must still be the
    # exhaustive walk's, for every split into blocks (each block starts
    # afresh) and when one or several positions change at once. The same
    # exponent twice, and exponents of every norm and of the rescaled and
    # small-exponent lengths, exercise the tables of each slot.
    import kavrimo_cpy as kc

    A = reuse_matrix(kind, n, 31 + n + k)
    p = [2.0, 1.0, 2.0, math.inf, 0.5, 3.0, 1000.0, 1e-10]
    expected = internals.exhaustive_rows(A, k, p, 0, math.comb(n, k))
    for threads in (1, 3):
        assert kc.filtrate(A, k, np.array(p), threads).tobytes() == expected.tobytes(), threads
    total = len(expected)
    for block in (1, 2, 5):
        parts = [kc.filtrate_rows(A, k, np.array(p), f, block, 1) for f in range(0, total, block)]
        assert np.concatenate(parts).tobytes() == expected.tobytes(), block


# ---- long calls ---------------------------------------------------------


@pytest.mark.threads
def test_long_call_reraises_a_worker_failure_after_all_stopped():
    with pytest.raises(ValueError, match="worker failed on purpose"):
        internals.long_call_spin(3, 5.0, fail_worker=1)


@pytest.mark.threads
def test_long_call_releases_the_interpreter_lock():
    from interrupting import ticks_during

    stopped, seconds, ticks = ticks_during(lambda: internals.long_call_spin(2, 0.5))
    assert stopped == 0
    assert ticks >= 10, (seconds, ticks)

@pytest.mark.threads
@pytest.mark.parametrize("workers", [1, 2])
def test_long_call_stops_on_ctrl_c(workers):
    from interrupting import interrupt_child

    err, elapsed = interrupt_child(
        "import _kavrimo_internals as i\n"
        "print('ready', flush=True)\n"
        f"i.long_call_spin({workers}, 30.0)\n"
        "print('finished')\n")
    assert "KeyboardInterrupt" in err
    assert elapsed < 2.0
