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

`bench_lp.py --instructions` prints instead the instructions per simplex of
the construction and of `filtration_values` under `valgrind --tool=callgrind`
(the worker threads only, one thread, one BLAS thread), for 60 seeded points
in R^3, threshold 0.5, at p = 2 and 3 with sz 4 and at p = 2 with sz 6, and
at p = 1, 1.5 and inf with sz 4 (the sum, a power other than the square, the
largest step): stable where times are noisy.
(`filtration_values` copies the values the complex kept on the calling
thread: about 0 here.)

`bench_lp.py --values` prints, for p = 1 and 2 on a few million simplices
(seeded uniform points in the unit cube of R^3, sz 4) and on a smaller
complex at sz 6, the wall and processor seconds of the construction
(hardware threads), of `filtration_values` over every level and of
`persistence()`, each the fastest of a few runs; and, with the test-only
module, those of the build plus the values of every level computed again by
the min-max search (`minmax_values`, what `filtration_values` and
`persistence()` did on every call before the construction kept the values;
the build is not timed). Run it with an older build of the module on
PYTHONPATH to compare the two on the same machine.
"""
import math
import os
import subprocess
import sys
import time

import numpy as np

import kavrimo_cpy as kc
from _common import best_within, callgrind_instructions, import_internals, silenced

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


# ---------------------------------------------------------------- instruction counts

INSTRUCTION_POINTS, INSTRUCTION_THRESHOLD = 60, 0.5


def run_stage(p, sz, stage):
    """The child of --instructions: imports only ("none"), builds ("build"),
    or builds and computes every level's filtration values ("values"); prints
    the number of simplices."""
    kc.set_num_threads(1)
    count = 0
    if stage != "none":
        X = np.random.default_rng(5).random((INSTRUCTION_POINTS, 3))
        with silenced():
            c = kc.get_Lp_from_coord_matrix(X, INSTRUCTION_THRESHOLD, p, sz)
            if stage == "values":
                for k in range(sz):
                    c.filtration_values(k)
        count = sum(c.simplices(k).shape[0] for k in range(sz))
    print(count)


def main_instructions():
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")
    print(f"Lp complex of {INSTRUCTION_POINTS} points in R^3, threshold {INSTRUCTION_THRESHOLD}, one thread: "
          "instructions per simplex under callgrind")
    print(f"{'p':>4} {'sz':>3} {'simplices':>10} {'construction':>13} {'filtration_values':>18}")
    for p, sz in ((2.0, 4), (3.0, 4), (2.0, 6), (1.0, 4), (1.5, 4), (math.inf, 4)):
        counts = {stage: callgrind_instructions([os.path.abspath(__file__), "--stage", p, sz, stage],
                                                env=env, skip_main_thread=True)
                  for stage in ("none", "build", "values")}
        simplices = int(subprocess.run([sys.executable, os.path.abspath(__file__), "--stage", str(p), str(sz), "build"],
                                       capture_output=True, text=True, check=True, env=env).stdout.split()[-1])
        build = (counts["build"] - counts["none"]) / simplices
        values = (counts["values"] - counts["build"]) / simplices
        print(f"{p:>4} {sz:>3} {simplices:>10} {build:>13,.0f} {values:>18,.0f}")
    return 0


# ---------------------------------------------------------------- kept values

# (p, points, threshold, sz): about 3 M simplices each at sz 4; a smaller
# complex at sz 6, where sets of 5 and 6 vertices are searched.
VALUE_CASES = ((1.0, 44_000, 0.1, 4), (2.0, 36_000, 0.057, 4), (1.0, 6_000, 0.12, 6), (2.0, 6_000, 0.12, 6))


def timed(fn, repeats):
    """(wall seconds, processor seconds of all threads, result): each the
    smallest of `repeats` runs (the machine is shared: processor time
    swings less than wall time)."""
    wall, cpu, out = math.inf, math.inf, None
    for _ in range(repeats):
        out = None
        t0, c0 = time.perf_counter(), time.process_time()
        out = fn()
        wall, cpu = min(wall, time.perf_counter() - t0), min(cpu, time.process_time() - c0)
    return wall, cpu, out


def main_values():
    print(f"Lp complex, uniform points in R^3, {os.cpu_count()} hardware threads: wall / processor seconds "
          "(fastest of a few runs)")
    print(f"{'p':>4} {'N':>6} {'sz':>3} {'simplices':>10} {'build':>13} {'filtration_values':>18} "
          f"{'persistence':>13} {'on demand':>13}")
    on_demand = getattr(internals, "lp_values_on_demand_double", None)
    for p, n, t, sz in VALUE_CASES:
        X = np.random.default_rng(n).random((n, 3))
        bw, bc, c = timed(lambda: kc.get_Lp_from_coord_matrix(X, t, p, sz), 2)
        simplices = sum(c.simplices(k).shape[0] for k in range(sz))
        vw, vc, _ = timed(lambda: [c.filtration_values(k) for k in range(sz)], 3)
        pw, pc, _ = timed(lambda: c.persistence(), 2)
        line = f"{p:>4} {n:>6} {sz:>3} {simplices:>10,} {bw:>6.2f}/{bc:<6.2f} {vw:>9.3f}/{vc:<8.3f} {pw:>6.2f}/{pc:<6.2f} "
        if on_demand is not None:
            # The values computed again by the min-max search, every level.
            dw, dc, _ = timed(lambda: on_demand(X, t, p, sz), 1)
            line += f"{dw:>6.2f}/{dc:<6.2f}"
        print(line, flush=True)
    return 0


if __name__ == "__main__":
    if sys.argv[1:2] == ["--values"]:
        sys.exit(main_values())
    if sys.argv[1:2] == ["--stage"]:
        run_stage(float(sys.argv[2]), int(sys.argv[3]), sys.argv[4])
        sys.exit()
    if sys.argv[1:2] == ["--instructions"]:
        sys.exit(main_instructions())
    sys.exit(main())
