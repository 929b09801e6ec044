"""Batch filtration of all k-subsets: `filtrate`."""
import itertools
import math
import re

import numpy as np
import pytest

import kavrimo_cpy as kc
import minmax_reference as reference

pytestmark = pytest.mark.threads

DBL_MIN = reference.DBL_MIN
FLT_MIN = reference.FLT_MIN
EXPONENTS = [1.0, 1.0 - 5e-7, 2.0, 0.5, 3.0, 1.0 + 5e-7, 3.5, math.inf]


def filtrate_reference(A, k, p):
    A = np.asarray(A, dtype=np.float64)
    rows = []
    for s in itertools.combinations(range(A.shape[0]), k):
        E = A[np.ix_(s, s)]
        rows.append([reference.set_value(E, q) for q in p])
    return np.array(rows, dtype=np.float64)


def messy_matrix(rng, n, extra_cols=0):
    """Asymmetric, with negative entries and some NaN."""
    A = rng.normal(size=(n, n + extra_cols)) * 2
    A[rng.random(A.shape) < 0.12] = np.nan
    return A


@pytest.mark.parametrize("n, k", [(5, 1), (6, 2), (6, 3), (5, 4), (5, 5)])
def test_matches_reference(rng, n, k):
    A = messy_matrix(rng, n)
    p = np.array(EXPONENTS)
    got = kc.filtrate(A, k, p, 1)
    assert got.dtype == np.float64 and got.shape == (math.comb(n, k), len(p))
    np.testing.assert_array_equal(got, filtrate_reference(A, k, p))
    assert not np.isnan(got).any()


def test_matches_reference_on_nonnegative_symmetric_matrix(rng):
    X = rng.normal(size=(7, 2))
    A = np.sqrt(((X[:, None, :] - X[None, :, :]) ** 2).sum(-1))
    p = np.array([1.0, 2.0, 3.0, math.inf])
    np.testing.assert_array_equal(kc.filtrate(A, 3, p, 2), filtrate_reference(A, 3, p))


def test_thread_counts_give_bitwise_identical_tables(rng):
    A = messy_matrix(rng, 9)
    p = np.array([1.0, 2.0, 0.5, math.inf, 3.5])
    tables = {t: kc.filtrate(A, 3, p, t) for t in (1, 2, 3, 4, 7, 10**6)}
    for t, table in tables.items():
        assert table.tobytes() == tables[1].tobytes(), t
    np.testing.assert_array_equal(tables[1], filtrate_reference(A, 3, p))


@pytest.mark.parametrize("n, k, threads", [(5, 2, 4), (4, 4, 4), (6, 1, 7), (7, 5, 3)])
def test_chunked_rows_all_filled(rng, n, k, threads):
    # (5, 2, 4): ten subsets, chunks of 2 and one further worker for the last 2;
    # (4, 4, 4): one subset, computed on the calling thread.
    A = rng.uniform(1, 2, size=(n, n))
    p = np.array([2.0])
    got = kc.filtrate(A, k, p, threads)
    np.testing.assert_array_equal(got, kc.filtrate(A, k, p, 1))
    np.testing.assert_array_equal(got, filtrate_reference(A, k, p))


def test_points_on_a_line():
    x = np.array([0.0, 1.0, 2.0])
    A = np.abs(x[:, None] - x[None, :])
    for q in (1.0, 2.0, math.inf):
        np.testing.assert_array_equal(kc.filtrate(A, 3, np.array([q]), 1), [[2.0]])


def test_pairs_take_the_smaller_direction():
    A = np.array([[0.0, 3.0, -5.0, 2.0], [4.0, 0.0, 6.0, 1.0], [-7.0, 2.5, 0.0, 8.0], [9.0, 0.5, 7.5, 0.0]])
    got = kc.filtrate(A, 2, np.array([1.0, math.inf, 2.0]), 1)
    pairs = list(itertools.combinations(range(4), 2))
    assert pairs == [(0, 1), (0, 2), (0, 3), (1, 2), (1, 3), (2, 3)]
    for row, (a, b) in zip(got, pairs):
        smaller = min(A[a, b], A[b, a])
        assert row[0] == max(smaller, DBL_MIN)
        assert row[1] == max(smaller, FLT_MIN)
        assert row[2] == pytest.approx(min(abs(A[a, b]), abs(A[b, a])), rel=1e-15)


