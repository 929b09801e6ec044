"""filtrate's table computed on a Dask cluster, block of rows by block of rows.

The table of `kavrimo_cpy.filtrate(A, n, p, threads)` has choose(N, n) rows
and len(p) float64 columns; `kavrimo_cpy.filtrate_rows(A, n, p, first, count)`
computes any run of its rows, bit for bit the same. This runner cuts the table
into blocks of rows, has the workers of a Dask cluster compute them (A and p
are sent to every worker once), and writes each block into the table as it
arrives: into memory, or into a memory-mapped .npy file for tables larger than
memory. A progress bar on standard error counts the rows done. Row r belongs
to the subset `kavrimo_cpy.subsets(N, n, r, 1)[0]`.

Needs the `distributed` extra (`pip install .[distributed]`, which brings
dask[distributed]). Every worker imports kavrimo_cpy, so on a cluster of
several machines it must be installed on each of them (the same version).

Usage:
    python examples/distributed_filtrate.py
        the demo: a seeded case on a local cluster of 2 worker processes,
        compared with filtrate; prints the outcome and exits 0 only if the
        two tables are identical (--size, --n, --p, --seed change the case).
    python examples/distributed_filtrate.py --matrix A.npy --n 5 --p 1 2 inf --out table.npy
        the table for the matrix in A.npy (N x N, or wider), written into
        table.npy; --scheduler tcp://HOST:8786 uses a running cluster instead
        of starting a local one.
"""
# Dask's own functions carry no annotations; calling them is fine here.
# mypy: disallow-untyped-calls=False
import argparse
import math
import os
import sys
import time
import uuid
from collections.abc import Iterator, Sequence
from typing import TYPE_CHECKING, Any, TextIO

import numpy as np
from numpy.typing import ArrayLike, NDArray

import kavrimo_cpy as kc

if TYPE_CHECKING:
    from dask.distributed import Client, LocalCluster

# Tables larger than this are only written into a file (out=...).
MAX_IN_MEMORY_BYTES = 2**30
# Results of one block stay below this many bytes.
MAX_BLOCK_BYTES = 8 * 2**20


def local_cluster(workers: int = 2, threads_per_worker: int = 1) -> "LocalCluster":
    """A Dask cluster of `workers` processes on this machine, reachable only
    through the loopback interface (as is the small HTTP endpoint each Dask
    server keeps), without the dashboard."""
    import logging

    from dask.distributed import LocalCluster

    return LocalCluster(n_workers=workers, threads_per_worker=threads_per_worker, processes=True,
                        host="127.0.0.1", dashboard_address=None, silence_logs=logging.ERROR)


def table_shape(N: int, n: int, P: int) -> tuple[int, ...]:
    """The shape of filtrate's table: (choose(N, n), P), or (0,) when n > N."""
    total = math.comb(N, n) if n <= N else 0
    return (total, P) if total else (0,)


