"""Batch filtration and Lp construction: time, throughput and speed-up.

For `filtrate`, with p = [1, 2, inf] on seeded random symmetric matrices of
pairwise distances of points in the unit cube of R^3:
  - per-subset time of the search (`filtrate_rows`, one thread; the
    difference of a call over all the rows and one over a tenth of them, so
    that the fixed cost of a call is left out) and of the exhaustive walk (every one of the k! orderings, each by the plain walk
    over its sub-paths, through the test-only internals module) on the same
    first rows of the table, at (N, k) = (30, 4), (20, 6), (12, 8), and their
    ratio; the two tables are checked to be identical;
  - the whole table on 1 and 2 threads and the speed-up;
  - the tie-heavy case filtrate(np.ones((10, 10)), 10, [1, 2, inf], 1).
For the Lp builder: seconds for 60 seeded random points in R^3 with sz 4 at a
threshold keeping a few percent of the pairs.

The internals module is looked for in build/internals and build/dev (built
by `make test` and `make dev`); without it the exhaustive column is skipped.

`bench_filtrate.py --instructions` prints instead the instructions per subset
of the search under `valgrind --tool=callgrind` (stable where times are
noisy; the worker threads only): the difference of two runs of `filtrate_rows` on one thread, over
few and over many rows, at the three (N, k) above. With the internals module
it also prints the instructions per subset of the exhaustive walk, counted the
same way (on the calling thread, where it runs), and the ratio of the two: the
speed-up free of the machine's noise.
"""
import math
import os
import sys

import numpy as np

import kavrimo_cpy as kc
from _common import best_of, callgrind_instructions, import_internals

internals = import_internals(search_build_folders=True)

# (N, k, rows timed by the exhaustive walk)
CASES = [(30, 4, 2000), (20, 6, 40), (12, 8, 2)]
EXPONENTS = np.array([1.0, 2.0, math.inf])


def distance_matrix(n, seed):
    X = np.random.default_rng(seed).random((n, 3))
    return np.linalg.norm(X[:, None] - X[None, :], axis=-1)


def main():
    print(f"filtrate, p = {EXPONENTS.tolist()}: per-subset time, search against the exhaustive walk")
    print(f"{'N':>4} {'k':>3} {'rows':>6} {'search us':>11} {'exhaustive us':>14} {'ratio':>9}")
    for n, k, rows in CASES:
        A = distance_matrix(n, 7 + n)
        search_rows = max(rows, 200)
        t_search, fast = best_of(lambda: kc.filtrate_rows(A, k, EXPONENTS, 0, search_rows, 1), 5)
        # Per subset: the difference with a call over a tenth of the rows, so
        # that the call's own cost (its threads, the power tables) is left out.
        few = search_rows // 10
        t_few, _ = best_of(lambda: kc.filtrate_rows(A, k, EXPONENTS, 0, few, 1), 5)
        per_search = (t_search - t_few) / (search_rows - few)
        if internals is None:
            print(f"{n:>4} {k:>3} {search_rows:>6} {per_search * 1e6:>11.2f} {'-':>14} {'-':>9}")
            continue
        t_walk, slow = best_of(lambda: internals.exhaustive_rows(A, k, EXPONENTS.tolist(), 0, rows), 1 if k >= 8 else 2)
        assert slow.tobytes() == fast[:rows].tobytes(), "tables differ"
        per_walk = t_walk / rows
        print(f"{n:>4} {k:>3} {rows:>6} {per_search * 1e6:>11.2f} {per_walk * 1e6:>14.1f} {per_walk / per_search:>8.0f}x")

    print()
    print("filtrate, whole table, threads 1 and 2")
    print(f"{'N':>4} {'k':>3} {'subsets':>9} {'threads':>8} {'seconds':>9} {'subsets/s':>11} {'speed-up':>9}")
    for n, k, _ in CASES:
        A = distance_matrix(n, 7 + n)
        subsets = math.comb(n, k)
        times, tables = {}, {}
        for threads in (1, 2):
            times[threads], tables[threads] = best_of(lambda: kc.filtrate(A, k, EXPONENTS, threads), 3)
            print(f"{n:>4} {k:>3} {subsets:>9,} {threads:>8} {times[threads]:>9.3f} "
                  f"{subsets / times[threads]:>11,.0f} {times[1] / times[threads]:>8.2f}x")
        assert tables[1].tobytes() == tables[2].tobytes()

    seconds, table = best_of(lambda: kc.filtrate(np.ones((10, 10)), 10, EXPONENTS, 1), 3)
    print(f"\ntie-heavy: filtrate(np.ones((10, 10)), 10, [1, 2, inf], 1) = {table.tolist()} in {seconds * 1e3:.2f} ms")

    X = np.random.default_rng(60).random((60, 3))
    D = np.linalg.norm(X[:, None] - X[None, :], axis=-1)[np.triu_indices(60, 1)]
    threshold = float(np.quantile(D, 0.04))
    kept = float((D < threshold).mean())
    seconds, c = best_of(lambda: kc.get_Lp_from_coord_matrix(X, threshold, 2.0, 4), 1)
    levels = [len(level) for level in c.as_index_list()]
    print(f"\nLp complex, 60 points in R^3, p = 2, sz 4, threshold {threshold:.4f} "
          f"({kept:.1%} of the pairs): {seconds:.3f} s, simplices by dimension {levels} "
          f"(bench/bench_lp.py counts the sets examined)")
    return 0


