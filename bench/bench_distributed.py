"""The Dask runner (examples/distributed_filtrate.py) against filtrate.

The table of (N, n) = (40, 5), p = [1, 2, inf] (658,008 rows; distances of
seeded random points in the unit cube of R^3), computed by filtrate with 2
threads and by the runner on a local cluster of 2 worker processes with 1
thread each, in turns (ROUNDS times each, so a slow spell of the machine
hits both); prints every time, the best of each, and the runner's overhead
ratio (best runner time / best filtrate time). The cluster's start-up is
timed on its own and not counted.

On a machine shared with other work the wall times swing widely, so the
processor time is measured as well: for filtrate the time of this process,
for the runner the time of this process (client and scheduler) and of every
process of the cluster (nannies and workers); their ratio is the work the
runner adds, whatever else runs. Needs the `distributed` extra (and so
psutil, which it brings).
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


def cpu_seconds(processes):
    total = 0.0
    for proc in processes:
        try:
            t = proc.cpu_times()
            total += t.user + t.system
        except Exception:  # a process that has gone
            pass
    return total


def main():
    import psutil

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

    me = psutil.Process()
    cluster_processes = [me] + me.children(recursive=True)
    names = ["filtrate, 2 threads", "runner, 2 x 1 workers"]
    wall = {name: [] for name in names}
    cpu = {name: [] for name in names}
    try:
        for _ in range(ROUNDS):
            c0, t0 = cpu_seconds([me]), time.perf_counter()
            expected = kc.filtrate(A, K, EXPONENTS, 2)
            wall[names[0]].append(time.perf_counter() - t0)
            cpu[names[0]].append(cpu_seconds([me]) - c0)
            c0, t0 = cpu_seconds(cluster_processes), time.perf_counter()
            table = runner.distributed_filtrate(client, A, K, EXPONENTS, progress=False)
            wall[names[1]].append(time.perf_counter() - t0)
            cpu[names[1]].append(cpu_seconds(cluster_processes) - c0)
            assert table.tobytes() == expected.tobytes()
    finally:
        client.close()
        cluster.close()

    for name in names:
        print(f"{name:<22} wall {' '.join(f'{t:7.3f}' for t in wall[name])} s, best {min(wall[name]):7.3f} s "
              f"({rows / min(wall[name]):,.0f} rows/s); processor {' '.join(f'{t:7.3f}' for t in cpu[name])} s")
    wall_ratio = min(wall[names[1]]) / min(wall[names[0]])
    cpu_ratio = min(cpu[names[1]]) / min(cpu[names[0]])
    print(f"runner / filtrate: wall {wall_ratio:.3f} (overhead {wall_ratio - 1:+.1%}), "
          f"processor {cpu_ratio:.3f} (overhead {cpu_ratio - 1:+.1%}); tables identical")
    return 0


if __name__ == "__main__":
    sys.exit(main())
