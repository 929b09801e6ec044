"""filtrate's table computed on a Dask cluster and written into a Zarr array
by the workers themselves.

The table of `kavrimo_cpy.filtrate(A, n, p, threads)` has choose(N, n) rows
and len(p) float64 columns; `kavrimo_cpy.filtrate_rows` computes any run of
its rows, bit for bit the same. `filtrate_to_zarr` cuts the table into blocks
of rows, one Zarr chunk each; every block is a task that a worker computes
with filtrate_rows and writes straight into the array at `store` (a local
path, or any path or URL Zarr accepts, on storage that every worker reaches),
so that only the row counts travel back to the client. A block's marker is
written after its rows, and the completion marker after every block: a table
stopped early says so (`is_complete`), and a run with the same arguments
computes only the blocks still missing.

Layout of the store: a Zarr group whose array "table" holds the table (shape
(choose(N, n), len(p)), or (0,) when n > N, as filtrate), whose array "done"
holds one flag per block, and whose attribute "kavrimo_filtrate" records the
arguments (N, n, p, a hash of A, the block size) and "complete".

Needs the `dask` extra (`pip install kavrimo_cpy[dask]`: dask[distributed]
and zarr). Every worker imports kavrimo_cpy and kavrimo_dask, so on a cluster
of several machines the package (the same version) is installed on each.
Command line: `kavrimo-filtrate` (or `python -m kavrimo_dask`), see main().
"""
# Dask's own functions carry no annotations; calling them is fine here.
# mypy: disallow-untyped-calls=False
from __future__ import annotations

import argparse
import contextlib
import hashlib
import math
import signal
import sys
import threading
import time
import uuid
from collections.abc import Callable, Iterator, Sequence
from typing import TYPE_CHECKING, Any, TextIO, cast

import numpy as np
from numpy.typing import ArrayLike, NDArray

import kavrimo_cpy as kc

if TYPE_CHECKING:
    import zarr
    from dask.distributed import Client, LocalCluster

__all__ = ["filtrate_to_zarr", "is_complete", "connect", "SchedulerUnreachable", "local_cluster",
           "default_block_rows", "main"]

# A block takes about this many seconds of one worker thread (timed on a
# sample of rows before the run): the first progress report comes within
# seconds, while the cluster's cost per block (a task round trip, a chunk and
# a marker written, a few ms) stays a small share of it.
BLOCK_SECONDS = 1.0
# A block's results stay below this many bytes.
MAX_BLOCK_BYTES = 8 * 2**20
# Seconds within which a scheduler must answer.
CONNECT_TIMEOUT = 5.0
ATTRIBUTE = "kavrimo_filtrate"


def local_cluster(workers: int = 2, threads_per_worker: int = 1) -> LocalCluster:
    """A Dask cluster of `workers` processes on this machine, reachable only
    through the loopback interface, without the dashboard."""
    import logging

    from dask.distributed import LocalCluster

    # The scheduler serves a few HTTP routes even without the dashboard, by
    # default on port 8787 of every interface (with a warning when another
    # cluster holds it): here on a free port of the loopback interface.
    return LocalCluster(n_workers=workers, threads_per_worker=threads_per_worker, processes=True,
                        host="127.0.0.1", dashboard_address=None, silence_logs=logging.ERROR,
                        scheduler_kwargs={"dashboard_address": "127.0.0.1:0"})


class SchedulerUnreachable(ConnectionError):
    """No Dask scheduler answered at the address given (the message names it
    and says what happened instead)."""


def _check_timeout(timeout: float) -> float:
    if isinstance(timeout, bool) or not isinstance(timeout, (int, float, np.integer, np.floating)):
        raise TypeError(f"connect_timeout must be a number of seconds, got {type(timeout).__name__}")
    if not 0 < timeout < math.inf:
        raise ValueError(f"connect_timeout must be a finite number of seconds above 0, got {timeout}")
    return float(timeout)


def _endpoint(address: str) -> tuple[str, str, int]:
    """(scheme, host, port) of a scheduler address such as tcp://HOST:PORT
    (tcp when no scheme is given; no host or port for transports other than
    tcp and tls); ValueError naming the address otherwise."""
    from distributed.comm.addressing import parse_address, parse_host_port

    if not isinstance(address, str):
        raise TypeError(f"the scheduler address must be a string, got {type(address).__name__}")
    try:
        scheme, location = parse_address(address)
        if scheme not in ("tcp", "tls"):
            return scheme, "", 0
        host, port = parse_host_port(location)
    except ValueError as error:
        raise ValueError(f"{address!r} is not a scheduler address such as tcp://HOST:8786 ({error})") from None
    return scheme, host, int(port)


