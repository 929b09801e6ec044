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
from typing import TYPE_CHECKING, Any, TypeAlias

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
_open: OrderedDict[tuple[str, str], tuple[Any, Any]] = OrderedDict()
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