def test_starting_values():
    A = np.full((4, 4), np.nan)
    np.testing.assert_array_equal(kc.filtrate(A, 1, np.array([1.0, 2.0]), 1), np.full((4, 2), DBL_MIN))
    # every length NaN: the value keeps its starting value; under p = inf NaN
    # steps are skipped and a length never drops below its own start
    np.testing.assert_array_equal(
        kc.filtrate(A, 3, np.array([1.0, 2.0, math.inf]), 2), np.tile([DBL_MIN, DBL_MIN, FLT_MIN], (4, 1))
    )
    tiny = np.full((3, 3), 1e-300)
    np.testing.assert_array_equal(kc.filtrate(tiny, 2, np.array([math.inf]), 1), np.full((3, 1), FLT_MIN))


@pytest.mark.parametrize("threads", [1, 4])
def test_empty_shapes(threads):
    A = np.ones((3, 3))
    assert kc.filtrate(A, 4, np.array([1.0]), threads).shape == (0,)
    assert kc.filtrate(np.ones((0, 0)), 1, np.array([1.0]), threads).shape == (0,)
    empty_p = kc.filtrate(A, 2, np.array([]), threads)
    assert empty_p.shape == (3, 0) and empty_p.dtype == np.float64


def test_keyword_arguments_and_layouts(rng):
    A = messy_matrix(rng, 6, extra_cols=3)  # columns beyond N are never read
    p = np.array([2.0, 1.0, math.inf, 0.5])
    expected = kc.filtrate(np.ascontiguousarray(A[:, :6]), 3, p, 1)
    np.testing.assert_array_equal(kc.filtrate(A=A, n=3, p=p, threads=2), expected)
    np.testing.assert_array_equal(kc.filtrate(A, 3, p=p, threads=3), expected)
    # strided, transposed and reversed views are read by logical index
    big = np.zeros((12, 18))
    big[::2, ::2] = A
    np.testing.assert_array_equal(kc.filtrate(big[::2, ::2], 3, p, 2), expected)
    At = np.asfortranarray(A)
    np.testing.assert_array_equal(kc.filtrate(At, 3, p, 1), expected)
    rev = A[::-1, ::-1].copy()
    np.testing.assert_array_equal(kc.filtrate(rev[::-1, ::-1], 3, p[::-1][::-1], 1), expected)
    pp = np.zeros(8)
    pp[::2] = p
    np.testing.assert_array_equal(kc.filtrate(A, 3, pp[::2], 1), expected)
    # other dtypes are converted
    np.testing.assert_array_equal(kc.filtrate(A.astype(np.float32), 2, [2, 1], 1),
                                  kc.filtrate(A.astype(np.float32).astype(np.float64), 2, np.array([2.0, 1.0]), 1))


def test_result_is_a_new_array_each_call():
    A = np.ones((4, 4))
    a = kc.filtrate(A, 2, np.array([1.0]), 1)
    b = kc.filtrate(A, 2, np.array([1.0]), 1)
    a[:] = 7
    assert (b == 1).all()


@pytest.mark.parametrize(
    "args, message",
    [
        ((np.ones(4), 2, np.array([1.0]), 1), "A must be a two-dimensional matrix"),
        ((np.ones((2, 2, 2)), 2, np.array([1.0]), 1), "A must be a two-dimensional matrix"),
        ((np.ones((4, 3)), 2, np.array([1.0]), 1), "at least as many columns as rows, got 4 x 3"),
        ((np.broadcast_to(0.0, (46341, 46341)), 2, np.array([1.0]), 1), "at most 46340 rows, got 46341"),
        ((np.ones((4, 4)), 2, np.array([[1.0]]), 1), "p must be a one-dimensional array"),
        ((np.ones((4, 4)), 2, np.array(1.0), 1), "p must be a one-dimensional array"),
        ((np.ones((4, 4)), 0, np.array([1.0]), 1), "n (the subset size) must be at least 1, got 0"),
        ((np.ones((4, 4)), -3, np.array([1.0]), 2), "n (the subset size) must be at least 1, got -3"),
        ((np.ones((4, 4)), 2, np.array([1.0]), 0), "threads must be at least 1, got 0"),
        ((np.ones((4, 4)), 2, np.array([1.0]), -2), "threads must be at least 1, got -2"),
        ((np.ones((4, 4)), 2, np.array([1.0, math.nan]), 1), "p must hold numbers above 0, got p[1] = nan"),
        ((np.ones((4, 4)), 2, np.array([0.0]), 1), "p must hold numbers above 0, got p[0] = 0"),
        ((np.ones((4, 4)), 2, np.array([2.0, 1.0, -1.0]), 1), "p must hold numbers above 0, got p[2] = -1"),
        ((np.ones((4, 4)), 2, np.array([-math.inf]), 1), "p must hold numbers above 0, got p[0] = -inf"),
        ((np.ones((63, 63)), 63, np.array([1.0]), 1), "n (the subset size) may be at most 62, got 63"),
        ((np.broadcast_to(0.0, (46340, 46340)), 6, np.array([1.0]), 2),
         "the number of 6-subsets of 46340 rows is too large: choose(N, n) exceeds 64-bit integers"),
        ((np.broadcast_to(0.0, (46340, 46340)), 4, np.ones(7), 2),
         "a table of 192112951026992065 rows x 7 exponents is too large to address"),
    ],
)
def test_invalid_arguments(args, message):
    with pytest.raises(ValueError, match=re.escape(message)) as err:
        kc.filtrate(*args)
    assert str(err.value).startswith("filtrate: ")
    if "too large to address" in message:
        return  # filtrate_rows sizes its table by the rows asked for
    with pytest.raises(ValueError, match=re.escape(message)) as err:
        kc.filtrate_rows(*args[:3], 0, 1, args[3])
    assert str(err.value).startswith("filtrate_rows: ")


