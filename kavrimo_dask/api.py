"""The public functions of kavrimo_dask: a cluster to run on, and filtrate's
table computed by its workers into a Zarr store (see the package's
docstring for the layout of the store)."""
# Dask's own functions carry no annotations; calling them is fine here.
# mypy: disallow-untyped-calls=False
from __future__ import annotations

import hashlib
import math
import os
import time
import uuid
from collections.abc import Iterator
from typing import TYPE_CHECKING, Any, Literal, NamedTuple, TypeAlias, cast

import numpy as np
from numpy.typing import ArrayLike, NDArray

import kavrimo_cpy as kc
from kavrimo_dask._progress import ProgressBar
from kavrimo_dask import worker

if TYPE_CHECKING:
    import zarr
    from dask.distributed import Client, LocalCluster
    from zarr.abc.store import Store

# What filtrate_to_zarr writes into: a local path, a URL (with storage
# options), a dict or a Zarr store object.
StoreLike: TypeAlias = "str | os.PathLike[str] | dict[str, Any] | Store"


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


def _blocks(total: int, block_rows: int) -> Iterator[tuple[int, int, int]]:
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


def _integer(name: str, value: object) -> int:
    if not isinstance(value, (int, np.integer)) or isinstance(value, bool):
        raise TypeError(f"{name} must be an integer, got {type(value).__name__}")
    return int(value)


def _check(A: ArrayLike, n: int, p: ArrayLike, block_rows: int | None,
           task_threads: int) -> tuple[NDArray[np.float64], NDArray[np.float64]]:
    """A and p as filtrate_rows takes them; TypeError or ValueError naming
    the argument that filtrate would refuse (before anything is sent)."""
    A_in, p_in = _real_array("A", A, 2), _real_array("p", p, 1)
    n_in, threads = _integer("n", n), _integer("task_threads", task_threads)
    if block_rows is not None and _integer("block_rows", block_rows) < 1:
        raise ValueError(f"block_rows must be at least 1, got {block_rows}")
    if n_in < 1:
        raise ValueError(f"n (the subset size) must be at least 1, got {n_in}")
    if threads < 1:
        raise ValueError(f"task_threads must be at least 1, got {threads}")
    refused = np.flatnonzero(~(p_in > 0))  # (NaN is refused too)
    if len(refused):
        raise ValueError(f"p must hold numbers above 0, got p[{refused[0]}] = {p_in[refused[0]]}")
    if A_in.shape[1] < A_in.shape[0]:
        raise ValueError(f"A must have at least as many columns as rows, got {A_in.shape[0]} x {A_in.shape[1]}")
    try:  # whatever else filtrate refuses, on no rows (limits of size and thread count)
        kc.filtrate_rows(A_in, n_in, p_in, 0, 0, threads)
    except ValueError as error:
        raise ValueError(f"filtrate refuses these arguments ({error})") from None
    return A_in, p_in


def _arguments(A: NDArray[np.float64], n: int, p: NDArray[np.float64]) -> dict[str, Any]:
    """What identifies a table: the rows of A that filtrate reads, n and p."""
    N = A.shape[0]
    digest = hashlib.sha256(np.ascontiguousarray(A[:, :N]).tobytes()).hexdigest()
    return {"N": int(N), "n": int(n), "p": [float(q) for q in p], "A_sha256": digest}


