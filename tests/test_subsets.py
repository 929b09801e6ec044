"""Subset labels: `subsets(N, n, first, count)`."""
import itertools
import math

import numpy as np
import pytest

import kavrimo_cpy as kc

pytestmark = pytest.mark.threads  # native code on worker threads


def all_subsets(N, n):
    flat = np.fromiter(itertools.chain.from_iterable(itertools.combinations(range(N), n)), dtype=np.int64)
    return flat.reshape(-1, n)


@pytest.mark.parametrize("N, n", [(N, n) for N in range(0, 8) for n in range(1, N + 2)])
def test_all_subsets_in_lexicographic_order(N, n):
    got = kc.subsets(N, n)
    assert got.dtype == np.int64 and got.shape == (math.comb(N, n), n)
    np.testing.assert_array_equal(got, all_subsets(N, n))


@pytest.mark.parametrize(
    "N, n, first, count",
    [(9, 3, 0, 5), (9, 3, 17, 30), (9, 3, 80, None), (9, 3, 83, None), (9, 3, 83, 10), (9, 3, 84, None),
     (9, 3, 40, 0), (12, 12, 0, None), (12, 1, 5, 3), (20, 6, 38759, 1)],
)
def test_slices_are_rows_of_the_whole_table(N, n, first, count):
    whole = all_subsets(N, n)
    expected = whole[first:] if count is None else whole[first:first + count]
    got = kc.subsets(N, n, first, count)
    assert got.shape == expected.shape
    np.testing.assert_array_equal(got, expected)
    assert np.array_equal(kc.subsets(N=N, n=n, first=first, count=count), got)


def test_large_output_split_over_workers_matches_stepping():
    # 2 M entries: written by several workers, each starting at its own
    # unranked subset; the seams between their runs must not show.
    N, n = 60, 4
    whole = all_subsets(N, n)
    np.testing.assert_array_equal(kc.subsets(N, n), whole)
    np.testing.assert_array_equal(kc.subsets(N, n, 123_457, 300_001), whole[123_457:423_458])


def test_labels_filtrate_rows(rng):
    A = rng.random((8, 8))
    table = kc.filtrate(A, 3, np.array([1.0, 2.0]), 2)
    labels = kc.subsets(8, 3)
    assert len(labels) == len(table)
    for r in (0, 17, len(labels) - 1):
        s = labels[r]
        alone = kc.filtrate(A[np.ix_(s, s)], 3, np.array([1.0, 2.0]), 1)
        assert alone.tobytes() == table[r].tobytes()


def rank(N, subset):
    """The number of n-subsets of range(N) before `subset` in lexicographic order."""
    n, r, prev = len(subset), 0, -1
    for i, v in enumerate(subset):
        r += sum(math.comb(N - 1 - u, n - 1 - i) for u in range(prev + 1, v))
        prev = v
    return r


def test_positions_beyond_32_bits():
    N, n = 1000, 5
    total = math.comb(N, n)
    np.testing.assert_array_equal(kc.subsets(N, n, total - 3),
                                  [[994, 995, 997, 998, 999], [994, 996, 997, 998, 999], [995, 996, 997, 998, 999]])
    for first in (2**31 + 5, 2**40 + 12345, total // 2):
        rows = kc.subsets(N, n, first, 3)
        assert [rank(N, list(row)) for row in rows] == [first, first + 1, first + 2]
        assert all(list(row) == sorted(set(row)) for row in rows)


@pytest.mark.parametrize(
    "args, message",
    [((-1, 2), "N .* at least 0"), ((46341, 2), "at most 46340"), ((5, 0), "n .* at least 1"),
     ((5, -2), "n .* at least 1"), ((5, 2, -1), "first must lie in 0 .. choose\\(N, n\\) = 10"),
     ((5, 2, 11), "first must lie"), ((5, 6, 1), "first must lie in 0 .. choose\\(N, n\\) = 0"),
     ((5, 2, 0, -1), "count must be at least 0"), ((46340, 30), "beyond the range of 64-bit positions"),
     ((10000, 5), "more than one array can hold")],
)
def test_bad_arguments_raise_value_error(args, message):
    with pytest.raises(ValueError, match="subsets: .*" + message):
        kc.subsets(*args)


def test_result_beyond_memory_raises_memory_error():
    with pytest.raises(MemoryError):
        kc.subsets(46340, 3)  # 400 TB


def test_wrong_types_raise_type_error():
    with pytest.raises(TypeError):
        kc.subsets(5.0, 2)
    with pytest.raises(TypeError):
        kc.subsets(5, 2, count="all")


def test_registered_after_every_other_entry():
    from test_module import REGISTRATION_ORDER

    entries = [name for name in vars(kc) if not name.startswith("__")]
    assert entries.index("subsets") >= len(REGISTRATION_ORDER)
    assert entries.index("filtrate_rows") < entries.index("subsets")
