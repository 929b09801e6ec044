"""Persistence of built complexes: `persistence()` against the GUDHI route
(fill a SimplexTree from `simplices(k)` / `filtration_values(k)` with
`insert_batch`, then GUDHI's persistence) and, for Vietoris-Rips, against
ripser on the same points and threshold (ripser builds nothing and stores no
complex).

    python bench/bench_persistence.py [--full]

Seeded uniform points in the unit cube of R^3, sz 4 (simplices up to
tetrahedra), pairs of dimensions 0, 1, 2 over Z/2:
- Vietoris-Rips of 1,000 points at threshold 0.3 (about 5.5 M simplices);
- Vietoris-Rips of 400 points at threshold 0.5 (about 8 M simplices); with
  --full, 500 points (about 20 M simplices, the GUDHI route then takes
  minutes and several GB);
- Lp complexes of 2,000 points, p = 2 at threshold 0.22 (about 3.4 M
  simplices) and p = 1 at threshold 0.44 (about 3.5 M).
Then, from points to diagrams (H0-H2 over Z/2; `--points-only` runs just
this part): `persistence_VR` with and without the edge collapse against
ripser and giotto-ph (2 threads, with and without its edge collapse), on
uniform clouds (1,000 and 2,000 points in R^3, 600 in R^4) and on seeded
samples of a torus, a sphere and a Klein bottle, the largest of 15,876 points
and 80 M simplices up to tetrahedra (bench/_diagram_routes.py makes them). giotto-ph has no wheel for this Python: the bench runs it
under the interpreter named by KAVRIMO_GPH_PYTHON, or .venv-gph/bin/python
(`python3.12 -m venv .venv-gph && .venv-gph/bin/pip install giotto-ph`),
and leaves it out when neither exists. Every route runs in a fresh process,
`--rounds` times interleaved (default 3); the figures are each route's
fastest time and smallest peak above the size after imports and points.
Ratios: persistence_VR with collapse / the fastest and the smallest of the
peers (goal <= 1.0 both), without collapse / the fastest peer without
collapse (goal <= 1.0).

Each route runs in its own process. Times are wall seconds; memory is the
peak resident size above what the process held when the route started (for
the complexes: above the built complex; the high-water mark is reset there).
Ratios within one run: GUDHI route time / persistence() time (goal >= 20),
persistence() memory / GUDHI route memory (goal <= 0.15), build + persistence()
time / ripser time (goal <= 1.0). The diagrams of the three routes are compared
(finite pairs and essential births per dimension).
"""
import json
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

import kavrimo_cpy as kc
from _common import reset_peak, run_json, send_json, silenced, status_kib

HERE = os.path.abspath(__file__)


def cases(full):
    return [
        ("VR", 1000, 0.3, None),
        ("VR", 500 if full else 400, 0.5, None),
        ("Lp", 2000, 0.22, 2.0),
        ("Lp", 2000, 0.44, 1.0),
    ]


def points(n):
    return np.random.default_rng(2024).random((n, 3))


def build(kind, n, t, p):
    with silenced():  # the builders print the matrix shape
        if kind == "VR":
            return kc.get_VR_from_coord_matrix(points(n), t, 4)
        return kc.get_Lp_from_coord_matrix(points(n), t, p, 4)


def split(pairs_by_dim):
    """{dim: (sorted finite pairs, sorted essential births)}."""
    out = {}
    for dim, pairs in pairs_by_dim.items():
        pairs = np.asarray(pairs, dtype=np.float64).reshape(-1, 2)
        inf = np.isinf(pairs[:, 1])
        finite = pairs[~inf]
        finite = finite[np.lexsort((finite[:, 1], finite[:, 0]))]
        out[dim] = (finite, np.sort(pairs[inf, 0]))
    return out