class _Store:
    """The store as given (a path, a URL with its storage options, a dict or
    a Zarr store object), its name in messages, and what a worker receives to
    open it: the path or URL itself, the store object (pickled), or, for a
    store in this process's memory (a dict, a MemoryStore), a token under
    which it is registered for the workers of this process (see worker)."""

    def __init__(self, store: StoreLike, storage_options: dict[str, Any] | None) -> None:
        from zarr.abc.store import Store
        from zarr.storage import MemoryStore

        if isinstance(store, os.PathLike):
            store = os.fspath(store)
        if storage_options is not None and not isinstance(storage_options, dict):
            raise TypeError(f"storage_options must be a dict or None, got {type(storage_options).__name__}")
        url = isinstance(store, str) and "://" in store
        if storage_options and not url:
            raise ValueError("storage_options apply only to a store given as a URL (such as "
                             f"'s3://bucket/table.zarr'), got {store!r}")
        self.given, self.options = store, storage_options
        self.in_memory = isinstance(store, (dict, MemoryStore))
        if isinstance(store, str):
            self.name, self.key = store, store
        elif self.in_memory:
            self.name, self.key = f"the in-memory store {type(store).__name__} (id {id(store):#x})", uuid.uuid4().hex
        elif isinstance(store, Store):
            self.name = self.key = str(store)
        else:
            raise TypeError("store must be a path, a URL, a dict or a Zarr store, got "
                            f"{type(store).__name__}")

    def open(self, mode: Literal["r", "r+", "w"]) -> zarr.Group:
        import zarr

        return zarr.open_group(self.given, mode=mode, storage_options=self.options)

    def existing(self) -> zarr.Group | None:
        """The group holding a table to resume or return (opened for writing),
        None when there is none to resume; FileExistsError for a store that
        holds anything else."""
        import zarr

        try:
            group = self.open("r+")
        except (FileNotFoundError, NotADirectoryError, zarr.errors.GroupNotFoundError):
            return None
        members = set(group.keys())
        if ATTRIBUTE not in group.attrs:
            if not members and not dict(group.attrs):
                return None  # an empty group: a run stopped as it made the store, or made by hand
            raise FileExistsError(f"{self.name} holds something other than a table of filtrate_to_zarr; pass "
                                  "overwrite=True or another store")
        if not {"table", "done"} <= members:
            return None  # a run stopped before it made both arrays: nothing computed yet
        return group

    def check_workers(self, client: Client) -> None:
        """ValueError when the store lives in this process's memory and some
        worker runs in another process, which cannot reach it."""
        if self.in_memory and set(client.run(os.getpid).values()) - {os.getpid()}:
            raise ValueError(f"{self.name} lives in this process's memory, which the workers of this client "
                             "(other processes) cannot reach: pass a path or URL that every worker reaches, or "
                             "use workers in this process (LocalCluster(processes=False))")


def is_complete(store: StoreLike, *, storage_options: dict[str, Any] | None = None) -> bool:
    """Whether the table at `store` (any store filtrate_to_zarr takes) was
    written to its end (False for a table stopped early, or for no table)."""
    import zarr

    try:
        group = _Store(store, storage_options).open("r")
    except (FileNotFoundError, NotADirectoryError, zarr.errors.GroupNotFoundError):
        return False
    return bool(dict(group.attrs.get(ATTRIBUTE, {})).get("complete", False))  # type: ignore[arg-type]


class _Outcome(NamedTuple):
    table: zarr.Array[Any]
    blocks: int  # blocks of the table
    before: int | None  # blocks written before this run, None for a table made by it


