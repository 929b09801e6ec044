"""What runs on the workers: the block writer, and the tables each worker
process keeps open between its blocks.

A task receives its store as a StoreTarget: (key, in_memory, source,
storage_options). `source` is the path, URL or Zarr store object to open;
for a store in the client's memory (a dict, a MemoryStore) it is instead a
token under which the client registered the store in this module while its
run lasts (`reachable`), so that workers in the client's own process write
into that very object (a pickled copy would be written and lost)."""
from __future__ import annotations

import contextlib
import threading
from collections import OrderedDict
from collections.abc import Iterator
from typing import TYPE_CHECKING, Any, TypeAlias, cast

import numpy as np
from numpy.typing import NDArray

import kavrimo_cpy as kc

if TYPE_CHECKING:
    import zarr

StoreTarget: TypeAlias = "tuple[str, bool, Any, dict[str, Any] | None]"

# Each worker process keeps the arrays of the tables it last wrote open, by
# store key and table id (a new id for each table made, so a store written
# anew is opened anew): a worker opens a table once, not once per block. At
# most OPEN_TABLES of them, the least recently used closed first, so that a
# long-lived worker serving many runs does not hold every store it ever
# wrote (nor, for an in-memory store, keep its data alive).
OPEN_TABLES = 4
_open: OrderedDict[tuple[str, str], Any] = OrderedDict()
_lock = threading.Lock()
# In-memory stores of runs in progress in this process, by token.
_in_memory: dict[str, Any] = {}


@contextlib.contextmanager
def reachable(token: str, store: Any) -> Iterator[None]:
    """While the block runs, the in-memory `store` (None: nothing to
    register) is what tasks of this process open under `token`."""
    if store is None:
        yield
        return
    _in_memory[token] = store
    try:
        yield
    finally:
        del _in_memory[token]


def _arrays(target: StoreTarget, table_id: str) -> tuple[zarr.Array[Any], zarr.Array[Any]]:
    import zarr

    key, in_memory, source, options = target
    with _lock:
        entry = _open.get((key, table_id))
        if entry is None:
            if in_memory:
                if source not in _in_memory:
                    raise RuntimeError("the run's in-memory store is not in this worker's process (or its run "
                                       "has ended)")
                source = _in_memory[source]
            group = zarr.open_group(source, mode="r+", storage_options=options)
            entry = (group["table"], group["done"])
            _open[key, table_id] = entry
            while len(_open) > OPEN_TABLES:
                _open.popitem(last=False)
        else:
            _open.move_to_end((key, table_id))
        return entry  # type: ignore[return-value]


def write_block(store: StoreTarget, table_id: str, A: NDArray[np.float64], n: int, p: NDArray[np.float64], index: int,
                first: int, count: int, threads: int) -> int:
    """On a worker: computes rows first .. first + count - 1, writes them into
    the table (one whole chunk), then the block's marker; returns count."""
    table, done = _arrays(store, table_id)
    table[first:first + count] = kc.filtrate_rows(A, n, p, first, count, threads)
    done[index] = 1
    return count


# ---- complexes (kavrimo_dask.complexes) ----------------------------------
# A complex task gets its construction as kind ("VR" or "Lp"), A, the
# arguments of count_VR_rows / VR_rows (or the Lp pair) between A and the
# vertex range, and their keyword arguments.


def enable_varying_chunks() -> None:
    """Lets Zarr read and write arrays whose chunks differ in length along an
    axis (a level's chunks are the tasks' stretches of it). Zarr keeps this
    behind a setting of its own; switched on for the whole process, as
    tasks of several threads read and write such arrays at once."""
    import zarr

    zarr.config.set({"array.rectilinear_chunks": True})


def count_rows(kind: str, A: NDArray[Any], args: tuple[Any, ...], keywords: dict[str, Any],
               ranges: list[tuple[int, int]]) -> NDArray[np.int64]:
    """On a worker: the simplices per level of every vertex range (first,
    count), one row each."""
    return np.stack([np.asarray(counted(kind, A, args, keywords, first, n), dtype=np.int64) for first, n in ranges])


