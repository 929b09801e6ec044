"""filtrate's table on a Dask cluster with the installed runner, kavrimo_dask.

The demo computes the table of a seeded case on a local cluster of two worker
processes, which write it into a Zarr store in a temporary folder, and
compares it with filtrate; it prints the outcome and exits 0 only if the two
tables are identical. Needs the `dask` extra (`pip install .[dask]`).

    python examples/distributed_filtrate.py [SIZE]

For real tables use the command `kavrimo-filtrate` (see the README) or
kavrimo_dask.filtrate_to_zarr from Python.
"""
# Dask's own functions carry no annotations; calling them is fine here.
# mypy: disallow-untyped-calls=False
import math
import sys
import tempfile

import numpy as np
from dask.distributed import Client

import kavrimo_cpy as kc
from kavrimo_dask import filtrate_to_zarr, local_cluster


def main(argv: list[str]) -> int:
    size = int(argv[1]) if len(argv) > 1 else 24
    X = np.random.default_rng(2024).random((size, 3))
    A = np.linalg.norm(X[:, None] - X[None, :], axis=-1)
    n, p = 4, np.array([1.0, 2.0, math.inf])
    with local_cluster(workers=2) as cluster, Client(cluster) as client, tempfile.TemporaryDirectory() as folder:
        table = np.asarray(filtrate_to_zarr(client, A, n, p, f"{folder}/table.zarr")[...], dtype=np.float64)
    expected = kc.filtrate(A, n, p, 2)
    same = table.shape == expected.shape and table.tobytes() == expected.tobytes()
    print(f"{len(table):,} rows: " + ("identical to filtrate" if same else "DIFFERENT from filtrate"))
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
