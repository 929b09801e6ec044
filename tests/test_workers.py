"""The executor's splits of work and its thread-count policy, through the
test-only module."""
import os
import subprocess
import sys

import pytest

import _kavrimo_internals as internals


@pytest.mark.parametrize("n, parts", [(0, 1), (0, 3), (5, 3), (7, 7), (3, 5), (10**12 + 3, 4)])
def test_even_ranges_cover_the_items_in_order_longer_first(n, parts):
    ranges = internals.even_ranges(n, parts)
    assert ranges[0][0] == 0 and ranges[-1][1] == n
    assert all(a[1] == b[0] for a, b in zip(ranges, ranges[1:]))
    assert [e - b for b, e in ranges] == [n // parts + (w < n % parts) for w in range(parts)]


@pytest.mark.parametrize("threads, n, grain", [(4, 100, 10), (4, 35, 10), (3, 5, 10), (2, 10**6, 1), (8, 17, 0),
                                               (4, 0, 1)])
def test_parallel_pieces_are_the_even_ranges_of_the_worker_count(threads, n, grain):
    pieces = internals.piece_count(threads, n, grain)
    assert pieces == internals.worker_count(threads, n // max(grain, 1))
    assert internals.parallel_piece_bounds(threads, n, grain) == internals.even_ranges(n, pieces)


CAP = "four per CPU of the affinity mask"


@pytest.mark.parametrize("requested, tasks, expected", [(3, 10, 3), (10, 3, 3), (0, 5, 1), (-2, 5, 1), (5, 0, 1),
                                                        (10**6, 10**6, CAP)])
def test_worker_count(requested, tasks, expected):
    if expected == CAP:
        expected = 4 * len(os.sched_getaffinity(0))
    assert internals.worker_count(requested, tasks) == expected


def test_worker_count_follows_the_affinity_mask_not_the_machine():
    # A child narrows its affinity mask to one CPU: the cap on workers and the
    # default thread count follow the mask.
    code = ("import os, _kavrimo_internals as i; os.sched_setaffinity(0, {min(os.sched_getaffinity(0))}); "
            "print(i.affinity_cpu_count(), i.worker_count(64, 1000), i.configured_threads())")
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["1", "4", "1"]


@pytest.mark.parametrize("weights, parts, expected", [
    ([1.0] * 8, 4, [0, 2, 4, 6, 8]),
    ([1.0] * 3, 5, [0, 1, 2, 3]),         # never more ranges than items
    ([9.0, 1.0, 1.0, 1.0], 2, [0, 1, 4]),  # a heavy item ends its range at once
    ([1.0, 1.0, 1.0, 9.0], 2, [0, 4]),     # ... and cannot itself be split
    ([], 4, [0]),
])
def test_weighted_bounds(weights, parts, expected):
    assert internals.weighted_bounds(weights, parts) == expected


@pytest.mark.threads
@pytest.mark.parametrize("n, block, workers", [(100, 7, 3), (5, 10, 4), (64, 1, 2), (10, 0, 2), (0, 4, 2)])
def test_claimed_blocks_hand_out_every_item_once(n, block, workers):
    step = max(block, 1)
    assert sorted(internals.claimed_blocks(n, block, workers)) == [(b, min(n, b + step)) for b in range(0, n, step)]


def test_no_block_is_claimed_once_stopped():
    assert internals.claimed_blocks(100, 10, 2, stopped=True) == []