def child(route, kind, n, t, p, out_path):
    """Runs one route; writes its figures (json on stdout) and its diagram."""
    result = {}
    if route == "ripser":
        import ripser

        X = points(n)
        reset_peak()
        base = status_kib("VmRSS")
        t0 = time.perf_counter()
        dgms = ripser.ripser(X, maxdim=2, thresh=t)["dgms"]
        result["seconds"] = time.perf_counter() - t0
        result["peak_mib"] = (status_kib("VmHWM") - base) / 1024
        diagram = {d: dgms[d] for d in range(3)}
    else:
        t0 = time.perf_counter()
        cplx = build(kind, n, t, p)
        result["build"] = time.perf_counter() - t0
        result["simplices"] = [len(cplx.simplices(k)) for k in range(4)]
        reset_peak()
        base = status_kib("VmRSS")
        if route == "ours":
            t0 = time.perf_counter()
            pairs = cplx.persistence()
            result["seconds"] = time.perf_counter() - t0
            diagram = dict(enumerate(pairs))
        else:
            import gudhi

            t0 = time.perf_counter()
            st = gudhi.SimplexTree()
            for k in range(4):
                st.insert_batch(cplx.simplices(k).T, cplx.filtration_values(k))
            t1 = time.perf_counter()
            pairs = st.persistence(homology_coeff_field=2)
            result["fill"] = t1 - t0
            result["seconds"] = time.perf_counter() - t0
            diagram = {d: [bd for dim, bd in pairs if dim == d] for d in range(3)}
        result["peak_mib"] = (status_kib("VmHWM") - base) / 1024
    parts = split(diagram)
    result["pairs"] = [len(parts[d][0]) + len(parts[d][1]) for d in range(3)]
    np.savez(out_path, **{f"{w}{d}": parts[d][i] for d in range(3) for i, w in enumerate("fe")})
    send_json(result)


def run(route, case, folder):
    out = os.path.join(folder, f"{route}.npz")
    return run_json([HERE, "--child", route, *case, out]), np.load(out)


def same_diagram(a, b, rtol=0.0):
    """Whether two diagrams agree (finite pairs and essential births per
    dimension); ripser and giotto-ph compute their distances in float32,
    hence rtol, and pairs are compared after rounding to float32 and sorting
    again there (two births apart in float64 can be one in float32, which
    reorders their pairs)."""
    for key in a.files:
        x, y = a[key], b[key]
        if rtol > 0:
            x, y = (np.sort(v.astype(np.float32)) if v.ndim == 1 else
                    v.astype(np.float32)[np.lexsort(v.astype(np.float32).T[::-1])] for v in (x, y))
        if x.shape != y.shape or not np.allclose(x, y, rtol=rtol, atol=0):
            return False
    return True


POINT_CASES = [
    ("cube3", 1000, 0.3),
    ("cube3", 2000, 0.2),
    ("cube4", 600, 0.45),
    ("torus", 1300, 0.6),
    ("sphere", 2600, 0.2),
    ("klein", 4000, 0.5),
    ("klein", 15876, 0.3),
]
ROUTES = ["ours+collapse", "ours", "ripser", "giotto-ph+collapse", "giotto-ph"]


def gph_python():
    """An interpreter that imports giotto-ph, or None."""
    root = os.path.dirname(os.path.dirname(HERE))
    for candidate in (os.environ.get("KAVRIMO_GPH_PYTHON"), os.path.join(root, ".venv-gph", "bin", "python")):
        if candidate and os.path.exists(candidate):
            ok = subprocess.run([candidate, "-c", "import gph"], capture_output=True).returncode == 0
            if ok:
                return candidate
    return None


def route_child(python, route, case, out):
    script = os.path.join(os.path.dirname(HERE), "_diagram_routes.py")
    proc = subprocess.run([python, script, route, *map(str, case), "2", out], capture_output=True, text=True)
    if proc.returncode != 0:
        raise RuntimeError(f"{route} failed:\n{proc.stderr}")
    return json.loads(proc.stdout.strip().splitlines()[-1])


