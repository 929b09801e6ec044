"""Persistence of any filtration: `persistence_of(simplices, values)` against
GUDHI on the same input (a SimplexTree filled with `insert_batch`, then its
persistence over Z/2, the route a user with plain simplices and values takes).

    python bench/bench_any_filtration.py [--rounds R]

Inputs (seeded): the simplices up to tetrahedra of Vietoris-Rips complexes of
uniform points in the unit cube of R^3 with a lower-star filtration (each
simplex valued at the largest of a random function on its vertices: many
ties, nothing of Vietoris-Rips left), rows handed over as the complex stores
them; and a random flag filtration (each simplex valued at its
largest random edge weight plus one step per dimension). Pairs of dimensions 0 .. 2.

Each route runs in its own process, `--rounds` times interleaved (default
2); figures are each route's fastest wall time and smallest peak resident
size above what the process held once its input was made. Ratios: GUDHI time
/ persistence_of time (goal >= 1), persistence_of memory / GUDHI memory (goal
<= 1). The diagrams are compared exactly (goal: equal).
"""
import argparse
import os
import sys
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _common import reset_peak, run_json, send_json, silenced, status_kib  # noqa: E402

CASES = {
    "lower-star VR 700 pts r=0.25": (700, 0.25, "lower star"),
    "lower-star VR 1200 pts r=0.22": (1200, 0.22, "lower star"),
    "random weights VR 900 pts r=0.24": (900, 0.24, "random weights"),
}


def make_input(case):
    import kavrimo_cpy as kc

    n, r, kind = CASES[case]
    rng = np.random.default_rng(7)
    X = rng.random((n, 3))
    with silenced():
        c = kc.get_VR_from_coord_matrix(X, r, 4)
    simplices = [c.simplices(k) for k in range(4)]
    if kind == "lower star":
        f = rng.integers(0, 50, size=n).astype(np.float64)
        values = [f[s].max(axis=1) for s in simplices]
    else:
        # random integer edge weights (not distances), each simplex valued at
        # its largest edge weight plus one step per dimension
        W = rng.integers(0, 20, size=(n, n)).astype(np.float64)
        W = np.maximum(W, W.T)
        values = [np.zeros(n)]
        for k in range(1, 4):
            s = simplices[k]
            edges = [W[s[:, i], s[:, j]] for i in range(k + 1) for j in range(i + 1, k + 1)]
            values.append(np.max(edges, axis=0) + k)
    return simplices, values


def diagrams_json(diagrams):
    return [sorted(map(tuple, np.asarray(d, dtype=np.float64).tolist())) for d in diagrams]


def child(route, case):
    simplices, values = make_input(case)
    before = status_kib("VmRSS")
    reset_peak()
    t0 = time.perf_counter()
    if route == "persistence_of":
        import kavrimo_cpy as kc

        diagrams = kc.persistence_of(simplices, values, max_dim=2)
    else:
        import gudhi

        st = gudhi.SimplexTree()
        for s, v in zip(simplices, values):
            st.insert_batch(np.ascontiguousarray(s.T), v)
        st.compute_persistence(homology_coeff_field=2, persistence_dim_max=False)
        diagrams = [st.persistence_intervals_in_dimension(k).reshape(-1, 2) for k in range(3)]
    seconds = time.perf_counter() - t0
    peak = status_kib("VmHWM") - before
    send_json({"seconds": seconds, "peak_mib": peak / 1024, "simplices": sum(len(s) for s in simplices),
               "diagrams": diagrams_json(diagrams)})


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--child", nargs=2)
    args = parser.parse_args()
    if args.child:
        child(*args.child)
        return
    here = os.path.abspath(__file__)
    print(f"{'case':32} {'simplices':>10} {'ours s':>8} {'GUDHI s':>8} {'time ratio':>10} "
          f"{'ours MiB':>9} {'GUDHI MiB':>9} {'mem ratio':>9}  diagrams")
    for case in CASES:
        best = {}
        for _ in range(args.rounds):
            for route in ("persistence_of", "gudhi"):
                out = run_json([here, "--child", route, case])
                if route in best:
                    out["seconds"] = min(out["seconds"], best[route]["seconds"])
                    out["peak_mib"] = min(out["peak_mib"], best[route]["peak_mib"])
                best[route] = out
        ours, theirs = best["persistence_of"], best["gudhi"]
        same = ours["diagrams"] == theirs["diagrams"]
        print(f"{case:32} {ours['simplices']:>10} {ours['seconds']:8.3f} {theirs['seconds']:8.3f} "
              f"{theirs['seconds'] / ours['seconds']:10.1f} {ours['peak_mib']:9.1f} {theirs['peak_mib']:9.1f} "
              f"{ours['peak_mib'] / max(theirs['peak_mib'], 1e-9):9.2f}  {'equal' if same else 'DIFFERENT'}",
              flush=True)
        if not same:
            sys.exit("the diagrams differ from GUDHI's")


if __name__ == "__main__":
    main()
