"""The Dask runner (kavrimo_dask.filtrate_to_zarr) against filtrate.

The tables of (N, n) = (40, 5) (658,008 rows) and (60, 5) (5,461,512
rows), p = [1, 2, inf] (distances of seeded random points in the unit cube
of R^3), computed by filtrate with 2 threads and by the runner on two local clusters: 2 worker processes with 1
thread each (the runner's default) and 1 process with 2 threads. Runs take
turns (ROUNDS times each, so a slow spell of the machine hits all of them);
prints every time, the best of each, and the overhead ratio (best runner time
/ best filtrate time). Starting a cluster is timed on its own and not counted.
The runner's workers write each block into a Zarr store in a temporary
folder (one chunk file and one marker per block); its own costs (sending the
inputs, a round trip and a chunk write per block, the completion marker, the
cluster's background work) are about fixed per block. The table read back
from the store is compared with filtrate's.

On a machine shared with other work the wall times swing widely, so the
processor time is measured as well: for filtrate the time of this process,
for the runner the time of this process (client and scheduler) and of every
process of the cluster (nannies and workers); their ratio is the work the
runner adds, whatever else runs. Needs the `dask` extra (and so psutil,
which it brings).

Then complexes into Zarr (vr_to_zarr, lp_to_zarr) against the in-memory
builds, and load_complex against pickle.loads (see complexes() below;
`python bench/bench_distributed.py complexes` runs that section alone).
"""
import math
import os
import sys
import tempfile
import time

import numpy as np

import kavrimo_cpy as kc
from _common import cpu_seconds

CASES = [(40, 5), (60, 5)]
EXPONENTS = np.array([1.0, 2.0, math.inf])
ROUNDS = 2
LAYOUTS = [(2, 1), (1, 2)]  # (worker processes, threads per worker)


def main():
    import psutil
    from dask.distributed import Client

    import kavrimo_dask as runner
    print(f"p = {EXPONENTS.tolist()}; {os.cpu_count()} hardware threads")
    me = psutil.Process()
    contenders = {"filtrate, 2 threads": None}
    clusters = []
    try:
        for workers, threads in LAYOUTS:
            t0 = time.perf_counter()
            cluster = runner.local_cluster(workers=workers, threads_per_worker=threads)
            client = Client(cluster)
            clusters.append((client, cluster))
            client.run(lambda: __import__("kavrimo_cpy") and None)  # workers load the module before timing
            print(f"local cluster of {workers} process(es) x {threads} thread(s) started in "
                  f"{time.perf_counter() - t0:.2f} s (not counted)")
            processes = [me] + [c for c in me.children(recursive=True)]
            contenders[f"runner, {workers} x {threads}"] = (client, processes)
        for N, K in CASES:
            run_case(runner, contenders, me, N, K)
    finally:
        for client, cluster in clusters:
            client.close()
            cluster.close()
    return 0


def run_case(runner, contenders, me, N, K):
    X = np.random.default_rng(N).random((N, 3))
    A = np.linalg.norm(X[:, None] - X[None, :], axis=-1)
    rows = math.comb(N, K)
    print(f"(N, n) = ({N}, {K}): {rows:,} rows")
    wall = {name: [] for name in contenders}
    cpu = {name: [] for name in contenders}
    for _ in range(ROUNDS):
        for name, setup in contenders.items():
            processes = [me] if setup is None else setup[1]
            c0, t0 = cpu_seconds(processes), time.perf_counter()
            if setup is None:
                table = kc.filtrate(A, K, EXPONENTS, 2)
                expected = table
            else:
                with tempfile.TemporaryDirectory() as folder:
                    table = runner.filtrate_to_zarr(setup[0], A, K, EXPONENTS, f"{folder}/t.zarr", progress=False)[...]
            wall[name].append(time.perf_counter() - t0)
            cpu[name].append(cpu_seconds(processes) - c0)
            assert table.tobytes() == expected.tobytes()
    names = list(contenders)
    for name in names:
        print(f"  {name:<22} wall {' '.join(f'{t:7.3f}' for t in wall[name])} s, best {min(wall[name]):7.3f} s "
              f"({rows / min(wall[name]):,.0f} rows/s); processor {' '.join(f'{t:6.2f}' for t in cpu[name])} s")
    for name in names[1:]:
        w = min(wall[name]) / min(wall[names[0]])
        c = min(cpu[name]) / min(cpu[names[0]])
        print(f"  {name} / filtrate: wall {w:.3f} (overhead {w - 1:+.1%}), "
              f"processor {c:.3f} (overhead {c - 1:+.1%})")
    print("  tables identical")


