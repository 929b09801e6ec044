"""The Dask runner (examples/distributed_filtrate.py) against filtrate.

The table of (N, n) = (40, 5), p = [1, 2, inf] (658,008 rows; distances of
seeded random points in the unit cube of R^3), computed by filtrate with 2
threads and by the runner on a local cluster of 2 worker processes with 1
thread each, in turns (ROUNDS times each, so a slow spell of the machine
hits both); prints every time, the best of each, and the runner's overhead
ratio (best runner time / best filtrate time). The cluster's start-up is
timed on its own and not counted. Needs the `distributed` extra.
"""
import importlib.util
import math
import os
import sys
import time

import numpy as np

import kavrimo_cpy as kc

N, K = 40, 5
EXPONENTS = np.array([1.0, 2.0, math.inf])
ROUNDS = 3


def load_runner():
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "examples", "distributed_filtrate.py")
    spec = importlib.util.spec_from_file_location("distributed_filtrate", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def main():
    from dask.distributed import Client

    runner = load_runner()
    X = np.random.default_rng(40).random((N, 3))
    A = np.linalg.norm(X[:, None] - X[None, :], axis=-1)
    rows = math.comb(N, K)
    print(f"(N, n) = ({N}, {K}), p = {EXPONENTS.tolist()}: {rows:,} rows; {os.cpu_count()} hardware threads")

    t0 = time.perf_counter()
    cluster = runner.local_cluster(workers=2, threads_per_worker=1)
    client = Client(cluster)
    client.run(lambda: __import__("kavrimo_cpy") and None)  # workers load the module before timing
    print(f"local cluster (2 processes x 1 thread) started in {time.perf_counter() - t0:.2f} s (not counted)")

    times = {"filtrate, 2 threads": [], "runner, 2 x 1 workers": []}
    expected = None
    try:
        for _ in range(ROUNDS):
            t0 = time.perf_counter()
            expected = kc.filtrate(A, K, EXPONENTS, 2)
            times["filtrate, 2 threads"].append(time.perf_counter() - t0)
            t0 = time.perf_counter()
            table = runner.distributed_filtrate(client, A, K, EXPONENTS, progress=False)
            times["runner, 2 x 1 workers"].append(time.perf_counter() - t0)
            assert table.tobytes() == expected.tobytes()
    finally:
        client.close()
        cluster.close()

    for name, ts in times.items():
        print(f"{name:<24} {' '.join(f'{t:7.3f}' for t in ts)} s   best {min(ts):7.3f} s "
              f"({rows / min(ts):,.0f} rows/s)")
    base, dist = (min(ts) for ts in times.values())
    print(f"runner / filtrate: {dist / base:.3f} (overhead {dist / base - 1:+.1%}); tables identical")
    return 0


if __name__ == "__main__":
    sys.exit(main())
