"""Building by ranges of rows (VR_rows, Lp_rows) against the full build.

For each case the complex is built whole (get_VR_from_coord_matrix or
get_Lp_from_coord_matrix, then simplices(k) and filtration_values(k) of every
level, the arrays a piece gives) and as the pieces of 4 ranges of equal row
counts (one call each, the same thread count); the sum of the piece times
over the full time is the cost of cutting the build. The pieces, joined, are
checked against the full build. Each timing is the best of 3 runs, taken in
turns, in this one process: compare the ratios, not the seconds (the machine
is shared).

A Vietoris-Rips piece reads the neighbour lists of its rows and of the rows
they neighbour (below it), so the first ranges, whose rows have few rows
below, are cheap and the later ones dearer; an Lp piece joins its rows to
every row above them.
"""
import math
import time

import numpy as np

import kavrimo_cpy as kc
from _common import silenced

RANGES = 4
ROUNDS = 3
THREADS = 2


def vr_case(n, t, sz):
    X = np.random.default_rng(1).random((n, 3))
    return (f"VR  N={n} t={t} sz={sz}", lambda: kc.get_VR_from_coord_matrix(X, t, sz),
            lambda f, c: kc.VR_rows(X, t, sz, f, c), sz)


def lp_case(n, t, p, sz):
    X = np.random.default_rng(2).random((n, 3))
    return (f"Lp  N={n} t={t} p={p} sz={sz}", lambda: kc.get_Lp_from_coord_matrix(X, t, p, sz),
            lambda f, c: kc.Lp_rows(X, t, p, sz, f, c), sz)


CASES = [vr_case(20000, 0.06, 4), vr_case(4000, 0.15, 5), lp_case(4000, 0.1, 2.0, 4), lp_case(4000, 0.08, math.inf, 4)]


def main():
    kc.set_num_threads(THREADS)
    print(f"{RANGES} ranges of equal row counts; {THREADS} threads; best of {ROUNDS}")
    for name, build, piece, sz in CASES:
        n = int(name.split("N=")[1].split()[0])
        bounds = [n * r // RANGES for r in range(RANGES + 1)]
        full_best, piece_best = math.inf, [math.inf] * RANGES
        for _ in range(ROUNDS):
            t0 = time.perf_counter()
            with silenced():
                c = build()
            levels = [(c.simplices(k), c.filtration_values(k)) for k in range(sz)]
            full_best = min(full_best, time.perf_counter() - t0)
            pieces = []
            for r in range(RANGES):
                t0 = time.perf_counter()
                pieces.append(piece(bounds[r], bounds[r + 1] - bounds[r]))
                piece_best[r] = min(piece_best[r], time.perf_counter() - t0)
            for k, (s, v) in enumerate(levels):
                assert np.array_equal(np.concatenate([p[k][0] for p in pieces]), s)
                assert np.concatenate([p[k][1] for p in pieces]).tobytes() == v.tobytes()
        total = sum(piece_best)
        sizes = [len(s) for s, _ in levels]
        print(f"{name}: simplices per level {sizes}")
        print(f"    full build {full_best:.3f} s; pieces " + ", ".join(f"{t:.3f}" for t in piece_best) +
              f" s; sum of pieces / full = {total / full_best:.2f}")


if __name__ == "__main__":
    main()
