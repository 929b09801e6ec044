"""NumPy results and the road to a persistence diagram: time and memory.

1. A Vietoris-Rips complex of about 0.8 M simplices (2,000 seeded random points
   in the unit cube of R^3, threshold 0.16, sz 4, coordinates and distance
   matrix): simplices(k) and filtration_values(k) for every level against
   as_index_list(), best of several runs in the same process; memory per
   result measured with tracemalloc (NumPy and the lists report their
   allocations to it). simplices(k) for every level is also set against
   numpy.copy of an int64 array of as many entries.
2. Points -> persistence diagram on 400 seeded points of a torus, through the
   two roads of examples/persistence.py (every dimension inserted per batch;
   edges inserted and GUDHI's expansion), against GUDHI's own RipsComplex ->
   SimplexTree -> persistence pipeline on the same points, best of several
   runs each.

Times are given as wall time and as the process's CPU time (all threads);
on a loaded machine the CPU time is the steadier figure.

    python bench/bench_numpy.py
"""
import sys
import time
import tracemalloc

import numpy as np

import kavrimo_cpy as kc
from _common import best_of, quiet


def best(call, runs=5):
    """Wall seconds: the best of `runs`."""
    return best_of(call, runs)[0]


def cpu(call, runs=5):
    """Processor seconds of this process (all threads): the best of `runs`."""
    return best_of(call, runs, time.process_time)[0]


def traced_peak(call):
    tracemalloc.start()
    tracemalloc.reset_peak()
    result = call()
    peak = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
    return result, peak


def numpy_results():
    X = np.random.default_rng(2024).random((2000, 3))
    D = np.linalg.norm(X[:, None] - X[None, :], axis=-1)
    for label, cplx in (("coordinates", quiet(kc.get_VR_from_coord_matrix, X, 0.17, 4)),
                        ("distance matrix", quiet(kc.get_VR_from_dist_matrix, D, 0.17, 4))):
        levels = range(len(cplx.as_index_list()))
        counts = [len(cplx.simplices(k)) for k in levels]
        total, entries = sum(counts), sum(c * (k + 1) for k, c in zip(levels, counts))
        t_list = best(cplx.as_index_list, 3)
        t_simplices = best(lambda: [cplx.simplices(k) for k in levels])
        t_values = best(lambda: [cplx.filtration_values(k) for k in levels])
        c_list = cpu(cplx.as_index_list, 3)
        c_simplices = cpu(lambda: [cplx.simplices(k) for k in levels])
        c_values = cpu(lambda: [cplx.filtration_values(k) for k in levels])
        _, list_bytes = traced_peak(cplx.as_index_list)
        _, simplices_bytes = traced_peak(lambda: [cplx.simplices(k) for k in levels])
        _, values_bytes = traced_peak(lambda: [cplx.filtration_values(k) for k in levels])
        print(f"{label}: {total:,} simplices {counts}, {entries:,} vertex entries")
        print(f"  {'':26}{'wall ms':>9}{'cpu ms':>9}{'x faster (wall, cpu)':>24}   memory")
        rows = (("as_index_list", t_list, c_list, f"{list_bytes / total:.1f} bytes per simplex"),
                ("simplices, all levels", t_simplices, c_simplices,
                 f"{simplices_bytes / entries:.2f} bytes per vertex entry"),
                ("filtration_values, all", t_values, c_values, f"{values_bytes / total:.2f} bytes per simplex"),
                ("both", t_simplices + t_values, c_simplices + c_values, ""))
        for name, wall, proc, memory in rows:
            print(f"  {name:26}{wall * 1e3:9.2f}{proc * 1e3:9.2f}{t_list / wall:12.1f}{c_list / proc:12.1f}   {memory}")
        # The floor for simplices(k): copying as many int64 entries with NumPy
        # (a new array, its pages touched for the first time, as ours are).
        same = np.arange(entries, dtype=np.int64)
        t_copy = best(lambda: np.copy(same), 9)
        t_simplices9 = best(lambda: [cplx.simplices(k) for k in levels], 9)
        print(f"  simplices, all levels {t_simplices9 * 1e3:.2f} ms against numpy.copy of {entries:,} int64 "
              f"{t_copy * 1e3:.2f} ms: {t_simplices9 / t_copy:.2f}x the copy's time")


def torus(n, seed=7):
    rng = np.random.default_rng(seed)
    u, v = rng.uniform(0, 2 * np.pi, (2, n))
    return np.column_stack([(2 + np.cos(v)) * np.cos(u), (2 + np.cos(v)) * np.sin(u), np.sin(v)])


def persistence_pipeline():
    import gudhi

    points = torus(400)
    threshold, sz = 1.0, 3

    def every_level():
        cplx = quiet(kc.get_VR_from_coord_matrix, points, threshold, sz)
        st = gudhi.SimplexTree()
        for k in range(sz):
            st.insert_batch(cplx.simplices(k).T, cplx.filtration_values(k))
        return st.persistence()

    def edges_and_expansion():
        cplx = quiet(kc.get_VR_from_coord_matrix, points, threshold, 2)
        st = gudhi.SimplexTree()
        for k in range(2):
            st.insert_batch(cplx.simplices(k).T, cplx.filtration_values(k))
        st.expansion(sz - 1)
        return st.persistence()

    def theirs():
        st = gudhi.RipsComplex(points=points, max_edge_length=threshold).create_simplex_tree(max_dimension=sz - 1)
        return st.persistence()

    reference = theirs()
    assert sorted(every_level()) == sorted(edges_and_expansion())
    assert len(every_level()) == len(reference)
    cplx = quiet(kc.get_VR_from_coord_matrix, points, threshold, sz)
    print(f"torus, 400 points in R^3, threshold {threshold}, sz {sz}: "
          f"{[len(cplx.simplices(k)) for k in range(sz)]} simplices, {len(reference)} persistence pairs")
    t_ref, c_ref = best(theirs, 9), cpu(theirs, 9)
    print(f"  {'':58}{'wall ms':>9}{'cpu ms':>9}   ratio to GUDHI (wall, cpu)")
    for name, road in (("kavrimo_cpy, every dimension -> SimplexTree -> persistence", every_level),
                       ("kavrimo_cpy edges -> SimplexTree, expansion -> persistence", edges_and_expansion),
                       ("GUDHI RipsComplex -> SimplexTree -> persistence", theirs)):
        wall, proc = best(road, 9), cpu(road, 9)
        print(f"  {name:58}{wall * 1e3:9.2f}{proc * 1e3:9.2f}   {wall / t_ref:6.2f}x {proc / c_ref:6.2f}x")


def main():
    numpy_results()
    try:
        persistence_pipeline()
    except ImportError:
        print("GUDHI is not installed: no persistence comparison")
    return 0


if __name__ == "__main__":
    sys.exit(main())
