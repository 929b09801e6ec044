"""Saving complexes: pickle of a kavrimo_cpy Vietoris-Rips complex against
pickle of GUDHI's SimplexTree of the same complex (the five cases of
bench_vr.py, float64 twin). Printed per case: the pickle's size against the
bytes of the complex's level arrays (and against its nbytes, which adds the
matrix copy), GUDHI's pickle size, and the time of dumps + loads (the best of
five, in this process) for both, with their ratio.

    python bench/bench_pickle.py
"""
import os
import pickle
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _common import best_of, quiet  # noqa: E402
from bench_vr import CASES, data  # noqa: E402

import kavrimo_cpy as kc  # noqa: E402


def round_trip(obj):
    return pickle.loads(pickle.dumps(obj, protocol=pickle.HIGHEST_PROTOCOL))


def main():
    try:
        import gudhi
    except ImportError:
        print("bench_pickle: GUDHI is not installed (pip install gudhi; make bench installs it)")
        return 1
    for name, n, dim, t, sz, kind in CASES:
        A = data(n, dim, kind)
        c = quiet(kc.get_VR_from_dist_matrix if kind == "dist" else kc.get_VR_from_coord_matrix, A, t, sz)
        key = "distance_matrix" if kind == "dist" else "points"
        st = gudhi.RipsComplex(**{key: A}, max_edge_length=t).create_simplex_tree(max_dimension=sz - 1)
        total = st.num_simplices()
        ours = len(pickle.dumps(c, protocol=pickle.HIGHEST_PROTOCOL))
        theirs = len(pickle.dumps(st, protocol=pickle.HIGHEST_PROTOCOL))
        level_bytes = c.nbytes - A.nbytes
        back = round_trip(c)
        assert back.as_index_list() == c.as_index_list()
        t_ours, _ = best_of(lambda: round_trip(c), 5)
        t_theirs, _ = best_of(lambda: round_trip(st), 5)
        print(f"{name}: {total:,} simplices")
        print(f"  kavrimo_cpy pickle {ours / 2**20:8.2f} MiB = {ours / level_bytes:.3f}x the level arrays,"
              f" {ours / c.nbytes:.3f}x nbytes, {ours / total:.1f} bytes per simplex;"
              f" dumps + loads {t_ours * 1e3:8.2f} ms")
        print(f"  GUDHI pickle       {theirs / 2**20:8.2f} MiB, {theirs / total:.1f} bytes per simplex;"
              f" dumps + loads {t_theirs * 1e3:8.2f} ms: {t_theirs / t_ours:.1f}x kavrimo_cpy's time")
    return 0


if __name__ == "__main__":
    sys.exit(main())