# A Dask scheduler greets every new connection with its handshake message:
# an 8-byte length, then the message, which starts with its number of frames.
# Its handshake is small, so a larger length (an HTTP reply read as one is
# about 5e18) means some other server answered.
GREETING_MAX_BYTES = 2**20


def _probe(scheme: str, host: str, port: int, address: str, timeout: float) -> None:
    """Connects to host:port within `timeout` seconds and, for
    plain TCP, waits for the scheduler's greeting and checks that it looks
    like one, so that distributed is handed only an address where a scheduler
    listens. SchedulerUnreachable naming the address and what went wrong."""
    import socket
    import struct

    deadline = time.monotonic() + timeout

    def refuse(reason: str) -> SchedulerUnreachable:
        return SchedulerUnreachable(f"no Dask scheduler answered at {address!r} within {timeout:g} s ({reason})")

    def left() -> float:
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            raise TimeoutError
        return remaining

    def receive(sock: socket.socket, size: int) -> bytes:
        data = b""
        while len(data) < size:
            sock.settimeout(left())
            chunk = sock.recv(size - len(data))
            if not chunk:
                raise refuse("the connection was closed before the Dask handshake arrived")
            data += chunk
        return data

    try:
        with socket.create_connection((host, port), timeout=left()) as sock:
            if scheme == "tls":
                return  # the TLS handshake comes first, and distributed makes it
            try:
                (length,) = struct.unpack("Q", receive(sock, 8))
                if not 8 <= length <= GREETING_MAX_BYTES:
                    raise refuse("the server there answered with something other than a Dask handshake")
                (frames,) = struct.unpack("Q", receive(sock, 8))
                if not 1 <= frames <= 64:
                    raise refuse("the server there answered with something other than a Dask handshake")
            except TimeoutError:
                raise refuse("the connection was accepted, but no Dask handshake came") from None
    except SchedulerUnreachable:
        raise
    except TimeoutError:
        raise refuse("no connection was established") from None
    except OSError as error:
        raise refuse(error.strerror or str(error) or type(error).__name__) from None


def connect(address: str, timeout: float = CONNECT_TIMEOUT) -> Client:
    """A client of the Dask scheduler at `address`, connected and through its
    handshake within about `timeout` seconds. SchedulerUnreachable (a
    ConnectionError) with a one-line message naming the address when no
    scheduler answers there in time
    (refused, silent, another kind of server, a TLS mismatch), ValueError for
    an address that is not one."""
    from dask.distributed import Client

    timeout = _check_timeout(timeout)
    deadline = time.monotonic() + timeout
    scheme, host, port = _endpoint(address)
    if scheme in ("tcp", "tls"):
        _probe(scheme, host, port, address, timeout)
    # A scheduler answers the probe at once; the client gets what is left of
    # the deadline (at least a second, in case the probe took most of it).
    remaining = max(deadline - time.monotonic(), min(timeout, 1.0))
    try:
        return Client(address, timeout=remaining)
    except Exception as error:  # whatever distributed raises, it did not reach a scheduler
        text = str(error).strip()
        reason = text.splitlines()[0] if text else type(error).__name__
        raise SchedulerUnreachable(f"no Dask scheduler answered at {address!r} within {timeout:g} s "
                              f"({reason})") from None


