"""What runs on the workers: the block writer, and the arrays each worker
process keeps open between its blocks."""
from __future__ import annotations

import threading
from typing import TYPE_CHECKING, Any

import numpy as np
from numpy.typing import NDArray

import kavrimo_cpy as kc

if TYPE_CHECKING:
    import zarr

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


def write_block(store: str, table_id: str, A: NDArray[np.float64], n: int, p: NDArray[np.float64], index: int,
                first: int, count: int, threads: int) -> int:
    """On a worker: computes rows first .. first + count - 1, writes them into
    the table (one whole chunk), then the block's marker; returns count."""
    table, done = _arrays(store, table_id)
    table[first:first + count] = kc.filtrate_rows(A, n, p, first, count, threads)
    done[index] = 1
    return count
