"""The Dask runner of examples/distributed_filtrate.py on a local cluster of
two worker processes: its tables equal filtrate's bit for bit."""
import math
import os
import subprocess
import sys

import numpy as np
import pytest

import kavrimo_cpy as kc

distributed = pytest.importorskip("dask.distributed")

# Under a sanitizer the cluster's worker processes inherit the preloaded
# runtime, whose leak check at their exit (the interpreter's own allocations,
# left behind by Dask's shutdown) ends them with an error; the native calls
# they make are the ones the rest of the suite checks in this process.
pytestmark = pytest.mark.skipif(bool(os.environ.get("KAVRIMO_SANITIZER")),
                                reason="Dask worker processes under a sanitizer runtime")

RUNNER = os.path.join(os.path.dirname(__file__), os.pardir, "examples", "distributed_filtrate.py")


@pytest.fixture(scope="module")
def runner():
    from example_scripts import load_example

    return load_example("distributed_filtrate")


@pytest.fixture(scope="module")
def client(runner):
    with runner.local_cluster(workers=2, threads_per_worker=1) as cluster, distributed.Client(cluster) as c:
        yield c


def messy_matrix(rng, n):
    A = rng.normal(size=(n, n + 2)) * 2
    A[rng.random(A.shape) < 0.1] = np.nan
    return A


@pytest.mark.parametrize("N, n, block_rows", [(11, 4, None), (11, 4, 7), (11, 4, 10_000), (7, 3, 1)])
def test_table_identical_to_filtrate(runner, client, rng, N, n, block_rows):
    A = messy_matrix(rng, N)
    p = np.array([1.0, 2.0, 0.5, 3.0, math.inf])
    got = runner.distributed_filtrate(client, A, n, p, block_rows=block_rows, progress=False)
    expected = kc.filtrate(A, n, p, 1)
    assert got.shape == expected.shape == (math.comb(N, n), 5) and got.tobytes() == expected.tobytes()


@pytest.mark.parametrize("total, P, threads", [(658_008, 3, 2), (10, 3, 2), (1, 1, 8), (3_000_000, 1000, 4)])
def test_default_blocks_cover_the_table_in_order(runner, total, P, threads):
    plan = list(runner.blocks(total, P, threads))
    counts = [count for _, count in plan]
    assert [first for first, _ in plan] == [0] + list(np.cumsum(counts)[:-1])
    assert sum(counts) == total and min(counts) >= 1
    rows_in_memory_cap = runner.MAX_BLOCK_BYTES // (8 * P)
    assert max(counts) <= max(1, min(-(-total // (4 * threads)), rows_in_memory_cap))
    assert len(plan) <= 32 * threads + -(-total // rows_in_memory_cap)  # never a block per row
    if total >= 1000 * threads:
        assert counts[-2] <= -(-total // (8 * threads))  # small blocks at the end


def test_table_written_into_npy_file(runner, client, rng, tmp_path, capsys):
    A = messy_matrix(rng, 12)[:, ::-1]  # a strided view
    p = np.array([1.0, math.inf])
    path = tmp_path / "table.npy"
    got = runner.distributed_filtrate(client, A, 5, p, out=path, block_rows=100)
    assert isinstance(got, np.memmap)
    expected = kc.filtrate(A, 5, p, 2)
    assert np.load(path).tobytes() == expected.tobytes()
    assert "100.0% 792/792 rows" in capsys.readouterr().err


@pytest.mark.parametrize("n, P, shape", [(6, 2, (0,)), (2, 0, (10, 0))])
def test_tables_without_entries_have_filtrates_shape(runner, client, n, P, shape):
    A = np.ones((5, 5))
    p = np.ones(P)
    got = runner.distributed_filtrate(client, A, n, p, progress=False)
    assert got.shape == kc.filtrate(A, n, p, 1).shape == shape


def test_errors_raise_before_any_work(runner, client):
    with pytest.raises(ValueError, match="at least 1"):
        runner.distributed_filtrate(client, np.ones((5, 5)), 0, np.ones(1))
    with pytest.raises(ValueError, match="pass out=PATH"):
        runner.distributed_filtrate(client, np.ones((30, 30)), 3, np.ones(3), max_in_memory=4060 * 3 * 8 - 1)


def test_demo_on_a_running_cluster_exits_zero_on_identical_tables(client):
    # The command line as a user runs it, against the fixture's scheduler
    # (without --scheduler it starts a cluster of its own through
    # local_cluster, as the fixture does).
    done = subprocess.run([sys.executable, RUNNER, "--size", "14", "--no-progress",
                           "--scheduler", client.scheduler.address], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert "1,001 rows" in done.stdout and "identical to filtrate" in done.stdout


@pytest.mark.parametrize(
    "A, p",
    [(np.eye(4) + 1j * np.eye(4), [1.0]), (np.eye(4).astype(object), [1.0]), (np.eye(4).astype(str), [1.0]),
     (np.eye(4), np.array([1.0 + 2j]))],
    ids=["complex A", "object A", "string A", "complex p"],
)
def test_data_that_are_not_real_numbers_raise_type_error(runner, client, A, p):
    with pytest.raises(TypeError, match="expected real numbers"):
        runner.distributed_filtrate(client, A, 2, p)


@pytest.mark.parametrize(
    "make, args, message",
    [
        (lambda d: np.save(d / "A.npy", np.eye(4) + 1j * np.eye(4)), ["--matrix", "A.npy"], "got dtype complex128"),
        (lambda d: np.save(d / "A.npy", np.ones((3, 2))), ["--matrix", "A.npy"], "at least as many columns as rows"),
        (lambda d: (d / "A.npy").write_text("not an array"), ["--matrix", "A.npy"], "cannot read a .npy array"),
        (lambda d: None, ["--matrix", "missing.npy"], "No such file"),
        (lambda d: None, ["--p", "2", "-1"], "p must hold numbers above 0"),
        (lambda d: None, ["--n", "0"], "--n must be at least 1, got 0"),
        (lambda d: None, ["--task-threads", "-3"], "--task-threads must be at least 1"),
    ],
)
def test_command_line_errors_are_one_line(tmp_path, make, args, message):
    # found before any cluster is started; no traceback
    make(tmp_path)
    if "--matrix" in args:
        args = args + ["--out", "table.npy"]
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    done = subprocess.run([sys.executable, os.path.abspath(RUNNER), *args], capture_output=True, text=True,
                          timeout=60, cwd=tmp_path, env=env)
    assert done.returncode == 2
    errors = [line for line in done.stderr.splitlines() if "error:" in line]
    assert len(errors) == 1 and message in errors[0], done.stderr
    assert "Traceback" not in done.stderr
