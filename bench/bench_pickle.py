"""Saving complexes: pickle of a kavrimo_cpy Vietoris-Rips complex against
pickle of GUDHI's SimplexTree of the same complex (the five cases of
bench_vr.py, float64 twin). Printed per case: the pickle's size against the
bytes of the complex's level arrays (and against its nbytes, which adds the
matrix copy), GUDHI's pickle size, and the time of dumps + loads (the best of
five, in this process) for both, with their ratio.

Then the loading of a large complex (4,000 points in R^3, threshold 0.19,
sz 4: 30.4 M simplices) against building it again from the points: the time
of pickle.loads with protocol 4, protocol 5 with the arrays in the pickle
(in band) and protocol 5 with them handed over as out-of-band buffers, each
as a ratio to the construction's time (best of three, in this process), and
for reference pickle.loads of a bytes object as long as the level arrays
(the copy the pickle module itself makes of data in band).

    python bench/bench_pickle.py            # both parts
    python bench/bench_pickle.py --large    # the large complex only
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


def large_case():
    import numpy as np

    X = np.random.default_rng(2024).random((4000, 3))
    t_build, c = best_of(lambda: quiet(kc.get_VR_from_coord_matrix, X, 0.19, 4), 3)
    print(f"large complex: {len(c):,} simplices, nbytes {c.nbytes / 2**20:.1f} MiB;"
          f" construction from the points {t_build:.3f} s ({kc.get_num_threads()} threads)")
    expected = [c.simplices(k).tobytes() for k in (1, 3)]
    for label, protocol, oob in [("protocol 4", 4, False), ("protocol 5, in band", 5, False),
                                 ("protocol 5, out of band", 5, True)]:
        buffers = [] if oob else None
        t_dumps, data = best_of(lambda: pickle.dumps(c, protocol=protocol,
                                                     buffer_callback=buffers.append if oob else None), 1)
        t_loads, back = best_of(lambda: pickle.loads(data, buffers=buffers), 3)
        assert [back.simplices(k).tobytes() for k in (1, 3)] == expected
        back = None
        print(f"  {label:24s} pickle {len(data) / 2**20:8.2f} MiB, dumps {t_dumps:.3f} s,"
              f" loads {t_loads:.3f} s = {t_loads / t_build:.2f}x the construction")
        data = None
    raw = bytes(c.nbytes - X.nbytes)
    plain = pickle.dumps(raw, protocol=5)
    raw = None
    t_plain, _ = best_of(lambda: pickle.loads(plain), 3)
    print(f"  (pickle.loads of {len(plain) / 2**20:.0f} MiB of bytes alone: {t_plain:.3f} s"
          f" = {t_plain / t_build:.2f}x the construction)")


def main():
    if "--large" in sys.argv[1:]:
        large_case()
        return 0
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
    large_case()
    return 0


if __name__ == "__main__":
    sys.exit(main())
