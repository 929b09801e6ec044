"""Vietoris-Rips and Lp complexes built on a Dask cluster into a Zarr store by
the workers themselves, and loaded back as complexes.

A complex's level k lists its simplices of dimension k ordered by their first
vertex, so the simplices whose first vertex lies in a range of rows are a
stretch of every level: `VR_rows` / `Lp_rows` build that stretch of each
level, `count_VR_rows` / `count_Lp_rows` count it. A run has two phases:

1. counting: the rows are cut into many ranges of equal length, counted by
   the workers; from the counts the client sizes the store's arrays and cuts
   the rows into tasks of about the same number of simplices (bytes);
2. writing: each task builds its stretch of every level and writes it,
   simplices and values, at its offset in the level's arrays (its own chunk of
   each: the arrays are chunked by the tasks' stretches), then its flag.

The completion marker is written after every task. A rerun with the same
arguments writes only the tasks whose flag is missing; a store holding
another complex, or anything else, is refused unless overwrite=True.

Layout of the store: a Zarr group with the arrays "matrix" (the matrix the
complex keeps, in the twin's dtype), "simplices_k" (shape (count, k + 1),
vertex indices, uint32 or uint64) and "values_k" (float64, the filtration
values) for each level k, "done" (one flag per task), and the attribute
"kavrimo_complex" recording the arguments, the class, the counts, the tasks
and "complete". Levels are stored uncompressed, chunked by task stretch (a
grid Zarr keeps behind its setting `array.rectilinear_chunks`, which
load_complex switches on; set it to read the arrays with Zarr directly).
"""
# Dask's own functions carry no annotations; calling them is fine here.
# mypy: disallow-untyped-calls=False
from __future__ import annotations

import contextlib
import hashlib
import io
import math
import time
import uuid
from collections.abc import Callable, Sequence
from typing import TYPE_CHECKING, Any, Literal, NamedTuple, cast

import numpy as np
from numpy.typing import ArrayLike, NDArray

import kavrimo_cpy as kc
from kavrimo_dask import worker
from kavrimo_dask._progress import ProgressBar
from kavrimo_dask.api import CONNECT_TIMEOUT, StoreLike, _check_timeout, _Store, connect

if TYPE_CHECKING:
    import zarr
    from dask.distributed import Client

COMPLEX_ATTRIBUTE = "kavrimo_complex"
# A write task stores about this many bytes at most (simplices and values),
# and holds about three times as much while it runs.
TASK_BYTES = 64 * 2**20
# Write tasks per worker thread at least, so that the faster workers take
# over the slower ones' share; counting ranges per worker thread.
TASKS_PER_THREAD = 4
COUNT_RANGES_PER_THREAD = 32
# The classes a store may name, and their state format (the layout of the
# tuple their __setstate__ takes).
_FORMATS = {f"{prefix}_{twin}": fmt for prefix, fmt in (("VRComplexFromCoordMatrix", 1),
                                                       ("VRComplexFromDistMatrix", 1),
                                                       ("LpComplexFromCoordMatrix", 2))
            for twin in ("float", "double")}


class _Construction(NamedTuple):
    kind: Literal["VR", "Lp"]
    A: NDArray[Any]  # as the workers receive it (its dtype picks the twin with the other arguments)
    args: tuple[Any, ...]  # between A and the vertex range
    keywords: dict[str, Any]
    cls: str  # the class of the in-memory complex of the same arguments
    matrix: NDArray[Any]  # what that complex keeps: A in the twin's dtype
    levels: int
    identity: dict[str, Any]  # what the store records to recognise the complex


def _silently(build: Callable[[], Any]) -> Any:
    """build() without its shape line on standard output."""
    with contextlib.redirect_stdout(io.StringIO()):
        return build()