def test_tables_too_large_to_allocate():
    A = np.broadcast_to(0.0, (46340, 46340))
    with pytest.raises(MemoryError):  # about 1.5e18 bytes
        kc.filtrate(A, 4, np.array([1.0]), 2)


def test_more_exponents_allowed_than_before():
    # 1 + 5e-7 takes the sum branch, inf the largest step; n = 62 is allowed
    A = np.abs(np.subtract.outer(np.arange(62.0), np.arange(62.0)))
    np.testing.assert_array_equal(kc.filtrate(A[:3, :3], 3, np.array([1 + 5e-7, math.inf]), 1), [[2.0, 2.0]])
    assert kc.filtrate_rows(A, 62, np.array([1.0]), 1, 5).shape == (0, 1)


def pair(a):
    return np.array([[0.0, a], [a, 0.0]])


@pytest.mark.parametrize(
    "A, k, p, expected",
    [
        (pair(0.3), 2, 1000.0, 0.3),
        (pair(3.0), 2, 1000.0, 3.0),
        (pair(30.0), 2, 400.0, 30.0),
        (np.full((3, 3), 1e300), 3, 2.0, 1e300 * reference.cpow(2.0, 0.5)),
        (np.full((3, 3), 1e-300), 3, 2.0, 1e-300 * reference.cpow(2.0, 0.5)),
        (np.full((4, 4), 0.3), 4, 1000.0, 0.3 * reference.cpow(3.0, 1 / 1000)),
    ],
)
def test_powers_beyond_the_range_of_doubles(A, k, p, expected):
    # the plain power sum overflows or underflows: the norm is taken scaled
    # by the largest step
    got = kc.filtrate(A, k, np.array([p]), 1)
    assert got[0, 0] == expected
    np.testing.assert_array_equal(got, filtrate_reference(A, k, [p]))


INF = math.inf


@pytest.mark.parametrize(
    "A, k, p, expected",
    [
        # every ordering infinitely long: inf, not the largest double
        ([[0, INF], [INF, 0]], 2, [2.0, INF, 1.0, 0.5, 1e-3], [INF] * 5),
        (np.full((3, 3), 1e308), 3, [1.0, 0.5, 1e-3, 2.0], [INF, INF, INF, 1e308 * reference.cpow(2.0, 0.5)]),
        # a one-step path has length |a| for every exponent
        (pair(2.0), 2, [1e-300, 1e-17, 1e-10, 5e-324, 0.01], [2.0] * 5),
        (pair(-3.0), 2, [1e-300, 2 ** -7], [3.0] * 2),
        (pair(1e-300), 2, [5e-324, 1e-3], [1e-300] * 2),
        # two equal steps: 2^(1/p) a, exactly
        (np.full((3, 3), 0.5), 3, [1e-300, 2 ** -7, 2 ** -10], [INF, 2.0 ** 127, 2.0 ** 1023]),
    ],
)
def test_infinite_values_and_small_exponents(A, k, p, expected):
    np.testing.assert_array_equal(kc.filtrate(A, k, np.array(p), 1), [expected])


@pytest.mark.parametrize("p", [5e-324, 1e-300, 1e-17, 1e-10, 1e-4, 2 ** -7, 0.0156, 0.0157, 0.1, 0.5, 2.0, 7.0])
def test_small_exponents_correct_to_rounding(rng, p):
    # magnitudes from 1e-3 to 1e3, zeros, and NaN: the value against the
    # norm taken to 60 digits
    A = 10 ** rng.uniform(-3, 3, size=(5, 5))
    A[rng.random(A.shape) < 0.1] = 0.0
    A[rng.random(A.shape) < 0.1] = np.nan
    got = kc.filtrate(A, 3, np.array([p]), 2)[:, 0]
    exact = [reference.set_value(A[np.ix_(s, s)], p, exact=True) for s in itertools.combinations(range(5), 3)]
    np.testing.assert_allclose(got, exact, rtol=1e-13)


