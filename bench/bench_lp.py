"""Lp complexes at scale: the candidate builder against the Vietoris-Rips
builder and against the all-subsets scan.

Seeded uniform points in the unit cube of R^3, p = 2, sz 3 and 4, a threshold
keeping about 1% of the pairs (the quantile of a sample of pair distances).
For N = 240, 1000 and 4000: seconds of `get_Lp_from_coord_matrix` (hardware
threads) and of the builder on one thread, simplices per dimension, sets whose
value was computed against choose(N, s), seconds of `get_VR_from_coord_matrix`
on the same points and threshold, and the ratio of the two. Each time is the
fastest of a few runs when a run is short.

At N = 240 the all-subsets scan (every s-subset examined, as the builder did
before it grew candidates) runs once in full for sz 3 on one thread; for sz 4
its time is estimated: the sz 3 scan plus choose(240, 4) times the time per
subset of a random sample of 4-subsets examined exactly as the scan does. The
ratio is against the builder on one thread.

Counts and the scan need the test-only module: run with
PYTHONPATH=build/internals (make test builds it) or build/dev (make dev).
"""
import math
import os
import sys

import numpy as np

import kavrimo_cpy as kc
from _common import best_within, import_internals, silenced

internals = import_internals()

P = 2.0
SIZES = (240, 1000, 4000)
KEEP = 0.01
SAMPLE = 200_000


def threshold(X, rng):
    """The KEEP quantile of the distances of a sample of pairs."""
    n = len(X)
    i = rng.integers(0, n, 400_000)
    j = rng.integers(0, n, 400_000)
    keep = i != j
    d = np.linalg.norm(X[i[keep]] - X[j[keep]], axis=1)
    return float(np.quantile(d, KEEP))


def vr_seconds(X, t, sz):
    with silenced():  # the VR builder prints the matrix shape
        seconds, _ = best_within(lambda: kc.get_VR_from_coord_matrix(X, t, sz))
    return seconds


def main():
    if internals is None:
        print("note: _kavrimo_internals not importable; counts and the scan are left out", file=sys.stderr)
    print(f"Lp complex, uniform points in R^3, p = {P}, threshold keeping ~{KEEP:.0%} of the pairs, "
          f"{os.cpu_count()} hardware threads")
    kc.get_Lp_from_coord_matrix(np.random.default_rng(0).random((50, 3)), 0.3, P, 4)  # warm-up
    print(f"{'N':>5} {'sz':>3} {'pairs kept':>10} {'Lp ms':>9} {'Lp 1 thr ms':>11} {'VR ms':>9} {'Lp/VR':>6}  "
          f"simplices by dimension; sets examined / choose(N, s) for s = 2..sz")
    one_thread = {}
    for n in SIZES:
        rng = np.random.default_rng(n)
        X = rng.random((n, 3))
        t = threshold(X, rng)
        for sz in (3, 4):
            seconds, c = best_within(lambda: kc.get_Lp_from_coord_matrix(X, t, P, sz))
            levels = [len(level) for level in c.as_index_list()]
            vr = vr_seconds(X, t, sz)
            line = (f"{n:>5} {sz:>3} {levels[1] / math.comb(n, 2):>10.2%} {seconds * 1e3:>9.1f} ")
            if internals is not None:
                single, (lv, examined) = best_within(lambda: internals.lp_build_double(X, t, P, sz, 1, False))
                assert [len(level) for level in lv] == levels
                one_thread[(n, sz)] = single
                counts = ", ".join(f"{examined[s]:,}/{math.comb(n, s):,}" for s in range(2, sz + 1))
                line += f"{single * 1e3:>11.1f} "
            else:
                counts = ""
                line += f"{'-':>11} "
            line += f"{vr * 1e3:>9.1f} {seconds / vr:>6.1f}  {levels}; {counts}"
            print(line, flush=True)

    if internals is None:
        return 0
    n = SIZES[0]
    rng = np.random.default_rng(n)
    X = rng.random((n, 3))
    t = threshold(X, rng)
    scan3, (lv3, _) = best_within(lambda: internals.lp_build_double(X, t, P, 3, 1, True), budget=0)
    assert lv3 == kc.get_Lp_from_coord_matrix(X, t, P, 3).as_index_list()
    sample = np.sort(np.array([rng.choice(n, 4, replace=False) for _ in range(SAMPLE)], dtype=np.int32), axis=1)
    sampled, _ = best_within(lambda: internals.lp_scan_sample_double(X, t, P, sample), budget=0)
    scan4 = scan3 + sampled / SAMPLE * math.comb(n, 4)
    print(f"all-subsets scan, N = {n}, one thread: sz 3 {scan3:.2f} s (measured), "
          f"{scan3 / one_thread[(n, 3)]:,.0f}x the builder; sz 4 {scan4:.0f} s (estimated from "
          f"{SAMPLE:,} sampled 4-subsets, {sampled / SAMPLE * 1e6:.2f} us each), "
          f"{scan4 / one_thread[(n, 4)]:,.0f}x the builder")
    return 0


if __name__ == "__main__":
    sys.exit(main())