def default_block_rows(total: int, P: int, threads: int, seconds_per_row: float = 0.0) -> int:
    """Rows per block: about BLOCK_SECONDS of work at seconds_per_row (when
    known), at most a 16th of each worker thread's share of the table (so that
    the blocks balance) and MAX_BLOCK_BYTES of results, at least 1."""
    share = -(-total // (16 * max(threads, 1)))
    rows = min(share, MAX_BLOCK_BYTES // (8 * max(P, 1)))
    if seconds_per_row > 0:
        rows = min(rows, int(BLOCK_SECONDS / seconds_per_row))
    return max(1, rows)


def seconds_per_row(A: NDArray[np.float64], n: int, p: NDArray[np.float64], total: int) -> float:
    """The time filtrate_rows takes per row on one thread, from rows in the
    middle of the table (a run of at least 0.02 s, or the whole table)."""
    count = 16
    while True:
        first = max(0, total // 2 - count // 2)
        t0 = time.perf_counter()
        rows = len(kc.filtrate_rows(A, n, p, first, count, 1))
        elapsed = time.perf_counter() - t0
        if elapsed >= 0.02 or rows < count:
            return elapsed / max(rows, 1)
        count *= 4


def blocks(total: int, block_rows: int) -> Iterator[tuple[int, int, int]]:
    """(index, first row, rows) of each block."""
    for index, first in enumerate(range(0, total, block_rows)):
        yield index, first, min(block_rows, total - first)


def _real_array(name: str, value: ArrayLike, ndim: int) -> NDArray[np.float64]:
    """`value` as a contiguous float64 array, refused as filtrate refuses it:
    TypeError for data that are not real numbers, naming the argument."""
    array = np.asarray(value)
    if array.dtype.kind not in "biuf":
        raise TypeError(f"{name} must hold real numbers (bool, integer or floating-point values), "
                        f"got dtype {array.dtype}")
    if array.ndim != ndim:
        shape = "two-dimensional matrix" if ndim == 2 else "one-dimensional array"
        raise ValueError(f"{name} must be a {shape}, got an array with {array.ndim} dimension(s)")
    return np.ascontiguousarray(array, dtype=np.float64)


def _check(A: ArrayLike, n: int, p: ArrayLike, block_rows: int | None,
           task_threads: int) -> tuple[NDArray[np.float64], NDArray[np.float64]]:
    A_in, p_in = _real_array("A", A, 2), _real_array("p", p, 1)
    for name, value in (("n", n), ("task_threads", task_threads), ("block_rows", block_rows)):
        if value is not None and (not isinstance(value, (int, np.integer)) or isinstance(value, bool)):
            raise TypeError(f"{name} must be an integer, got {type(value).__name__}")
    if block_rows is not None and block_rows < 1:
        raise ValueError(f"block_rows must be at least 1, got {block_rows}")
    try:  # every other argument check of filtrate, on no rows
        kc.filtrate_rows(A_in, int(n), p_in, 0, 0, int(task_threads))
    except ValueError as error:
        raise ValueError(str(error).removeprefix("filtrate_rows: ")) from None
    return A_in, p_in


def _arguments(A: NDArray[np.float64], n: int, p: NDArray[np.float64]) -> dict[str, Any]:
    """What identifies a table: the rows of A that filtrate reads, n and p."""
    N = A.shape[0]
    digest = hashlib.sha256(np.ascontiguousarray(A[:, :N]).tobytes()).hexdigest()
    return {"N": int(N), "n": int(n), "p": [float(q) for q in p], "A_sha256": digest}


def is_complete(store: Any) -> bool:
    """Whether the table at `store` was written to its end (False for a table
    stopped early, or for no table)."""
    import zarr

    try:
        group = zarr.open_group(store, mode="r")
    except (FileNotFoundError, zarr.errors.GroupNotFoundError):
        return False
    return bool(dict(group.attrs.get(ATTRIBUTE, {})).get("complete", False))  # type: ignore[arg-type]


# The open arrays of each worker process, by store and table id (a new id for
# each table made, so a store written anew is opened anew): a worker opens
# each table once, not once per block.
_open_arrays: dict[tuple[str, str], tuple[Any, Any]] = {}
_open_lock = threading.Lock()


def _arrays(store: str, table_id: str) -> tuple[zarr.Array[Any], zarr.Array[Any]]:
    import zarr

    with _open_lock:
        if (store, table_id) not in _open_arrays:
            group = zarr.open_group(store, mode="r+")
            _open_arrays[store, table_id] = (group["table"], group["done"])
        return _open_arrays[store, table_id]


def _write_block(store: str, table_id: str, A: NDArray[np.float64], n: int, p: NDArray[np.float64], index: int,
                 first: int, count: int, threads: int) -> int:
    """On a worker: computes rows first .. first + count - 1, writes them into
    the table (one whole chunk), then the block's marker; returns count."""
    table, done = _arrays(store, table_id)
    table[first:first + count] = kc.filtrate_rows(A, n, p, first, count, threads)
    done[index] = 1
    return count


class ProgressBar:
    """One line on a stream (standard error): a bar, the rows done, elapsed
    time and an estimate of the time left; redrawn at most ten times a second."""

    def __init__(self, total: int, already: int = 0, stream: TextIO | None = None, width: int = 30) -> None:
        self.total, self.stream, self.width = total, stream or sys.stderr, width
        self.done, self.already, self.start, self.drawn = already, already, time.perf_counter(), 0.0
        self.open_line = False

    def advance(self, rows: int) -> None:
        self.done += rows
        now = time.perf_counter()
        if self.done >= self.total or now - self.drawn >= 0.1:
            self.drawn = now
            self.draw(now - self.start)

    def draw(self, elapsed: float) -> None:
        share = self.done / self.total if self.total else 1.0
        filled = int(share * self.width)
        new = self.done - self.already
        left = f", {elapsed * (self.total - self.done) / new:5.1f} s left" if new and self.done < self.total else ""
        end = "\n" if self.done >= self.total else ""
        # Marked open before the write: a signal handler that raises during
        # it (Ctrl-C) leaves the line to close().
        self.open_line = True
        self.stream.write(f"\r[{'#' * filled}{'.' * (self.width - filled)}] {share:6.1%} "
                          f"{self.done:,}/{self.total:,} rows, {elapsed:.1f} s{left}   {end}")
        self.stream.flush()
        self.open_line = not end

    def close(self) -> None:
        """Ends the bar's line if a stopped run left it open, so that what
        follows starts on a line of its own."""
        if self.open_line:
            self.stream.write("\n")
            self.stream.flush()
            self.open_line = False


def filtrate_to_zarr(client: Client | str, A: ArrayLike, n: int, p: ArrayLike, store: Any, *,
                     block_rows: int | None = None, task_threads: int = 1, progress: bool = True,
                     overwrite: bool = False, connect_timeout: float = CONNECT_TIMEOUT) -> zarr.Array[Any]:
    """filtrate(A, n, p, threads)'s table, computed by the workers of the Dask
    client `client` in blocks of `block_rows` rows (default_block_rows when
    None) through filtrate_rows(..., threads=task_threads), and written by
    them into the array "table" of the Zarr group at `store`, which is
    returned (read it with `[...]` or `np.asarray`).

    `client` may also be a scheduler's address (such as "tcp://HOST:8786"):
    the call then connects with connect() within `connect_timeout` seconds
    (SchedulerUnreachable, a ConnectionError naming the address, when no
    scheduler answers there) and closes its client at the end.

    A store that holds the unfinished table of the same A, n and p is resumed:
    only its missing blocks are computed (in its own block size); a complete
    one is returned as it is. A store holding anything else raises
    FileExistsError, unless overwrite=True. The arguments are checked as
    filtrate checks them (TypeError, ValueError), before anything is written
    or sent."""
    import zarr
    from dask.distributed import as_completed

    A_in, p_in = _check(A, n, p, block_rows, task_threads)
    if isinstance(client, str):
        with connect(client, connect_timeout) as own_client:
            return filtrate_to_zarr(own_client, A_in, n, p_in, store, block_rows=block_rows,
                                    task_threads=task_threads, progress=progress, overwrite=overwrite)
    _check_timeout(connect_timeout)
    total = math.comb(A_in.shape[0], n) if n <= A_in.shape[0] else 0
    P = len(p_in)
    shape = (total, P) if total else (0,)
    arguments = _arguments(A_in, n, p_in)
    store_name = str(store)

    group = None if overwrite else _existing_group(store_name)
    if group is not None:
        recorded = dict(group.attrs.get(ATTRIBUTE, {}))  # type: ignore[arg-type]
        if {k: recorded.get(k) for k in arguments} != arguments:
            raise FileExistsError(f"{store_name} holds another table (other A, n or p); pass overwrite=True "
                                  "or another store")
        if block_rows is not None and block_rows != recorded["block_rows"]:
            raise ValueError(f"{store_name} holds an unfinished table in blocks of {recorded['block_rows']} "
                             f"rows; resume it with that block size (or block_rows=None)")
        rows_per_block = int(recorded["block_rows"])  # type: ignore[arg-type]
        table = cast("zarr.Array[Any]", group["table"])
        if recorded.get("complete"):
            return table
        finished = np.asarray(group["done"][...]).astype(bool)  # type: ignore[index]
    else:
        threads = sum(client.nthreads().values())
        rows_per_block = block_rows or default_block_rows(
            total, P, threads, seconds_per_row(A_in, n, p_in, total) if total and P else 0.0)
        nblocks = -(-total // rows_per_block) if P else 0
        # The record first, the arrays after it: a run stopped in between
        # leaves a record without its arrays, which the next run makes anew
        # (see _existing_group).
        group = zarr.open_group(store_name, mode="w")
        group.attrs[ATTRIBUTE] = {**arguments, "block_rows": rows_per_block, "table_id": uuid.uuid4().hex,
                                  "complete": False}
        table = group.create_array("table", shape=shape, dtype="float64", compressors=None, fill_value=0.0,
                                   chunks=(rows_per_block, max(P, 1)) if total else (1,))
        group.create_array("done", shape=(nblocks,), chunks=(1,), dtype="uint8", fill_value=0,
                           compressors=None)
        finished = np.zeros(nblocks, dtype=bool)

    todo = [b for b in blocks(total, rows_per_block) if P and not finished[b[0]]]
    if todo:
        _run_blocks(client, store_name, str(dict(group.attrs[ATTRIBUTE])["table_id"]),  # type: ignore[arg-type]
                    A_in, n, p_in, todo, task_threads,
                    ProgressBar(total, total - sum(c for _, _, c in todo)) if progress else None, as_completed)
    group.attrs[ATTRIBUTE] = {**dict(group.attrs[ATTRIBUTE]), "complete": True}  # type: ignore[arg-type]
    return table


def _existing_group(store: str) -> zarr.Group | None:
    import zarr

    try:
        group = zarr.open_group(store, mode="r+")
    except (FileNotFoundError, zarr.errors.GroupNotFoundError):
        return None
    members = set(group.keys())
    if ATTRIBUTE not in group.attrs:
        if not members and not dict(group.attrs):
            return None  # an empty group: a run stopped as it made the store, or made by hand
        raise FileExistsError(f"{store} holds something other than a table of filtrate_to_zarr; pass "
                              "overwrite=True or another store")
    if not {"table", "done"} <= members:
        return None  # a run stopped before it made both arrays: nothing computed yet
    return group


def _blocks_written(group: zarr.Group | None) -> tuple[int, int]:
    """(blocks written, blocks) of the table in `group`."""
    if group is None:
        return 0, 0
    done = np.asarray(group["done"][...])  # type: ignore[index]
    return int(done.sum()), int(done.shape[0])


def _run_blocks(client: Client, store: str, table_id: str, A: NDArray[np.float64], n: int, p: NDArray[np.float64],
                todo: list[tuple[int, int, int]], task_threads: int, bar: ProgressBar | None,
                as_completed: Any) -> None:
    # Two blocks per worker thread in flight: each worker has its next block
    # queued, and the scheduler holds few tasks however large the table.
    threads = sum(client.nthreads().values())
    A_remote, p_remote = client.scatter([A, p], broadcast=True, hash=False)
    pending = iter(todo)
    running: list[Any] = []
    tag = uuid.uuid4().hex  # keys of this run only: another run's data are never taken for it

    def submit(block: tuple[int, int, int]) -> Any:
        index, first, count = block
        return client.submit(_write_block, store, table_id, A_remote, n, p_remote, index, first, count, task_threads,
                             key=f"filtrate_block-{tag}-{index}")

    for block in pending:
        running.append(submit(block))
        if len(running) >= 2 * threads:
            break
    # On this client's event loop: as_completed otherwise follows the
    # process's default client, the last one made.
    queue = as_completed(running, loop=client.loop, with_results=True)
    address = getattr(client.scheduler, "address", "the scheduler")
    try:
        # Polled rather than iterated: a client that lost its scheduler
        # closes (after trying to reconnect within its timeout) and its
        # blocks then never finish, nor are they ever reported.
        while not queue.is_empty():
            if not queue.has_ready():
                if client.status in ("closing", "closed"):
                    raise ConnectionError(f"{address}: the connection was closed")
                time.sleep(0.02)
                continue
            for future, count in queue.next_batch(block=False):
                running.remove(future)
                if future.status != "finished":  # cancelled: by the scheduler, or as the client closed
                    raise ConnectionError(f"{address}: the run's blocks were {future.status}")
                if bar is not None:
                    bar.advance(count)
                following = next(pending, None)
                if following is not None:
                    nxt = submit(following)
                    running.append(nxt)
                    queue.add(nxt)
    finally:
        if bar is not None:
            bar.close()
        if running:
            client.cancel(running)


def _seconds(text: str) -> float:
    """A --connect-timeout value: a finite number of seconds above 0."""
    try:
        return _check_timeout(float(text))
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected a number of seconds above 0, got {text!r}") from None


def _parse(argv: Sequence[str] | None) -> argparse.Namespace:
    ap = argparse.ArgumentParser(prog="kavrimo-filtrate", description=(
        "filtrate's table of the matrix in a .npy file, computed on a Dask cluster and written by its "
        "workers into a Zarr store; a rerun with the same arguments resumes an unfinished table. "
        "Exit status: 0 done, 1 the scheduler was not reached or lost, 2 bad arguments or input, "
        "130 / 143 stopped by SIGINT (Ctrl-C) / SIGTERM."))
    ap.add_argument("--matrix", required=True, help="a .npy file holding A (N x N, or wider)")
    ap.add_argument("--n", type=int, required=True, help="the subset size")
    ap.add_argument("--p", type=float, nargs="+", default=[1.0, 2.0, math.inf],
                    help="the exponents (default: 1 2 inf)")
    ap.add_argument("--out", required=True, help="the Zarr store to write (a path, or a URL Zarr accepts)")
    ap.add_argument("--scheduler", metavar="ADDRESS", help="the address of a running Dask scheduler "
                    "(default: a local cluster)")
    ap.add_argument("--connect-timeout", type=_seconds, default=CONNECT_TIMEOUT, metavar="SECONDS",
                    help=f"seconds within which the scheduler must answer (default {CONNECT_TIMEOUT:g})")
    ap.add_argument("--workers", type=int, default=2, help="worker processes of the local cluster (default 2)")
    ap.add_argument("--threads-per-worker", type=int, default=1, help="threads per local worker (default 1)")
    ap.add_argument("--task-threads", type=int, default=1, help="threads of each filtrate_rows call (default 1)")
    ap.add_argument("--block-rows", type=int, help="rows per block (default: see default_block_rows)")
    ap.add_argument("--overwrite", action="store_true", help="replace whatever the store holds")
    ap.add_argument("--no-progress", action="store_true", help="no progress bar")
    return ap.parse_args(argv)


class _Stopped(KeyboardInterrupt):
    """SIGINT or SIGTERM arrived: raised in the main thread by the command's
    handler (a KeyboardInterrupt, so that a native call stops as on Ctrl-C)."""

    def __init__(self, signum: int) -> None:
        super().__init__(signum)
        self.signum = signum


STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM)


class _StopSignals:
    """While in use (a with block), SIGINT and SIGTERM raise _Stopped in the
    main thread, until `quiet` is set: from then on they are only recorded in
    `seen`, so that a clean-up runs to its end. The former handlers come back
    after the block. Outside the main thread (main() called from another
    thread) nothing is installed."""

    def __init__(self) -> None:
        self.quiet, self.seen, self.former = False, list[int](), dict[int, Any]()

    def handler(self, signum: int, frame: Any) -> None:
        self.seen.append(signum)
        if not self.quiet:
            raise _Stopped(signum)

    def __enter__(self) -> _StopSignals:
        if threading.current_thread() is threading.main_thread():
            self.former = {s: signal.signal(s, self.handler) for s in STOP_SIGNALS}
        return self

    def __exit__(self, *exc: object) -> None:
        for s, h in self.former.items():
            signal.signal(s, h)


@contextlib.contextmanager
def _signals_ignored() -> Iterator[None]:
    """Ignores SIGINT and SIGTERM while the block runs. The worker processes
    of a local cluster started in the block inherit the ignoring (it outlasts
    exec, where a handler or a blocked mask would not): a Ctrl-C meant for the
    command thus never reaches them (each would print a traceback), and the
    command stops them itself. A signal that comes during the block is lost:
    the block only starts the cluster, a second or two."""
    if threading.current_thread() is not threading.main_thread():
        yield
        return
    former = {s: signal.signal(s, signal.SIG_IGN) for s in STOP_SIGNALS}
    try:
        yield
    finally:
        for s, h in former.items():
            signal.signal(s, h)


@contextlib.contextmanager
def _quiet_logs() -> Iterator[None]:
    """No log records of this process while the block runs: the command's
    own one-line messages say what went wrong (Dask logs its connection
    failures with tracebacks)."""
    import logging

    former = logging.root.manager.disable
    logging.disable(logging.CRITICAL)
    try:
        yield
    finally:
        logging.disable(former)


def _stopped_line(out: str, signum: int) -> str:
    name = signal.Signals(signum).name
    try:
        written, total = _blocks_written(_existing_group(out))
    except (OSError, ValueError, FileExistsError, KeyError):
        written, total = 0, 0
    if total:
        return (f"kavrimo-filtrate: stopped by {name}: {written} of {total} blocks are written to {out}; "
                "the same command resumes the run")
    return f"kavrimo-filtrate: stopped by {name} before any block was written; the same command starts the run"


def main(argv: Sequence[str] | None = None) -> int:
    """The command line. Bad arguments or input end it with one line on
    standard error and exit status 2; a scheduler that cannot be reached or is
    lost, with one line and status 1; SIGINT (Ctrl-C) or SIGTERM cancel the
    workers' tasks, close the local cluster and end it with one line saying
    how many blocks are written, status 128 + the signal's number (130,
    143). The same command then resumes the table."""
    args = _parse(argv)

    def fail(message: str, status: int = 2) -> int:
        print(f"kavrimo-filtrate: error: {message}", file=sys.stderr)
        return status

    client: Client | None = None
    cluster: LocalCluster | None = None
    with _StopSignals() as signals, _quiet_logs():
        try:
            try:
                A = np.load(args.matrix, allow_pickle=False)
                A_in, p_in = _check(A, args.n, np.array(args.p), args.block_rows, args.task_threads)
            except (OSError, ValueError, TypeError) as error:
                return fail(str(error))
            from dask.distributed import Client

            try:
                if args.scheduler:
                    client = connect(args.scheduler, args.connect_timeout)
                else:
                    with _signals_ignored():
                        cluster = local_cluster(args.workers, args.threads_per_worker)
                        client = Client(cluster, timeout=args.connect_timeout)
                return _run(args, client, A_in, p_in, fail)
            except ConnectionError as error:
                return fail(str(error), 1)
            except ValueError as error:  # a scheduler address that is not one
                return fail(str(error))
            finally:
                signals.quiet = True
                _close(client, cluster)
        except _Stopped as stop:
            # (raised anywhere before the clean-up above started; the running
            # blocks were cancelled on the way out of filtrate_to_zarr)
            signals.quiet = True
            _close(client, cluster)
            print(_stopped_line(args.out, stop.signum), file=sys.stderr)
            return 128 + stop.signum


def _close(client: Client | None, cluster: LocalCluster | None) -> None:
    """Closes the client, then the local cluster (whose nannies stop their
    worker processes); closing twice does nothing more."""
    if client is not None:
        client.close()
    if cluster is not None:
        cluster.close()


def _run(args: argparse.Namespace, client: Client, A: NDArray[np.float64], p: NDArray[np.float64],
         fail: Callable[..., int]) -> int:
    from distributed.comm.core import CommClosedError

    try:
        resumed = _existing_group(args.out) if not args.overwrite else None
        before = _blocks_written(resumed)[0] if resumed is not None else 0
        t0 = time.perf_counter()
        table = filtrate_to_zarr(client, A, args.n, p, args.out, block_rows=args.block_rows,
                                 task_threads=args.task_threads, progress=not args.no_progress,
                                 overwrite=args.overwrite)
        blocks_total = _blocks_written(_existing_group(args.out))[1]
        note = f", {before} of {blocks_total} blocks were already written" if resumed is not None else ""
        print(f"{table.shape[0]:,} rows in {time.perf_counter() - t0:.2f} s, written to {args.out}{note}")
        return 0
    except (FileExistsError, ValueError, TypeError) as error:
        return fail(str(error))
    except Exception as error:  # the scheduler lost, or a block that failed on a worker
        try:
            written, total = _blocks_written(_existing_group(args.out))
        except Exception:
            written = total = 0
        text = str(error).strip()
        what = "lost the Dask scheduler" if isinstance(error, (CommClosedError, TimeoutError, ConnectionError)) \
            else f"the run failed with {type(error).__name__}"
        return fail(f"{what} ({text.splitlines()[0] if text else type(error).__name__}); {written} of {total} "
                    f"blocks are written to {args.out}, the same command resumes the run", 1)
