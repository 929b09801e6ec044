"""Distances as a SciPy sparse matrix or a condensed vector against the dense
matrix, count_VR's limit, threshold_for, and the memory persistence needs.

Every memory figure comes from a fresh child process (bench/_common.py's
run_json): the child makes its input, resets its peak resident size (VmHWM)
and reads it again after the call; "extra peak" is that peak less the
resident size just before the call.

1. Inputs: the Vietoris-Rips complex of N points (3-D, uniform) at a
   threshold t, from the dense N x N matrix, the condensed vector (pdist) and
   a sparse CSR matrix holding only the pairs closer than 1.5 t (made by
   cKDTree, no dense matrix on the way). Printed: build time, the input's
   bytes, the complex's nbytes, the extra peak, and
   (input + extra peak) / (input + nbytes): the goal is at most 1.2 for the
   sparse input.
2. count_VR(limit=L) on a complex of far more than L simplices, against
   count_VR at the threshold whose complex has about L simplices: goal at
   most 2x.
3. threshold_for: its time against one count at its answer, and the count
   at its answer against the one asked.
4. persistence() of a built complex and persistence_VR: extra peak against
   the complex's nbytes and per simplex.

    python bench/bench_inputs.py [part ...]
"""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _common import best_of, quiet, reset_peak, run_json, send_json, status_kib  # noqa: E402

import numpy as np  # noqa: E402

import kavrimo_cpy as kc  # noqa: E402

N = 6000
T = 0.06
SZ = 4


def points(n, seed=1):
    return np.random.default_rng(seed).random((n, 3))


def make_input(form, n, t):
    from scipy.spatial import cKDTree
    from scipy.spatial.distance import pdist, squareform
    X = points(n)
    if form == "dense":
        return squareform(pdist(X))
    if form == "condensed":
        return pdist(X)
    tree = cKDTree(X)
    return tree.sparse_distance_matrix(tree, 1.5 * t, output_type="coo_matrix").tocsr()


def input_bytes(A):
    if hasattr(A, "indptr"):
        return A.data.nbytes + A.indices.nbytes + A.indptr.nbytes
    return A.nbytes


def child_build(form, n, t, sz):
    A = make_input(form, n, t)
    base = status_kib("VmRSS")
    reset_peak()
    t0 = time.perf_counter()
    c = quiet(kc.get_VR_from_dist_matrix, A, t, sz)
    seconds = time.perf_counter() - t0
    extra = (status_kib("VmHWM") - base) * 1024
    send_json(dict(seconds=seconds, input=input_bytes(A), nbytes=c.nbytes, extra=extra,
                   simplices=sum(len(c.simplices(k)) for k in range(sz))))


def child_persistence(route, n, t, max_dim):
    X = points(n, 2)
    c = None
    if route == "complex":
        c = quiet(kc.get_VR_from_coord_matrix, X, t, max_dim + 2)
    base = status_kib("VmRSS")
    reset_peak()
    t0 = time.perf_counter()
    if route == "complex":
        c.persistence(max_dim)
    else:
        kc.persistence_VR(X, t, max_dim)
    seconds = time.perf_counter() - t0
    extra = (status_kib("VmHWM") - base) * 1024
    if c is None:
        c = quiet(kc.get_VR_from_coord_matrix, X, t, max_dim + 2)
    send_json(dict(seconds=seconds, extra=extra, nbytes=c.nbytes,
                   simplices=sum(len(c.simplices(k)) for k in range(max_dim + 2))))


def inputs():
    print(f"1. inputs: N = {N} points, t = {T}, sz = {SZ} (extra peak from a fresh process)")
    print(f"   {'input':>10} {'build s':>8} {'input MB':>9} {'nbytes MB':>10} {'extra MB':>9} {'ratio':>6}")
    ref = None
    for form in ("dense", "condensed", "sparse"):
        r = run_json([__file__, "build", form, N, T, SZ])
        ratio = (r["input"] + r["extra"]) / (r["input"] + r["nbytes"])
        ref = ref or r["seconds"]
        print(f"   {form:>10} {r['seconds']:8.3f} {r['input'] / 2**20:9.1f} {r['nbytes'] / 2**20:10.1f} "
              f"{r['extra'] / 2**20:9.1f} {ratio:6.2f}   time x{r['seconds'] / ref:.2f} of dense, "
              f"{r['simplices']} simplices")


def limits():
    X = points(20000, 3)
    t_big, sz = 0.08, 5
    print("2. count_VR with a limit against counting about that many simplices "
          f"(20000 points, t = {t_big}, sz = {sz})")
    for L in (10**5, 10**6, 10**7):
        t_l = kc.threshold_for(X, L, sz)
        s_plain, counts = best_of(lambda: kc.count_VR(X, t_l, sz), 3)

        def limited():
            try:
                kc.count_VR(X, t_big, sz, limit=L)
            except OverflowError:
                return True
            return False

        s_limit, raised = best_of(limited, 3)
        print(f"   limit {L:>9}: limited {s_limit:.4f} s (raised {raised}); counting {int(counts.sum())} "
              f"simplices at t = {t_l:.5f}: {s_plain:.4f} s; ratio {s_limit / s_plain:.2f}")


def thresholds():
    print("3. threshold_for: time (against one count at its answer) and the count reached against the one asked")
    from scipy.spatial.distance import pdist
    for n, sz, dm in ((3000, 4, False), (8000, 4, False), (3000, 3, True)):
        X = points(n, 4)
        A = pdist(X) if dm else X
        for wanted in (10**4 + n, 10**5, 10**6):
            t0 = time.perf_counter()
            t = kc.threshold_for(A, wanted, sz, distance_matrix=dm)
            seconds = time.perf_counter() - t0
            one, counts = best_of(lambda: kc.count_VR(A, t, sz, distance_matrix=dm), 1)
            got = int(counts.sum())
            print(f"   {'condensed' if dm else 'points':>9} N = {n:>5} sz = {sz} asked {wanted:>8}: "
                  f"{seconds:.3f} s = {seconds / one:.1f} counts' time, reached {got} ({got / wanted:.3f}x)")


def persistence_memory():
    print("4. persistence memory: extra peak against the complex of max_dim + 2 vertices")
    for n, t, max_dim in ((3000, 0.1, 1), (6000, 0.08, 1), (1500, 0.15, 2)):
        for route in ("complex", "one_call"):
            r = run_json([__file__, "persistence", route, n, t, max_dim])
            name = "c.persistence()" if route == "complex" else "persistence_VR"
            print(f"   {name:>16} N = {n} t = {t} max_dim = {max_dim}: {r['seconds']:.3f} s, "
                  f"extra {r['extra'] / 2**20:.1f} MB = {r['extra'] / r['nbytes']:.2f} x nbytes "
                  f"({r['nbytes'] / 2**20:.1f} MB) = {r['extra'] / r['simplices']:.1f} B per simplex "
                  f"({r['simplices']} simplices)")


def main(parts):
    for part in parts:
        [inputs, limits, thresholds, persistence_memory][part - 1]()


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "build":
        child_build(sys.argv[2], int(sys.argv[3]), float(sys.argv[4]), int(sys.argv[5]))
    elif len(sys.argv) > 1 and sys.argv[1] == "persistence":
        child_persistence(sys.argv[2], int(sys.argv[3]), float(sys.argv[4]), int(sys.argv[5]))
    else:
        main([int(a) for a in sys.argv[1:]] or [1, 2, 3, 4])
