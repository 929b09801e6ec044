"""One route from points to diagrams, run as a child process by
bench_persistence.py (also under another interpreter, for giotto-ph, which
has no wheel for this module's Python): it imports only what its route
needs, measures the call's wall time and its peak resident memory above
the size after imports and after making the points, and prints both as a
JSON line, with the pair counts and a digest of the diagram.

    python _diagram_routes.py ROUTE CLOUD N THRESHOLD MAX_DIM OUT.npz
"""
import os
import sys
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _common import reset_peak, send_json, status_kib  # noqa: E402


def cloud(name, n):
    """Seeded clouds: uniform in a unit cube, and samples of classic shapes
    (a torus in R^3, a sphere, a Klein bottle embedded in R^4) with a little
    noise."""
    rng = np.random.default_rng(2024)
    if name.startswith("cube"):
        return rng.random((n, int(name[4:])))
    u, v = rng.random(n) * 2 * np.pi, rng.random(n) * 2 * np.pi
    if name == "torus":
        X = np.column_stack([(2 + np.cos(v)) * np.cos(u), (2 + np.cos(v)) * np.sin(u), np.sin(v)])
    elif name == "sphere":
        X = rng.normal(size=(n, 3))
        X /= np.linalg.norm(X, axis=1, keepdims=True)
    elif name == "klein":
        X = np.column_stack([(2 + np.cos(v)) * np.cos(u), (2 + np.cos(v)) * np.sin(u),
                             np.sin(v) * np.cos(u / 2), np.sin(v) * np.sin(u / 2)])
    else:
        raise ValueError(name)
    return X + rng.normal(scale=0.01, size=X.shape)


def main(route, name, n, t, max_dim, out):
    X = cloud(name, n)
    if route.startswith("ours"):
        import kavrimo_cpy as kc

        call = lambda: kc.persistence_VR(X, t, max_dim, collapse=route == "ours+collapse")  # noqa: E731
    elif route == "ripser":
        import ripser

        call = lambda: ripser.ripser(X, maxdim=max_dim, thresh=t)["dgms"]  # noqa: E731
    elif route.startswith("giotto-ph"):
        from gph import ripser_parallel

        call = lambda: ripser_parallel(X, maxdim=max_dim, thresh=t, n_threads=2,  # noqa: E731
                                       collapse_edges=route == "giotto-ph+collapse")["dgms"]
    else:
        raise ValueError(route)
    reset_peak()
    base = status_kib("VmRSS")
    t0 = time.perf_counter()
    dgms = call()
    seconds = time.perf_counter() - t0
    peak = (status_kib("VmHWM") - base) / 1024
    parts = {}
    for d in range(max_dim + 1):
        pairs = np.asarray(dgms[d], dtype=np.float64).reshape(-1, 2)
        inf = np.isinf(pairs[:, 1])
        finite = pairs[~inf]
        parts[f"f{d}"] = finite[np.lexsort((finite[:, 1], finite[:, 0]))]
        parts[f"e{d}"] = np.sort(pairs[inf, 0])
    np.savez(out, **parts)
    send_json({"seconds": seconds, "peak_mib": peak, "pairs": [len(np.asarray(dgms[d])) for d in range(max_dim + 1)]})


if __name__ == "__main__":
    route, name, n, t, max_dim, out = sys.argv[1:7]
    main(route, name, int(n), float(t), int(max_dim), out)