# ---- complexes: vr_to_zarr / lp_to_zarr / load_complex ----------------
# An Lp complex of >= 3 M simplices and a Vietoris-Rips complex of >= 20 M
# (seeded random points in the unit cube of R^3), each built in memory with 2
# threads and by a local cluster of two single-threaded workers into a Zarr
# store in a temporary folder (counting, then writing); wall and processor
# ratios (cluster / in memory; processor time of every process, as above).
# Then load_complex of the Vietoris-Rips store against pickle.loads of the
# same complex (protocol 5, buffers in band), best of LOAD_ROUNDS.
COMPLEX_CASES = [("Lp", 5000, 0.145, 2.0, 4), ("VR", 5000, 0.1625, None, 4)]
LOAD_ROUNDS = 3


def complexes():
    import contextlib
    import io
    import pickle

    import psutil
    from dask.distributed import Client

    import kavrimo_dask as runner
    me = psutil.Process()
    t0 = time.perf_counter()
    cluster = runner.local_cluster(workers=2, threads_per_worker=1)
    client = Client(cluster)
    client.run(lambda: __import__("kavrimo_cpy") and None)
    print(f"local cluster of 2 processes x 1 thread started in {time.perf_counter() - t0:.2f} s (not counted)")
    processes = [me] + me.children(recursive=True)
    kc.set_num_threads(2)
    try:
        with tempfile.TemporaryDirectory() as folder:
            for kind, N, threshold, p, sz in COMPLEX_CASES:
                X = np.random.default_rng(N).random((N, 3))
                c0, t0 = cpu_seconds(), time.perf_counter()
                with contextlib.redirect_stdout(io.StringIO()):
                    built = (kc.get_Lp_from_coord_matrix(X, threshold, p, sz) if kind == "Lp"
                             else kc.get_VR_from_coord_matrix(X, threshold, sz))
                wall_mem, cpu_mem = time.perf_counter() - t0, cpu_seconds() - c0
                store = f"{folder}/{kind}.zarr"
                c0, t0 = cpu_seconds(processes), time.perf_counter()
                if kind == "Lp":
                    group = runner.lp_to_zarr(client, X, threshold, p, sz, store, progress=False)
                else:
                    group = runner.vr_to_zarr(client, X, threshold, sz, store, progress=False)
                wall_run, cpu_run = time.perf_counter() - t0, cpu_seconds(processes) - c0
                record = dict(group.attrs[runner.COMPLEX_ATTRIBUTE])
                total = len(built)
                nbytes = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(store) for f in fs)
                print(f"{kind} complex, N = {N}, threshold {threshold}, p = {p}, sz = {sz}: {total:,} simplices "
                      f"{record['counts']}, {len(record['tasks'])} tasks, store {nbytes / 2**20:,.0f} MiB "
                      f"({nbytes / total:.1f} B per simplex)")
                print(f"  in memory, 2 threads   wall {wall_mem:7.2f} s, processor {cpu_mem:7.2f} s")
                print(f"  2 workers into Zarr    wall {wall_run:7.2f} s, processor {cpu_run:7.2f} s "
                      f"({wall_run / total * 1e9:,.0f} ns per simplex on 2 workers)")
                print(f"  Zarr / in memory: wall {wall_run / wall_mem:.3f}, processor {cpu_run / cpu_mem:.3f}")
                loaded = runner.load_complex(store)
                assert all(loaded.simplices(k).tobytes() == built.simplices(k).tobytes() for k in range(sz))
                if kind == "VR":
                    data = pickle.dumps(built, protocol=5)
                    loads, loading = [], []
                    for _ in range(LOAD_ROUNDS):
                        t0 = time.perf_counter()
                        again = pickle.loads(data)
                        loads.append(time.perf_counter() - t0)
                        del again
                        t0 = time.perf_counter()
                        again = runner.load_complex(store)
                        loading.append(time.perf_counter() - t0)
                        del again
                    print(f"  load_complex best {min(loading):.3f} s, pickle.loads best {min(loads):.3f} s "
                          f"({len(data) / 2**20:,.0f} MiB): ratio {min(loading) / min(loads):.3f}")
                del built, loaded, group
    finally:
        client.close()
        cluster.close()
    print("  complexes identical")
    return 0


if __name__ == "__main__":
    sys.exit(complexes() if sys.argv[1:] == ["complexes"] else main() or complexes())