def _construction(kind: Literal["VR", "Lp"], A: ArrayLike, min_dist: float, sz: int, p: float | None,
                  distance_matrix: bool) -> _Construction:
    """The checked construction: the module's own checks of the builders
    (their TypeError, ValueError), on the client, before anything is sent."""
    if hasattr(A, "tocsr"):
        raise TypeError("the matrix must be a dense NumPy array (the store keeps the matrix the complex keeps); "
                        f"got {type(A).__name__}")
    if not isinstance(distance_matrix, (bool, np.bool_)):
        raise TypeError(f"distance_matrix must be a bool, got {type(distance_matrix).__name__}")
    A_in = A if isinstance(A, np.ndarray) else np.asarray(A)
    args: tuple[Any, ...] = (min_dist, sz) if kind == "VR" else (min_dist, p, sz)
    keywords = {"distance_matrix": bool(distance_matrix)} if kind == "VR" else {}
    try:
        levels = len(worker.counted(kind, A_in, args, keywords, 0, 0))  # the module's checks, on no rows
    except TypeError:
        # Arguments of types the builder takes no overload for: its own
        # message (which names it), raised as it resolves the overload.
        builder = kc.get_Lp_from_coord_matrix if kind == "Lp" else (
            kc.get_VR_from_dist_matrix if distance_matrix else kc.get_VR_from_coord_matrix)
        _silently(lambda: builder(A_in, *args))
        raise
    if A_in.ndim != 2:
        raise ValueError("the matrix must be two-dimensional (a condensed distance vector is not taken: pass the "
                         f"square matrix), got an array with {A_in.ndim} dimension(s)")
    A_in = np.ascontiguousarray(A_in)
    # The class and the matrix dtype the module picks for these arguments:
    # those of the complex of the first row alone.
    first = A_in[:1, :1] if distance_matrix else A_in[:1]
    if kind == "Lp":
        tiny = _silently(lambda: kc.get_Lp_from_coord_matrix(first, min_dist, cast(float, p), sz))
    elif distance_matrix:
        tiny = _silently(lambda: kc.get_VR_from_dist_matrix(first, min_dist, sz))
    else:
        tiny = _silently(lambda: kc.get_VR_from_coord_matrix(first, min_dist, sz))
    cls = type(tiny).__name__
    dtype = np.asarray(tiny.__getstate__()[2]).dtype
    matrix = np.ascontiguousarray(A_in, dtype=dtype)
    identity = {"kind": kind, "class": cls, "shape": [int(d) for d in matrix.shape], "min_dist": repr(float(min_dist)),
                "sz": int(sz), "p": None if p is None else repr(float(p)), "distance_matrix": bool(distance_matrix),
                "matrix_sha256": hashlib.sha256(matrix.tobytes()).hexdigest()}
    return _Construction(kind, A_in, args, keywords, cls, matrix, levels, identity)