def test_mixed_magnitudes_match_reference(rng):
    A = rng.uniform(0.5, 3, size=(6, 6))
    A[rng.random(A.shape) < 0.25] = 1e250
    A[rng.random(A.shape) < 0.15] = 1e-250
    p = np.array([2.0, 1000.0, 1.0, math.inf])
    np.testing.assert_array_equal(kc.filtrate(A, 3, p, 2), filtrate_reference(A, 3, p))


# ---- filtrate_rows ----


@pytest.mark.parametrize("n, k, threads", [(7, 3, 1), (7, 3, 2), (8, 4, 3), (6, 1, 2), (5, 5, 4)])
def test_rows_are_slices_of_the_table(rng, n, k, threads):
    A = messy_matrix(rng, n)
    p = np.array([1.0, 2.0, math.inf, 0.5])
    full = kc.filtrate(A, k, p, 1)
    total = len(full)
    for first, count in [(0, total), (0, 1), (1, 3), (total - 1, 5), (2, 0), (total, 4), (3, 10**12)]:
        if first > total:
            continue
        got = kc.filtrate_rows(A, k, p, first, count, threads)
        expected = full[first:first + count]
        assert got.shape == (len(expected), len(p)) and got.dtype == np.float64
        assert got.tobytes() == expected.tobytes(), (first, count)
    # blocks of every split concatenate to the table
    for block in (1, 2, 7):
        parts = [kc.filtrate_rows(A=A, n=k, p=p, first=f, count=block, threads=threads) for f in range(0, total, block)]
        assert np.concatenate(parts).tobytes() == full.tobytes()


def test_rows_shapes_without_subsets_or_exponents():
    A = np.ones((3, 3))
    assert kc.filtrate_rows(A, 4, np.array([1.0, 2.0]), 0, 5).shape == (0, 2)
    assert kc.filtrate_rows(A, 2, np.array([]), 1, 5).shape == (2, 0)
    assert kc.filtrate_rows(A, 2, np.array([2.0]), 3, 5).shape == (0, 1)


@pytest.mark.parametrize(
    "first, count, message",
    [
        (-1, 2, "first must be at least 0, got -1"),
        (11, 2, "first must be at most choose(N, n) = choose(5, 2) = 10, got 11"),
        (0, -1, "count must be at least 0, got -1"),
    ],
)
def test_rows_invalid_range(first, count, message):
    with pytest.raises(ValueError, match=re.escape("filtrate_rows: " + message)):
        kc.filtrate_rows(np.ones((5, 5)), 2, np.array([1.0]), first, count, 2)


# ---- long calls ----


def long_matrix(n):
    X = np.random.default_rng(3).random((n, 3))
    return np.linalg.norm(X[:, None] - X[None], axis=-1)


@pytest.mark.parametrize("threads", [1, 2])
def test_ctrl_c_stops_a_long_filtrate(threads):
    from interrupting import interrupt_child

    err, elapsed = interrupt_child(
        "import numpy as np, kavrimo_cpy as kc\n"
        "X = np.random.default_rng(3).random((22, 3))\n"
        "A = np.linalg.norm(X[:, None] - X[None], axis=-1)\n"
        "print('ready', flush=True)\n"
        f"kc.filtrate(A, 8, np.array([1.0, 2.0, 3.5]), {threads})\n"
        "print('finished')\n")
    assert "KeyboardInterrupt" in err
    assert elapsed < 2.0


def test_ctrl_c_stops_within_one_long_subset():
    # one subset whose every sub-path needs the rescaled length: no ordering
    # can be ruled out early, so the single value takes minutes
    from interrupting import interrupt_child

    err, elapsed = interrupt_child(
        "import numpy as np, kavrimo_cpy as kc\n"
        "print('ready', flush=True)\n"
        "kc.filtrate(np.full((12, 12), 1e300), 12, np.array([2.0]), 1)\n"
        "print('finished')\n")
    assert "KeyboardInterrupt" in err
    assert elapsed < 2.0


def test_other_python_threads_run_during_filtrate():
    from interrupting import ticks_during

    A = long_matrix(20)
    _, seconds, ticks = ticks_during(lambda: kc.filtrate_rows(A, 8, np.array([2.0, 3.5]), 0, 4000, 2), 0.005)
    assert seconds > 0.05  # long enough for the check to mean something
    assert ticks >= 3

def test_wrong_types_are_type_errors():
    with pytest.raises(TypeError):
        kc.filtrate(np.ones((3, 3)), 2.5, np.array([1.0]), 1)
    with pytest.raises(TypeError):
        kc.filtrate(np.ones((3, 3)), 2, np.array([1.0]), None)
