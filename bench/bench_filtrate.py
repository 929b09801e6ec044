"""Batch filtration and Lp construction: time and throughput.

For `filtrate`: seconds and subsets per second for (N, k) = (30, 4), (20, 6)
and (12, 8) with p = [1, 2, inf], at threads 1 and 2, and the speed-up
between them (seeded random symmetric matrices of pairwise distances of points
in the unit cube of R^3). For the Lp builder: seconds for 60 seeded random
points in R^3 with sz 4 at a threshold keeping a few percent of the pairs.
"""
import math
import sys
import time

import numpy as np

import kavrimo_cpy as kc

CASES = [(30, 4), (20, 6), (12, 8)]
EXPONENTS = np.array([1.0, 2.0, math.inf])


def distance_matrix(n, seed):
    X = np.random.default_rng(seed).random((n, 3))
    return np.linalg.norm(X[:, None] - X[None, :], axis=-1)


def timed(fn):
    t0 = time.perf_counter()
    out = fn()
    return time.perf_counter() - t0, out


def main():
    print(f"filtrate, p = {EXPONENTS.tolist()}")
    print(f"{'N':>4} {'k':>3} {'subsets':>9} {'threads':>8} {'seconds':>9} {'subsets/s':>11} {'speed-up':>9}")
    for n, k in CASES:
        A = distance_matrix(n, 7 + n)
        subsets = math.comb(n, k)
        base = None
        tables = []
        for threads in (1, 2):
            seconds, table = timed(lambda: kc.filtrate(A, k, EXPONENTS, threads))
            tables.append(table)
            base = base or seconds
            print(f"{n:>4} {k:>3} {subsets:>9,} {threads:>8} {seconds:>9.3f} {subsets / seconds:>11,.0f} "
                  f"{base / seconds:>8.2f}x")
        assert tables[0].tobytes() == tables[1].tobytes()

    X = np.random.default_rng(60).random((60, 3))
    D = np.linalg.norm(X[:, None] - X[None, :], axis=-1)[np.triu_indices(60, 1)]
    threshold = float(np.quantile(D, 0.04))
    kept = float((D < threshold).mean())
    seconds, c = timed(lambda: kc.get_Lp_from_coord_matrix(X, threshold, 2.0, 4))
    levels = [len(level) for level in c.as_index_list()]
    print(f"Lp complex, 60 points in R^3, p = 2, sz 4, threshold {threshold:.4f} "
          f"({kept:.1%} of the pairs): {seconds:.3f} s, simplices by dimension {levels}, "
          f"{math.comb(60, 2) + math.comb(60, 3) + math.comb(60, 4):,} subsets examined")
    return 0


if __name__ == "__main__":
    sys.exit(main())