def filtrate_to_zarr(client: Client | str, A: ArrayLike, n: int, p: ArrayLike, store: StoreLike, *,
                     block_rows: int | None = None, task_threads: int = 1, progress: bool = True,
                     overwrite: bool = False, connect_timeout: float = CONNECT_TIMEOUT,
                     storage_options: dict[str, Any] | None = None) -> zarr.Array[Any]:
    """filtrate(A, n, p, threads)'s table, computed by the workers of the Dask
    client `client` in blocks of `block_rows` rows (default_block_rows when
    None) through filtrate_rows(..., threads=task_threads), and written by
    them into the array "table" of the Zarr group at `store`, which is
    returned (read it with `[...]` or `np.asarray`).

    `store` is passed to Zarr as given: a local path (str or os.PathLike), a
    URL Zarr opens through fsspec (with `storage_options`, such as
    credentials), a Zarr store object (zarr.storage.LocalStore, FsspecStore,
    ...) or a store in this process's memory (a dict or a
    zarr.storage.MemoryStore). Every worker must reach it: an in-memory store
    only with workers in this process (LocalCluster(processes=False)),
    ValueError otherwise.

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
    A_in, p_in = _check(A, n, p, block_rows, task_threads)
    _check_timeout(connect_timeout)
    target = _Store(store, storage_options)
    if isinstance(client, str):
        with connect(client, connect_timeout) as own_client:
            return _compute(own_client, A_in, int(n), p_in, target, block_rows, task_threads, progress,
                            overwrite).table
    return _compute(client, A_in, int(n), p_in, target, block_rows, task_threads, progress, overwrite).table


def _compute(client: Client, A_in: NDArray[np.float64], n: int, p_in: NDArray[np.float64], target: _Store,
             block_rows: int | None, task_threads: int, progress: bool, overwrite: bool,
             existing: zarr.Group | None | Literal[False] = False) -> _Outcome:
    """filtrate_to_zarr on checked arguments. `existing`: the store's group as
    _Store.existing() found it, when the caller opened it already (False:
    not opened yet)."""
    from dask.distributed import as_completed

    target.check_workers(client)
    total = math.comb(A_in.shape[0], n) if n <= A_in.shape[0] else 0
    P = len(p_in)
    shape = (total, P) if total else (0,)
    arguments = _arguments(A_in, n, p_in)

    group = None if overwrite else (target.existing() if existing is False else existing)
    before: int | None = None
    if group is not None:
        recorded = dict(group.attrs.get(ATTRIBUTE, {}))  # type: ignore[arg-type]
        if {k: recorded.get(k) for k in arguments} != arguments:
            raise FileExistsError(f"{target.name} holds another table (other A, n or p); pass overwrite=True "
                                  "or another store")
        if block_rows is not None and block_rows != recorded["block_rows"]:
            raise ValueError(f"{target.name} holds an unfinished table in blocks of {recorded['block_rows']} "
                             f"rows; resume it with that block size (or block_rows=None)")
        rows_per_block = int(recorded["block_rows"])  # type: ignore[arg-type]
        table = cast("zarr.Array[Any]", group["table"])
        finished = np.asarray(group["done"][...]).astype(bool)  # type: ignore[index]
        before = int(finished.sum())
        if recorded.get("complete"):
            return _Outcome(table, len(finished), before)
    else:
        threads = sum(client.nthreads().values())
        rows_per_block = block_rows or default_block_rows(
            total, P, threads, seconds_per_row(A_in, n, p_in, total) if total and P else 0.0)
        nblocks = -(-total // rows_per_block) if P else 0
        # The record first, the arrays after it: a run stopped in between
        # leaves a record without its arrays, which the next run makes anew
        # (see _Store.existing).
        group = target.open("w")
        group.attrs[ATTRIBUTE] = {**arguments, "block_rows": rows_per_block, "table_id": uuid.uuid4().hex,
                                  "complete": False}
        table = group.create_array("table", shape=shape, dtype="float64", compressors=None, fill_value=0.0,
                                   chunks=(rows_per_block, max(P, 1)) if total else (1,))
        group.create_array("done", shape=(nblocks,), chunks=(1,), dtype="uint8", fill_value=0,
                           compressors=None)
        finished = np.zeros(nblocks, dtype=bool)

    todo = [b for b in _blocks(total, rows_per_block) if P and not finished[b[0]]]
    if todo:
        table_id = str(dict(group.attrs[ATTRIBUTE])["table_id"])  # type: ignore[arg-type]
        with worker.reachable(target.key, target.given if target.in_memory else None):
            source = target.key if target.in_memory else target.given
            _run_blocks(client, (target.key, target.in_memory, source, target.options), table_id,
                        A_in, n, p_in, todo, task_threads,
                        ProgressBar(total, total - sum(c for _, _, c in todo)) if progress else None, as_completed)
    group.attrs[ATTRIBUTE] = {**dict(group.attrs[ATTRIBUTE]), "complete": True}  # type: ignore[arg-type]
    return _Outcome(table, len(finished), before)


def _blocks_written(group: zarr.Group | None) -> tuple[int, int]:
    """(blocks written, blocks) of the table in `group`."""
    if group is None:
        return 0, 0
    done = np.asarray(group["done"][...])  # type: ignore[index]
    return int(done.sum()), int(done.shape[0])


def _run_blocks(client: Client, store: worker.StoreTarget, table_id: str, A: NDArray[np.float64], n: int, p: NDArray[np.float64],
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
        return client.submit(worker.write_block, store, table_id, A_remote, n, p_remote, index, first, count, task_threads,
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

