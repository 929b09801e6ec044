"""filtrate's table computed on a Dask cluster and written into a Zarr array
by the workers themselves.

The table of `kavrimo_cpy.filtrate(A, n, p, threads)` has choose(N, n) rows
and len(p) float64 columns; `kavrimo_cpy.filtrate_rows` computes any run of
its rows, bit for bit the same. `filtrate_to_zarr` cuts the table into blocks
of rows, one Zarr chunk each; every block is a task that a worker computes
with filtrate_rows and writes straight into the array at `store` (a local
path, a URL, a dict or a Zarr store, handed to Zarr as given; every worker
must reach it), so that only the row counts travel back to the client. A block's marker is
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
Modules: api (the functions re-exported here), worker (what the workers
run: the block writer and its few open tables), cli (the command line
`kavrimo-filtrate`, or `python -m kavrimo_dask`, see main()).

Complexes: `vr_to_zarr` and `lp_to_zarr` build a Vietoris-Rips or Lp
complex on the cluster into a Zarr store in the same way (counted, then
written by tasks of about the same size, resumable); `load_complex` reads
it back as a complex of its class. Module complexes (and complex_cli, the
command line `kavrimo-complex`); its docstring gives the layout of the store.
"""
from kavrimo_dask.api import (ATTRIBUTE, BLOCK_SECONDS, CONNECT_TIMEOUT, MAX_BLOCK_BYTES, SchedulerUnreachable, connect,
                              default_block_rows, filtrate_to_zarr, is_complete, local_cluster, seconds_per_row)
from kavrimo_dask.cli import main
from kavrimo_dask.complexes import COMPLEX_ATTRIBUTE, load_complex, lp_to_zarr, tasks_written, vr_to_zarr

__all__ = ["filtrate_to_zarr", "is_complete", "connect", "SchedulerUnreachable", "local_cluster",
           "default_block_rows", "seconds_per_row", "main",
           "BLOCK_SECONDS", "MAX_BLOCK_BYTES", "CONNECT_TIMEOUT", "ATTRIBUTE",
           "vr_to_zarr", "lp_to_zarr", "load_complex", "tasks_written", "COMPLEX_ATTRIBUTE"]