def blocks(total: int, P: int, threads: int, block_rows: int | None = None) -> Iterator[tuple[int, int]]:
    """(first, count) of each block, in order. With block_rows, blocks of that
    many rows. Otherwise, as the rows still to hand out shrink, so do the
    blocks: each is 1/(2 x threads) of what remains, at most 1/(4 x threads)
    of the table (and MAX_BLOCK_BYTES of results), at least 1/(32 x threads)
    of it. A few large blocks keep the per-task cost of the cluster low, and
    the small last ones leave little time at the end where some workers are
    idle and others still busy."""
    if block_rows is not None:
        largest = smallest = block_rows
    else:
        t = max(threads, 1)
        largest = max(1, min(-(-total // (4 * t)), MAX_BLOCK_BYTES // (8 * max(P, 1))))
        smallest = max(1, min(largest, -(-total // (32 * t))))
    first = 0
    while first < total:
        rows = min(total - first, max(smallest, min(largest, -(-(total - first) // (2 * max(threads, 1))))))
        yield first, rows
        first += rows


class ProgressBar:
    """One line on standard error: a bar, the rows done, elapsed time and an
    estimate of the time left; redrawn at most ten times a second."""

    def __init__(self, total: int, stream: TextIO | None = None, width: int = 30) -> None:
        self.total, self.stream, self.width = total, stream or sys.stderr, width
        self.done, self.start, self.drawn = 0, time.perf_counter(), 0.0

    def advance(self, rows: int) -> None:
        self.done += rows
        now = time.perf_counter()
        if self.done >= self.total or now - self.drawn >= 0.1:
            self.drawn = now
            self.draw(now - self.start)

    def draw(self, elapsed: float) -> None:
        share = self.done / self.total if self.total else 1.0
        filled = int(share * self.width)
        left = f", {elapsed / share - elapsed:5.1f} s left" if 0 < share < 1 else ""
        end = "\n" if self.done >= self.total else ""
        self.stream.write(f"\r[{'#' * filled}{'.' * (self.width - filled)}] {share:6.1%} "
                          f"{self.done:,}/{self.total:,} rows, {elapsed:.1f} s{left}   {end}")
        self.stream.flush()


def distributed_filtrate(client: "Client", A: ArrayLike, n: int, p: ArrayLike, *,
                         out: "str | os.PathLike[str] | None" = None, block_rows: int | None = None,
                         task_threads: int = 1, progress: bool = True,
                         max_in_memory: int = MAX_IN_MEMORY_BYTES) -> NDArray[np.float64]:
    """filtrate(A, n, p, threads)'s table, computed by the workers of the Dask
    client `client` in blocks of rows (of `block_rows` rows, or as `blocks`
    plans them) through filtrate_rows(..., threads=task_threads).

    With out=PATH the table is written into a new .npy file at PATH and
    returned memory-mapped; otherwise it is returned as an array, and a table
    larger than max_in_memory bytes raises ValueError. Every argument error
    of filtrate raises here, before any work is sent."""
    from dask.distributed import as_completed

    if block_rows is not None and block_rows < 1:
        raise ValueError(f"block_rows must be at least 1, got {block_rows}")
    # The argument checks of filtrate, on no rows, with the arguments as
    # given: complex, object, string and other data that are not real numbers
    # raise TypeError there (a conversion to float64 first would drop
    # imaginary parts or parse strings).
    kc.filtrate_rows(A, n, p, 0, 0, 1)
    A_in = np.ascontiguousarray(A, dtype=np.float64)
    p_in = np.ascontiguousarray(p, dtype=np.float64)
    shape = table_shape(A_in.shape[0], n, p_in.shape[0])
    total, P = shape[0], (shape[1] if len(shape) == 2 else 0)
    if out is not None:
        from numpy.lib.format import open_memmap

        table: NDArray[np.float64] = open_memmap(out, mode="w+", dtype=np.float64, shape=shape)
    else:
        size = total * P * 8
        if size > max_in_memory:
            raise ValueError(f"the table has {total:,} rows of {P} float64 ({size:,} bytes), more than "
                             f"max_in_memory = {max_in_memory:,} bytes; pass out=PATH to write it into a file")
        table = np.empty(shape, dtype=np.float64)
    if total == 0 or P == 0:
        return table

    threads = sum(client.nthreads().values())
    plan = blocks(total, P, threads, block_rows)
    # Unique keys (no content hash): a later call with equal inputs must not
    # share keys with this one's data, which is released when this call ends.
    A_remote, p_remote = client.scatter([A_in, p_in], broadcast=True, hash=False)
    tag = uuid.uuid4().hex
    bar = ProgressBar(total) if progress else None

    # A function of this call, so that it travels to the workers by value
    # (the extension's own functions cannot be pickled); each worker imports
    # kavrimo_cpy itself.
    def rows_of(A: NDArray[np.float64], p: NDArray[np.float64], first: int, count: int) -> NDArray[np.float64]:
        return kc.filtrate_rows(A, n, p, first, count, task_threads)

    def submit(block: tuple[int, int]) -> Any:
        first, count = block
        future = client.submit(rows_of, A_remote, p_remote, first, count, key=f"filtrate_rows-{tag}-{first}")
        started[future] = first
        return future

    # Two blocks per worker thread in flight: each worker has its next block
    # queued while a finished one travels back, and the results waiting to be
    # written stay few, however large the table.
    started: dict[Any, int] = {}  # future -> first row of its block
    for block in plan:
        submit(block)
        if len(started) >= 2 * threads:
            break
    # On this client's event loop: as_completed otherwise follows the
    # process's default client, the last one made, and waits forever when
    # that is another client.
    queue = as_completed(list(started), loop=client.loop, with_results=True)
    try:
        for future, rows in queue:
            first = started.pop(future)
            if future.status != "finished":
                future.result()  # raises the block's failure or cancellation
            table[first:first + rows.shape[0]] = rows
            if bar:
                bar.advance(rows.shape[0])
            following = next(plan, None)
            if following is not None:
                queue.add(submit(following))
    finally:
        if started:
            client.cancel(list(started))
    if isinstance(table, np.memmap):
        table.flush()
    return table


def demo_matrix(size: int, seed: int) -> NDArray[np.float64]:
    """Distances between `size` seeded random points in the unit cube of R^3."""
    X = np.random.default_rng(seed).random((size, 3))
    return np.linalg.norm(X[:, None, :] - X[None, :, :], axis=-1)


def parse(argv: Sequence[str] | None) -> argparse.Namespace:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--matrix", help="a .npy file holding A (N x N or wider); without it, the demo runs")
    ap.add_argument("--n", type=int, default=4, help="the subset size (default 4)")
    ap.add_argument("--p", type=float, nargs="*", default=[1.0, 2.0, math.inf],
                    help="the exponents (default: 1 2 inf)")
    ap.add_argument("--out", help="the .npy file to write the table into (needed with --matrix)")
    ap.add_argument("--scheduler", metavar="ADDRESS", help="the address of a running Dask scheduler")
    ap.add_argument("--workers", type=int, default=2, help="worker processes of the local cluster (default 2)")
    ap.add_argument("--threads-per-worker", type=int, default=1, help="threads per local worker (default 1)")
    ap.add_argument("--task-threads", type=int, default=1, help="threads of each filtrate_rows call (default 1)")
    ap.add_argument("--block-rows", type=int, help="rows per block (default: shrinking blocks, see blocks())")
    ap.add_argument("--no-progress", action="store_true", help="no progress bar")
    ap.add_argument("--size", type=int, default=24, help="demo: the number of points (default 24)")
    ap.add_argument("--seed", type=int, default=2024, help="demo: the seed of the points (default 2024)")
    args = ap.parse_args(argv)
    if args.matrix and not args.out:
        ap.error("--matrix needs --out, the .npy file to write the table into")
    for name in ("n", "workers", "threads_per_worker", "task_threads", "block_rows", "size"):
        value = getattr(args, name)
        if value is not None and value < 1:
            ap.error(f"--{name.replace('_', '-')} must be at least 1, got {value}")
    return args


def load_matrix(path: str) -> NDArray[Any]:
    """The array in the .npy file at `path` (no pickled objects)."""
    try:
        return np.asarray(np.load(path, allow_pickle=False))
    except (OSError, ValueError) as e:
        raise ValueError(f"--matrix {path}: cannot read a .npy array: {e}") from None


def main(argv: Sequence[str] | None = None) -> int:
    args = parse(argv)
    # Bad input gets one line on standard error (and exit status 2), found
    # before a cluster is started.
    try:
        p = np.array(args.p, dtype=np.float64)
        A = load_matrix(args.matrix) if args.matrix else demo_matrix(args.size, args.seed)
        kc.filtrate_rows(A, args.n, p, 0, 0, 1)
    except (TypeError, ValueError) as e:
        print(f"{os.path.basename(sys.argv[0]) or 'distributed_filtrate'}: error: {e}", file=sys.stderr)
        return 2
    from dask.distributed import Client

    cluster: "LocalCluster | None" = None
    if args.scheduler:
        client = Client(args.scheduler)
    else:
        cluster = local_cluster(args.workers, args.threads_per_worker)
        client = Client(cluster)
    try:
        what = f"N = {A.shape[0]}, n = {args.n}, p = {args.p}"
        print(f"{'table' if args.matrix else 'demo'}: {what}, {sum(client.nthreads().values())} worker threads "
              f"at {client.scheduler_info()['address']}")
        t0 = time.perf_counter()
        table = distributed_filtrate(client, A, args.n, p, out=args.out, block_rows=args.block_rows,
                                     task_threads=args.task_threads, progress=not args.no_progress)
        seconds = time.perf_counter() - t0
        print(f"{table.shape[0]:,} rows in {seconds:.2f} s" + (f", written to {args.out}" if args.out else ""))
        if args.matrix:
            return 0
        expected = kc.filtrate(A, args.n, p, 2)
        same = table.shape == expected.shape and table.tobytes() == expected.tobytes()
        print("identical to filtrate" if same else "DIFFERENT from filtrate")
        return 0 if same else 1
    finally:
        client.close()
        if cluster is not None:
            cluster.close()


if __name__ == "__main__":
    sys.exit(main())