def points_to_diagrams(rounds):
    gph = gph_python()
    routes = ROUTES if gph else ROUTES[:3]
    print(f"\nfrom points to diagrams H0-H2 (persistence_VR vs ripser, giotto-ph with 2 threads), fastest of {rounds} "
          "interleaved runs; wall seconds, MiB peak above the size after imports")
    if not gph:
        print("(giotto-ph not found: set KAVRIMO_GPH_PYTHON or make .venv-gph, see the docstring)")
    for case in POINT_CASES:
        best = {r: {"seconds": np.inf, "peak_mib": np.inf} for r in routes}
        with tempfile.TemporaryDirectory() as folder:
            for _ in range(rounds):
                for r in routes:
                    fig = route_child(gph if r.startswith("giotto") else sys.executable, r, case,
                                      os.path.join(folder, f"{r}.npz"))
                    best[r]["seconds"] = min(best[r]["seconds"], fig["seconds"])
                    best[r]["peak_mib"] = min(best[r]["peak_mib"], fig["peak_mib"])
                    best[r]["pairs"] = fig["pairs"]
            diagrams = {r: np.load(os.path.join(folder, f"{r}.npz")) for r in routes}
            same = all(same_diagram(diagrams["ours"], diagrams[r], rtol=0 if r.startswith("ours") else 1e-6)
                       for r in routes)
        name, n, t = case
        print(f"\n{name} N={n} t={t}: pairs {best['ours']['pairs']}, same diagrams (peers in float32): {same}")
        for r in routes:
            print(f"  {r:20s} {best[r]['seconds']:7.3f} s {best[r]['peak_mib']:8.1f} MiB")
        peers = [r for r in routes if not r.startswith("ours")]
        plain = [r for r in peers if not r.endswith("collapse")]
        fastest = min(best[r]["seconds"] for r in peers)
        smallest = min(best[r]["peak_mib"] for r in peers)
        fastest_plain = min(best[r]["seconds"] for r in plain)
        print(f"  with collapse / fastest peer: time {best['ours+collapse']['seconds'] / fastest:.2f}x, "
              f"memory / smallest peer {best['ours+collapse']['peak_mib'] / max(smallest, 1e-9):.2f}x (goals <= 1.0); "
              f"without collapse / fastest peer without: {best['ours']['seconds'] / fastest_plain:.2f}x (goal <= 1.0)")
        sys.stdout.flush()


def main(argv):
    if len(argv) > 1 and argv[1] == "--child":
        route, kind, n, t, p, out = argv[2:8]
        child(route, kind, int(n), float(t), None if p == "None" else float(p), out)
        return 0
    full = "--full" in argv
    rounds = int(argv[argv.index("--rounds") + 1]) if "--rounds" in argv else 3
    if "--points-only" in argv:
        points_to_diagrams(rounds)
        return 0
    print(f"persistence of complexes up to tetrahedra, pairs of dimensions 0-2 over Z/2, {os.cpu_count()} "
          "hardware threads; wall seconds, peak MiB above the start of the route")
    if not full:
        print("(the 500-point Vietoris-Rips case runs at 400 points; --full for 500)")
    for case in cases(full):
        kind, n, t, p = case
        name = f"{kind} N={n} t={t}" + (f" p={p:g}" if p else "")
        with tempfile.TemporaryDirectory() as folder:
            ours, ours_d = run("ours", case, folder)
            gudhi, gudhi_d = run("gudhi", case, folder)
            print(f"\n{name}: simplices per dimension {ours['simplices']} ({sum(ours['simplices']) / 1e6:.1f} M), "
                  f"build {ours['build']:.2f} s")
            print(f"  persistence()  {ours['seconds']:7.2f} s  {ours['peak_mib']:8.1f} MiB  pairs {ours['pairs']}")
            print(f"  GUDHI route    {gudhi['seconds']:7.2f} s  {gudhi['peak_mib']:8.1f} MiB  pairs {gudhi['pairs']}"
                  f"  (fill {gudhi['fill']:.2f} s)")
            print(f"  GUDHI route / persistence(): time {gudhi['seconds'] / ours['seconds']:.1f}x (goal >= 20), "
                  f"memory ratio persistence() / GUDHI {ours['peak_mib'] / max(gudhi['peak_mib'], 1e-9):.2f} "
                  f"(goal <= 0.15); same diagram: {same_diagram(ours_d, gudhi_d)}")
            if kind == "VR":
                rip, rip_d = run("ripser", case, folder)
                total = ours["build"] + ours["seconds"]
                print(f"  ripser         {rip['seconds']:7.2f} s  {rip['peak_mib']:8.1f} MiB  pairs {rip['pairs']}")
                print(f"  build + persistence() / ripser: time {total / rip['seconds']:.2f}x (goal <= 1.0); "
                      f"same diagram (float32 distances in ripser): {same_diagram(ours_d, rip_d, rtol=1e-6)}")
            sys.stdout.flush()
    points_to_diagrams(rounds)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