def counted(kind: str, A: NDArray[Any], args: tuple[Any, ...], keywords: dict[str, Any], first: int,
            count: int) -> NDArray[np.int64]:
    """count_VR_rows or count_Lp_rows of the construction, for one range."""
    if kind == "VR":
        min_dist, sz = args
        return kc.count_VR_rows(A, min_dist, sz, first, count, **keywords)
    min_dist, p, sz = args
    return kc.count_Lp_rows(A, min_dist, p, sz, first, count)


def _complex_arrays(target: StoreTarget, complex_id: str, levels: int) -> tuple[list[Any], list[Any], Any]:
    """The level arrays (simplices, values) and task flags of the complex
    `complex_id` at `target`, opened once per worker process (the cache of
    the tables)."""
    import zarr

    key, in_memory, source, options = target
    with _lock:
        entry = _open.get((key, complex_id))
        if entry is None:
            if in_memory:
                if source not in _in_memory:
                    raise RuntimeError("the run's in-memory store is not in this worker's process (or its run "
                                       "has ended)")
                source = _in_memory[source]
            enable_varying_chunks()
            group = zarr.open_group(source, mode="r+", storage_options=options)
            # Every chunk written, even one of fill values only (a vertex 0
            # alone, values 0.0): a missing chunk then means a damaged store.
            def every_chunk(name: str) -> Any:
                return cast("zarr.Array[Any]", group[name]).with_config({"write_empty_chunks": True})

            entry = ([every_chunk(f"simplices_{k}") for k in range(levels)],
                     [every_chunk(f"values_{k}") for k in range(levels)], group["done"])
            _open[key, complex_id] = entry
            while len(_open) > OPEN_TABLES:
                _open.popitem(last=False)
        else:
            _open.move_to_end((key, complex_id))
        return entry


def build_rows(kind: str, A: NDArray[Any], args: tuple[Any, ...], keywords: dict[str, Any], first: int,
               count: int) -> list[tuple[NDArray[np.int64], NDArray[np.float64]]]:
    """On a worker: the levels (simplices, values) of the simplices whose
    first vertex is in first .. first + count - 1."""
    if kind == "VR":
        min_dist, sz = args
        return list(kc.VR_rows(A, min_dist, sz, first, count, **keywords))
    min_dist, p, sz = args
    return list(kc.Lp_rows(A, min_dist, p, sz, first, count))


def level_lengths(levels: list[tuple[NDArray[np.int64], NDArray[np.float64]]]) -> NDArray[np.int64]:
    """On the worker holding `levels`: their lengths."""
    return np.array([len(values) for _, values in levels], dtype=np.int64)


def write_rows(store: StoreTarget, complex_id: str, kind: str, A: NDArray[Any], args: tuple[Any, ...],
               keywords: dict[str, Any], task: int, first: int, count: int, offsets: list[int], stretch: list[int],
               index_dtype: str) -> int:
    """On a worker: builds the simplices whose first vertex is in first ..
    first + count - 1 and writes them (write_built); returns the number of
    simplices written."""
    levels = build_rows(kind, A, args, keywords, first, count)
    return write_built(store, complex_id, levels, task, first, count, offsets, stretch, index_dtype)


def write_built(store: StoreTarget, complex_id: str, levels: list[tuple[NDArray[np.int64], NDArray[np.float64]]],
                task: int, first: int, count: int, offsets: list[int], stretch: list[int], index_dtype: str) -> int:
    """On a worker: writes each level's rows and values of task `task` (rows
    first .. first + count - 1) at its offset (a whole chunk of each array),
    then the task's flag; returns the number of simplices written.
    RuntimeError when a level's length is not the one counted for it (the
    store stays unfinished)."""
    simplices, values, done = _complex_arrays(store, complex_id, len(offsets))
    if len(levels) != len(offsets):
        raise RuntimeError(f"rows {first} .. {first + count - 1} gave {len(levels)} levels, {len(offsets)} expected")
    written = 0
    for k, (rows, vals) in enumerate(levels):
        if len(rows) != stretch[k] or len(vals) != stretch[k]:
            raise RuntimeError(f"rows {first} .. {first + count - 1} gave {len(rows)} simplices of dimension {k}, "
                               f"{stretch[k]} were counted")
        if stretch[k]:
            simplices[k][offsets[k]:offsets[k] + stretch[k]] = np.asarray(rows).astype(index_dtype, copy=False)
            values[k][offsets[k]:offsets[k] + stretch[k]] = vals
            written += stretch[k]
    done[task] = 1
    return written