# (N, k, fewer rows, more rows) for the instruction counts, of the search
# and of the exhaustive walk
INSTRUCTION_CASES = [(30, 4, 200, 2200), (20, 6, 40, 440), (12, 8, 2, 22)]
WALK_ROWS = {4: (20, 220), 6: (2, 12), 8: (1, 2)}


def run_rows(n, k, rows):
    """One filtrate_rows call (the child process of --instructions)."""
    kc.filtrate_rows(distance_matrix(n, 7 + n), k, EXPONENTS, 0, rows, 1)


def run_walk_rows(n, k, rows):
    """The exhaustive walk over the first rows (the child process of --instructions)."""
    internals.exhaustive_rows(distance_matrix(n, 7 + n), k, EXPONENTS.tolist(), 0, rows)


def instructions(n, k, rows, walk=False):
    # The search: only the worker threads are counted; the walk runs on the
    # calling thread. NumPy's BLAS threads spin while waiting: one thread
    # keeps the counts stable.
    mode = "--walk-rows" if walk else "--rows"
    return callgrind_instructions([os.path.abspath(__file__), mode, n, k, rows], skip_main_thread=not walk,
                                  env=dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1"))


def main_instructions():
    print(f"filtrate_rows, p = {EXPONENTS.tolist()}, one thread: instructions per subset under callgrind")
    print(f"{'N':>4} {'k':>3} {'rows':>11} {'instructions/subset':>20} {'walk/subset':>16} {'ratio':>9}")
    for n, k, few, many in INSTRUCTION_CASES:
        per = (instructions(n, k, many) - instructions(n, k, few)) / (many - few)
        walk, ratio = "-", "-"
        if internals is not None:
            wf, wm = WALK_ROWS[k]
            per_walk = (instructions(n, k, wm, walk=True) - instructions(n, k, wf, walk=True)) / (wm - wf)
            walk, ratio = f"{per_walk:,.0f}", f"{per_walk / per:,.0f}x"
        print(f"{n:>4} {k:>3} {f'{few}..{many}':>11} {per:>20,.0f} {walk:>16} {ratio:>9}")
    return 0


if __name__ == "__main__":
    if sys.argv[1:2] == ["--rows"]:
        run_rows(*map(int, sys.argv[2:5]))
        sys.exit(0)
    if sys.argv[1:2] == ["--walk-rows"]:
        run_walk_rows(*map(int, sys.argv[2:5]))
        sys.exit(0)
    if sys.argv[1:2] == ["--instructions"]:
        sys.exit(main_instructions())
    sys.exit(main())