def _even_ranges(N: int, pieces: int) -> list[tuple[int, int]]:
    """Rows 0 .. N - 1 in `pieces` ranges (first, count) of lengths differing
    by at most one (fewer for a short matrix)."""
    pieces = max(1, min(N, pieces))
    bounds = [N * i // pieces for i in range(pieces + 1)]
    return [(bounds[i], bounds[i + 1] - bounds[i]) for i in range(pieces) if bounds[i + 1] > bounds[i]]


def _cut_tasks(ranges: list[tuple[int, int]], counts: NDArray[np.int64], threads: int,
               index_bytes: int) -> list[tuple[int, int]]:
    """The write tasks: runs of consecutive counted ranges, of about the same
    bytes each (their simplices and values), at least TASKS_PER_THREAD per
    worker thread and at most TASK_BYTES each where the ranges allow."""
    widths = np.arange(1, counts.shape[1] + 1, dtype=np.int64) * index_bytes + 8
    weight = (counts * widths).sum(axis=1).astype(np.float64) + 1.0  # (+1: a range of nothing costs a call)
    total = float(weight.sum())
    tasks = max(TASKS_PER_THREAD * max(threads, 1), math.ceil(total / TASK_BYTES))
    cumulative = np.cumsum(weight)
    # A task ends at the first range whose cumulative weight reaches its share.
    ends = np.searchsorted(cumulative, total * np.arange(1, tasks + 1) / tasks - 1e-9 * total)
    cuts = sorted(set(int(e) + 1 for e in ends) | {len(ranges)})
    out, start = [], 0
    for end in cuts:
        end = min(end, len(ranges))
        if end > start:
            out.append((ranges[start][0], sum(c for _, c in ranges[start:end])))
            start = end
    return out


class _Plan(NamedTuple):
    """The tasks of a complex: their (first row, rows), their simplices per
    level (stretches) and where those start in each level (offsets)."""
    tasks: list[tuple[int, int]]
    stretches: list[list[int]]
    offsets: list[list[int]]
    counts: list[int]


def _plan(tasks: list[tuple[int, int]], stretches: list[list[int]], levels: int) -> _Plan:
    table = np.array(stretches, dtype=np.int64).reshape(len(tasks), levels)
    offsets = np.cumsum(table, axis=0) - table
    return _Plan(tasks, table.tolist(), offsets.tolist(), table.sum(axis=0).tolist())


def _index_dtype(N: int) -> str:
    return "uint32" if N <= 2**32 else "uint64"


def _existing(target: _Store) -> zarr.Group | None:
    """The group holding a complex to resume or return (opened for
    writing), None when there is none; FileExistsError for a store holding
    anything else."""
    import zarr

    worker.enable_varying_chunks()
    try:
        group = target.open("r+")
    except (FileNotFoundError, NotADirectoryError, zarr.errors.GroupNotFoundError):
        return None
    members = set(group.keys())
    record = group.attrs.get(COMPLEX_ATTRIBUTE)
    if record is None:
        if not members and not dict(group.attrs):
            return None  # an empty group: a run stopped as it made the store, or made by hand
        raise FileExistsError(f"{target.name} holds something other than a complex of vr_to_zarr or lp_to_zarr; "
                              "pass overwrite=True or another store")
    levels = int(dict(record).get("levels", 0))  # type: ignore[arg-type]
    if not _members(levels) <= members:
        return None  # a run stopped before it made every array: nothing written yet
    return group


def _members(levels: int) -> set[str]:
    return {"matrix", "done"} | {f"{what}_{k}" for what in ("simplices", "values") for k in range(levels)}


def _create(target: _Store, c: _Construction, plan: _Plan) -> zarr.Group:
    """The store made anew: the record first (unfinished), then the matrix,
    the level arrays chunked by the tasks' stretches, and the flags."""
    worker.enable_varying_chunks()
    group = target.open("w")
    group.attrs[COMPLEX_ATTRIBUTE] = {
        **c.identity, "state_format": _FORMATS[c.cls], "levels": c.levels, "index_dtype": _index_dtype(c.matrix.shape[0]),
        "counts": plan.counts, "tasks": [list(t) for t in plan.tasks], "stretches": plan.stretches,
        "complex_id": uuid.uuid4().hex, "complete": False}
    matrix = group.create_array("matrix", shape=c.matrix.shape, dtype=c.matrix.dtype, compressors=None,
                                chunks=tuple(max(1, d) for d in c.matrix.shape), fill_value=0,
                                config={"write_empty_chunks": True})  # (a matrix of zeros too)
    if c.matrix.size:
        matrix[...] = c.matrix
    for k in range(c.levels):
        chunks: list[int] = [s[k] for s in plan.stretches if s[k]]
        grid: Any = ([chunks, [k + 1]], [chunks]) if chunks else ((1, k + 1), (1,))
        group.create_array(f"simplices_{k}", shape=(plan.counts[k], k + 1), dtype=_index_dtype(c.matrix.shape[0]),
                           chunks=grid[0], compressors=None, fill_value=0)
        group.create_array(f"values_{k}", shape=(plan.counts[k],), dtype="float64", chunks=grid[1],
                           compressors=None, fill_value=0.0)
    group.create_array("done", shape=(len(plan.tasks),), chunks=(1,), dtype="uint8", fill_value=0, compressors=None)
    return group


class _Outcome(NamedTuple):
    group: zarr.Group
    tasks: int
    before: int | None  # tasks written before this run; None for a store made by this run


def vr_to_zarr(client: Client | str, A: ArrayLike, min_dist: float, sz: int, store: StoreLike, *,
               distance_matrix: bool = False, overwrite: bool = False, progress: bool = True,
               connect_timeout: float = CONNECT_TIMEOUT, storage_options: dict[str, Any] | None = None) -> zarr.Group:
    """The Vietoris-Rips complex get_VR_from_coord_matrix(A, min_dist, sz)
    (get_VR_from_dist_matrix with distance_matrix=True, A then the square
    matrix of distances) built by the workers of the Dask client `client` and
    written by them into the Zarr group at `store`, which is returned; read it
    back as a complex with load_complex(store).

    `store`, `storage_options`, `client` (a client or a scheduler's address),
    `connect_timeout` and `progress` are as for filtrate_to_zarr. A store
    holding the unfinished complex of the same arguments is resumed (only
    the missing tasks run); a complete one is returned as it is; a store
    holding anything else raises FileExistsError, unless overwrite=True.
    The arguments are checked by the module's own checks (the TypeError and
    ValueError of get_VR_from_coord_matrix), before anything is written or
    sent. The twin (float or double) is the one the builder picks for the
    same arguments."""
    c = _construction("VR", A, min_dist, sz, None, distance_matrix)
    return _run_complex(client, c, store, storage_options, overwrite, progress, connect_timeout, "vr_to_zarr").group


def lp_to_zarr(client: Client | str, A: ArrayLike, min_dist: float, p: float, sz: int, store: StoreLike, *,
               overwrite: bool = False, progress: bool = True, connect_timeout: float = CONNECT_TIMEOUT,
               storage_options: dict[str, Any] | None = None) -> zarr.Group:
    """The Lp complex get_Lp_from_coord_matrix(A, min_dist, p, sz) built by
    the workers of `client` into the Zarr group at `store`, as vr_to_zarr
    does (with the filtration values the construction kept)."""
    c = _construction("Lp", A, min_dist, sz, p, False)
    return _run_complex(client, c, store, storage_options, overwrite, progress, connect_timeout, "lp_to_zarr").group


def _run_complex(client: Client | str, c: _Construction, store: StoreLike, storage_options: dict[str, Any] | None,
                 overwrite: bool, progress: bool, connect_timeout: float, what: str) -> _Outcome:
    _check_timeout(connect_timeout)
    if not isinstance(overwrite, (bool, np.bool_)):
        raise TypeError(f"overwrite must be a bool, got {type(overwrite).__name__}")
    target = _Store(store, storage_options)
    if isinstance(client, str):
        with connect(client, connect_timeout) as own_client:
            return _compute(own_client, c, target, overwrite, progress, what)
    return _compute(client, c, target, overwrite, progress, what)


def _compute(client: Client, c: _Construction, target: _Store, overwrite: bool, progress: bool, what: str,
             existing: zarr.Group | None | Literal[False] = False) -> _Outcome:
    """The run on checked arguments. `existing`: the store's group as
    _existing() found it, when the caller opened it already (False: not
    opened yet)."""
    target.check_workers(client)
    group = None if overwrite else (_existing(target) if existing is False else existing)
    before: int | None = None
    held: list[Any] | None = None  # the built ranges kept by the workers (Lp), to write
    threads = sum(client.nthreads().values())
    with worker.reachable(target.key, target.given if target.in_memory else None):
        source = target.key if target.in_memory else target.given
        store_target = (target.key, target.in_memory, source, target.options)
        if group is not None:
            recorded: dict[str, Any] = dict(group.attrs[COMPLEX_ATTRIBUTE])  # type: ignore[arg-type]
            if {k: recorded.get(k) for k in c.identity} != c.identity:
                raise FileExistsError(f"{target.name} holds another complex (other arguments); pass overwrite=True "
                                      "or another store")
            plan = _plan([(int(f), int(n)) for f, n in recorded["tasks"]], recorded["stretches"], c.levels)
            finished = np.asarray(group["done"][...]).astype(bool)  # type: ignore[index]
            before = int(finished.sum())
            if recorded.get("complete"):
                return _Outcome(group, len(plan.tasks), before)
        else:
            ranges = _even_ranges(c.matrix.shape[0], COUNT_RANGES_PER_THREAD * max(threads, 1))
            if c.kind == "Lp":
                # Counting an Lp range grows it as building does: each range
                # is built once, its levels kept by its worker (Dask spills
                # them to the worker's disk beyond its memory limit) and
                # counted there, then written by that worker as one task.
                held, counts = _build_held(client, c, ranges, what, progress, threads)
                tasks, stretches = ranges, counts.tolist()
            else:
                counts = _count(client, c, ranges, threads, what, progress)
                tasks = _cut_tasks(ranges, counts, threads, np.dtype(_index_dtype(c.matrix.shape[0])).itemsize)
                starts = np.cumsum([0] + [n for _, n in ranges])
                table = np.vstack([counts, np.zeros((1, c.levels), np.int64)])
                # (each task is a run of whole counted ranges)
                stretches = [table[np.searchsorted(starts, f):np.searchsorted(starts, f + n)].sum(axis=0).tolist()
                             for f, n in tasks]
            plan = _plan(tasks, stretches, c.levels)
            group = _create(target, c, plan)
            finished = np.zeros(len(plan.tasks), dtype=bool)
        record = dict(group.attrs[COMPLEX_ATTRIBUTE])  # type: ignore[arg-type]
        todo = [t for t in range(len(plan.tasks)) if not finished[t]]
        try:
            if todo:
                total = int(sum(plan.counts))
                left = sum(sum(plan.stretches[t]) for t in todo)
                bar = ProgressBar(total, total - left, what=what) if progress else None
                A_remote = client.scatter(c.A, broadcast=True, hash=False) if held is None else None
                complex_id, index_dtype = str(record["complex_id"]), str(record["index_dtype"])

                def submit(t: int) -> Any:
                    first, n = plan.tasks[t]
                    key = f"{what}-write-{complex_id}-{t}"
                    if held is not None:
                        return client.submit(worker.write_built, store_target, complex_id, held[t], t, first, n,
                                             plan.offsets[t], plan.stretches[t], index_dtype, key=key)
                    return client.submit(worker.write_rows, store_target, complex_id, c.kind, A_remote, c.args,
                                         c.keywords, t, first, n, plan.offsets[t], plan.stretches[t], index_dtype,
                                         key=key)

                _run_tasks(client, todo, submit, lambda t, written: bar.advance(written) if bar else None, bar,
                           threads)
        finally:
            if held:
                client.cancel(held)
    group.attrs[COMPLEX_ATTRIBUTE] = {**record, "complete": True}
    return _Outcome(group, len(plan.tasks), before)


def _build_held(client: Client, c: _Construction, ranges: list[tuple[int, int]], what: str, progress: bool,
                threads: int) -> tuple[list[Any], NDArray[np.int64]]:
    """Every range built by the workers and kept there (their futures), and
    its simplices per level, counted where it is kept."""
    from dask.distributed import as_completed

    A_remote = client.scatter(c.A, broadcast=True, hash=False)
    tag = uuid.uuid4().hex
    held = [client.submit(worker.build_rows, c.kind, A_remote, c.args, c.keywords, first, n,
                          key=f"{what}-build-{tag}-{i}") for i, (first, n) in enumerate(ranges)]
    lengths = [client.submit(worker.level_lengths, h, key=f"{what}-count-{tag}-{i}") for i, h in enumerate(held)]
    index = {f.key: i for i, f in enumerate(lengths)}
    counts = np.zeros((len(ranges), c.levels), dtype=np.int64)
    bar = ProgressBar(c.matrix.shape[0], 0, what=f"{what} (building)") if progress else None
    address = getattr(client.scheduler, "address", "the scheduler")
    try:
        queue = as_completed(lengths, loop=client.loop, with_results=True)
        while not queue.is_empty():
            if not queue.has_ready():
                if client.status in ("closing", "closed"):
                    raise ConnectionError(f"{address}: the connection was closed")
                time.sleep(0.02)
                continue
            for future, result in queue.next_batch(block=False):
                if future.status == "error":  # the task's own exception, as the worker raised it
                    raise future.exception()
                if future.status != "finished":  # cancelled: by the scheduler, or as the client closed
                    raise ConnectionError(f"{address}: the run's tasks were {future.status}")
                i = index[future.key]
                counts[i] = result
                if bar is not None:
                    bar.advance(ranges[i][1])
    except BaseException:
        client.cancel(held + lengths)
        raise
    finally:
        if bar is not None:
            bar.close()
    return held, counts


def _count(client: Client, c: _Construction, ranges: list[tuple[int, int]], threads: int, what: str,
           progress: bool) -> NDArray[np.int64]:
    """Simplices per level of each range, counted by the workers (a few
    ranges a task)."""
    per_task = max(1, len(ranges) // (COUNT_RANGES_PER_THREAD // 4 * max(threads, 1)))
    groups = [list(range(i, min(i + per_task, len(ranges)))) for i in range(0, len(ranges), per_task)]
    counts = np.zeros((len(ranges), c.levels), dtype=np.int64)
    A_remote = client.scatter(c.A, broadcast=True, hash=False)
    tag = uuid.uuid4().hex
    bar = ProgressBar(c.matrix.shape[0], 0, what=f"{what} (counting)") if progress else None

    def submit(g: int) -> Any:
        return client.submit(worker.count_rows, c.kind, A_remote, c.args, c.keywords, [ranges[i] for i in groups[g]],
                             key=f"{what}-count-{tag}-{g}")

    def take(g: int, result: NDArray[np.int64]) -> None:
        counts[groups[g]] = result
        if bar is not None:
            bar.advance(sum(ranges[i][1] for i in groups[g]))

    _run_tasks(client, list(range(len(groups))), submit, take, bar, threads)
    return counts


def _run_tasks(client: Client, todo: Sequence[int], submit: Callable[[int], Any], take: Callable[[int, Any], None],
               bar: ProgressBar | None, threads: int) -> None:
    """Runs the tasks `todo` (submit(t) makes task t's future), two per
    worker thread in flight, handing each result to take(t, result) as it
    comes; stops (ConnectionError) when the scheduler is lost, and cancels
    what runs on the way out (as filtrate_to_zarr does)."""
    from dask.distributed import as_completed

    pending = iter(todo)
    running: dict[Any, int] = {}
    for t in pending:
        running[submit(t)] = t
        if len(running) >= 2 * max(threads, 1):
            break
    queue = as_completed(list(running), loop=client.loop, with_results=True)
    address = getattr(client.scheduler, "address", "the scheduler")
    try:
        while not queue.is_empty():
            if not queue.has_ready():
                if client.status in ("closing", "closed"):
                    raise ConnectionError(f"{address}: the connection was closed")
                time.sleep(0.02)
                continue
            for future, result in queue.next_batch(block=False):
                t = running.pop(future)
                if future.status == "error":  # the task's own exception, as the worker raised it
                    raise future.exception()
                if future.status != "finished":  # cancelled: by the scheduler, or as the client closed
                    raise ConnectionError(f"{address}: the run's tasks were {future.status}")
                take(t, result)
                following = next(pending, None)
                if following is not None:
                    nxt = submit(following)
                    running[nxt] = following
                    queue.add(nxt)
    finally:
        if bar is not None:
            bar.close()
        if running:
            client.cancel(list(running))


def tasks_written(store: StoreLike, *, storage_options: dict[str, Any] | None = None) -> tuple[int, int]:
    """(tasks written, tasks) of the complex at `store`; (0, 0) when it holds
    none yet."""
    import zarr

    worker.enable_varying_chunks()
    try:
        group = _Store(store, storage_options).open("r")
        done = np.asarray(group["done"][...])  # type: ignore[index]
    except (FileNotFoundError, NotADirectoryError, KeyError, zarr.errors.GroupNotFoundError):
        return 0, 0
    return int(done.sum()), int(done.shape[0])


def load_complex(store: StoreLike, *, storage_options: dict[str, Any] | None = None) -> Any:
    """The complex written at `store` by vr_to_zarr or lp_to_zarr, as an
    object of its class (the twin of the run: VRComplexFromCoordMatrix_double,
    LpComplexFromCoordMatrix_float, ...), equal to the complex built in memory
    with the same arguments: the same simplices, filtration values and
    persistence. It is restored through the class's own state checks (those
    of pickle). ValueError naming what is wrong for a store that holds no
    complex, an unfinished one (stopped before its end: rerun the same call)
    or a damaged one (an array missing, of the wrong length or dtype, vertex
    indices out of range); nothing is returned then."""
    import zarr

    target = _Store(store, storage_options)
    worker.enable_varying_chunks()
    try:
        group = target.open("r")
    except (FileNotFoundError, NotADirectoryError, zarr.errors.GroupNotFoundError):
        raise ValueError(f"{target.name} holds no complex (there is no Zarr group there)") from None
    record = group.attrs.get(COMPLEX_ATTRIBUTE)
    if not isinstance(record, dict):
        raise ValueError(f"{target.name} holds no complex of vr_to_zarr or lp_to_zarr")
    cls_name = record.get("class")
    if cls_name not in _FORMATS or record.get("state_format") != _FORMATS[cls_name]:
        raise ValueError(f"{target.name} names an unknown complex class {cls_name!r} (state format "
                         f"{record.get('state_format')!r})")
    levels, counts = record.get("levels"), record.get("counts")
    if not isinstance(levels, int) or not isinstance(counts, list) or len(counts) != levels:
        raise ValueError(f"{target.name} is damaged: its record of the levels is not one of a complex")
    members = set(group.keys())
    missing = sorted(_members(levels) - members)
    if not record.get("complete"):
        written, tasks = tasks_written(store, storage_options=storage_options)
        raise ValueError(f"{target.name} holds an unfinished complex ({written} of {tasks} tasks written): run the "
                         "same call again to finish it")
    if missing:
        raise ValueError(f"{target.name} is damaged: the array {missing[0]!r} is missing")

    def array(name: str, shape: tuple[int, ...], dtypes: tuple[str, ...]) -> NDArray[Any]:
        a = cast("zarr.Array[Any]", group[name])
        if tuple(a.shape) != shape:
            raise ValueError(f"{target.name} is damaged: the array {name!r} has shape {tuple(a.shape)}, the complex "
                             f"needs {shape}")
        if a.size and a.nchunks_initialized != a.nchunks:
            raise ValueError(f"{target.name} is damaged: the array {name!r} has {a.nchunks_initialized} of its "
                             f"{a.nchunks} chunks")
        if str(a.dtype) not in dtypes:
            raise ValueError(f"{target.name} is damaged: the array {name!r} has dtype {a.dtype}, the complex needs "
                             f"{' or '.join(dtypes)}")
        return np.asarray(a[...])

    twin = "float32" if cls_name.endswith("_float") else "float64"
    matrix = array("matrix", tuple(record["shape"]), (twin,))
    simplices = tuple(array(f"simplices_{k}", (int(counts[k]), k + 1), ("uint32", "uint64")) for k in range(levels))
    state: tuple[Any, ...]
    if record["kind"] == "Lp":
        values = tuple(array(f"values_{k}", (int(counts[k]),), ("float64",)) for k in range(levels))
        state = (cls_name, 2, matrix, simplices, float(record["p"]), values)
    else:
        for k in range(levels):  # (Vietoris-Rips values are computed from the matrix, not restored)
            a = cast("zarr.Array[Any]", group[f"values_{k}"])
            if tuple(a.shape) != (int(counts[k]),):
                raise ValueError(f"{target.name} is damaged: the array 'values_{k}' has shape {tuple(a.shape)}, the "
                                 f"complex needs {(int(counts[k]),)}")
        state = (cls_name, 1, matrix, simplices)
    cls = getattr(kc, cls_name)
    complex_ = cls.__new__(cls)
    try:
        complex_.__setstate__(state)
    except ValueError as error:
        raise ValueError(f"{target.name} is damaged: {error}") from None
    return complex_
